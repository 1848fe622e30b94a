#include "web/whole_get.h"

#include <chrono>

#include <curl/curl.h>

#include "web/curl_transfer.h"
#include "web/file_get.h"
#include "web/part_file.h"
#include "web/pending_events.h"
#include "web/request_runner.h"

namespace melkora {

namespace {

using Clock = std::chrono::steady_clock;
using web_detail::FileReceiver;
using web_detail::PartFile;

// Short enough that the window never lags behind its events, long enough that waiting is idle.
constexpr int k_poll_ms = 10;
constexpr auto k_events_interval = std::chrono::milliseconds(10);
// On a worker thread the poll only has to wake for the silence check; a stop wakes it at once.
constexpr int k_worker_poll_ms = 250;

// Runs the transfer to its end. On the calling thread the window gets its events between waits
// of at most k_poll_ms; on a runner's worker thread nothing but the transfer happens there.
// Each wait sleeps in poll instead of spinning.
WholeGetFailure drive(CURLM* multi, const FileReceiver& receiver, const WholeGetOptions& options,
                      const web_detail::MultiStop& stop, bool on_calling_thread) {
    auto last_events = Clock::now();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) return WholeGetFailure::setup;
        if (running == 0) return WholeGetFailure::none;
        if (receiver.silent_longer_than(options.silence_timeout_ms)) return WholeGetFailure::silence;
        if (stop.requested()) return WholeGetFailure::cancelled;
        if (on_calling_thread && Clock::now() - last_events >= k_events_interval) {
            process_pending_events();
            last_events = Clock::now();
        }
        if (on_calling_thread && options.cancelled && options.cancelled()) return WholeGetFailure::cancelled;
        const int poll_ms = on_calling_thread ? k_poll_ms : k_worker_poll_ms;
        if (curl_multi_poll(multi, nullptr, 0, poll_ms, nullptr) != CURLM_OK) return WholeGetFailure::setup;
    }
}

WholeGetFailure run_transfer(CURLM* multi, const FileReceiver& receiver, const WholeGetOptions& options) {
    if (program_ending()) return WholeGetFailure::cancelled;
    web_detail::MultiStop stop(multi);
    const bool on_calling_thread = !request_runner_installed();
    WholeGetFailure failure = WholeGetFailure::cancelled;
    run_request([&] { failure = drive(multi, receiver, options, stop, on_calling_thread); },
                [&stop] { stop.request(); });
    return failure;
}

void transfer(const std::string& url, PartFile& file, const WholeGetOptions& options, WholeGetOutcome& outcome) {
    outcome.failure = WholeGetFailure::setup;
    const web_detail::MultiHandle multi(curl_multi_init());
    const web_detail::EasyHandle easy(curl_easy_init());
    FileReceiver receiver(file);
    if (!multi || !easy || !web_detail::set_file_get_options(easy.get(), url, options.connect_timeout_ms) ||
        !web_detail::attach_receiver(easy.get(), receiver)) {
        return;
    }
    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) return;
    const web_detail::Attachment attached(easy.get(), web_detail::MultiDetacher{multi.get()});
    outcome.failure = run_transfer(multi.get(), receiver, options);
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &outcome.http_status);
    if (outcome.failure != WholeGetFailure::none) return;
    const CURLcode code = web_detail::finished_code(multi.get());
    outcome.curl_code = code;
    outcome.failure = web_detail::judge_file_get(code, receiver);
    if (receiver.write_failed) outcome.system_error = file.error();
}

}  // namespace

WholeGetOutcome fetch_whole(std::string_view address, const std::string& path, const WholeGetOptions& options) {
    WholeGetOutcome outcome;
    // Without libcurl no address can be checked either; that is no fault of the address.
    if (!web_detail::http_available()) {
        outcome.failure = WholeGetFailure::setup;
        return outcome;
    }
    // The check puts the address into its wire form first, as every fetch of the program sends it.
    const auto url = web_detail::checked_http_address(address);
    if (!url) {
        outcome.failure = WholeGetFailure::bad_address;
        return outcome;
    }
    // Made before anything is sent, so that a target nobody can write to costs no download.
    PartFile file(path);
    if (!file.is_open()) {
        outcome.failure = WholeGetFailure::part_file;
        outcome.system_error = file.error();
        return outcome;
    }
    transfer(*url, file, options, outcome);
    if (!outcome.ok()) return outcome;
    const BodyReader body = [&file](std::uint64_t offset, std::size_t length) { return file.read_at(offset, length); };
    if (options.accept_body && !options.accept_body(body)) {
        outcome.failure = WholeGetFailure::unwanted_body;
        return outcome;
    }
    std::string target = options.target_for_body ? options.target_for_body(body) : std::string();
    if (target.empty()) target = path;
    outcome.failure = web_detail::commit_file_get(file, target, options.replace_target);
    outcome.system_error = file.error();
    return outcome;
}

bool fetch_whole_to_file(std::string_view address, const std::string& path, const WholeGetOptions& options) {
    return fetch_whole(address, path, options).ok();
}

}  // namespace melkora
