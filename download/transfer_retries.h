#pragma once
// What a failed song transfer says about asking again, shared by the download engine and the
// carried downloader: a failure of the line or of a busy server passes, so the same address is
// asked again after a pause; a refused address or an answer that is no song means the signed
// address has expired, and only a fresh one from the details lookup can help.
#include <chrono>

#include "web/whole_get.h"

namespace melkora {

enum class DownloadFailure : int {
    final = 0,            // asking again would end the same way
    transient = 1,        // refused or reset connection, time-out, body cut short, 5xx or 429
    address_refused = 2,  // 401, 403, 404 or 410 on the address, or an answer that is no audio
};

// Times the same address is asked again after a transient failure.
inline constexpr int k_transfer_retries = 2;

// The pause before retry `retry` (1 or 2): the second pause is longer, so that a server that is
// busy for a moment gets that moment.
std::chrono::milliseconds retry_pause(int retry);

DownloadFailure failure_kind(const WholeGetOutcome& outcome);

}  // namespace melkora
