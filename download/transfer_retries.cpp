/*
 * Sorts a failed whole-file download into final, transient or address_refused, and gives the pause
 * before each retry. failure_kind routes on the outcome's failure: silence and bodies cut short
 * pass, transport errors split by libcurl code, HTTP answers by status, and an unwanted body
 * counts as a refused address.
 */
#include "download/transfer_retries.h"

#include <curl/curl.h>

namespace melkora {

namespace {

// Codes of libcurl for a connection that failed on the way rather than an answer that was wrong.
bool line_failed(int curl_code) {
    // Only these codes count as the line failing; any other libcurl code, such as an unresolvable
    // host, is final.
    switch (curl_code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return true;
        default: return false;
    }
}

DownloadFailure status_kind(long status) {
    // Every 5xx, like 429, is taken as a busy server.
    if (status >= 500 && status <= 599) return DownloadFailure::transient;
    switch (status) {
        case 429: return DownloadFailure::transient;
        case 401:
        case 403:
        case 404:
        case 410: return DownloadFailure::address_refused;
        // Any other status, 400 for one, is final.
        default: return DownloadFailure::final;
    }
}

}  // namespace

std::chrono::milliseconds retry_pause(int retry) {
    // Retry 1, or anything lower, waits 1000 ms; 2 or more waits 3000 ms.
    return retry <= 1 ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(3000);
}

DownloadFailure failure_kind(const WholeGetOutcome& outcome) {
    switch (outcome.failure) {
        case WholeGetFailure::silence:
        case WholeGetFailure::cut_short: return DownloadFailure::transient;
        case WholeGetFailure::transport:
            return line_failed(outcome.curl_code) ? DownloadFailure::transient : DownloadFailure::final;
        case WholeGetFailure::http_status: return status_kind(outcome.http_status);
        case WholeGetFailure::unwanted_body: return DownloadFailure::address_refused;
        // Any failure kind not listed above is final.
        default: return DownloadFailure::final;
    }
}

}  // namespace melkora
