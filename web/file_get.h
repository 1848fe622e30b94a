#pragma once
// The libcurl side shared by the transfers that stream one whole resource into a file: the
// player's own copy of a song and the download engine. Each drives its own multi handle; both
// ask for the same things and judge the end of a transfer the same way.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "web/curl_transfer.h"
#include "web/part_file.h"
#include "web/whole_get.h"

namespace melkora::web_detail {

// Follows the header blocks of a transfer line by line. Redirects and interim answers bring
// blocks of their own; only the last one describes the body.
struct AnswerHead {
    long status = 0;                  // of the block being read or last read; 0 before any
    std::int64_t content_length = 0;  // 0 when the block does not announce one
    bool complete = false;            // the block's blank line arrived

    // True when this line completed a block.
    bool take_line(std::string_view line);
    bool success() const { return complete && status >= 200 && status <= 299; }
};

// What the callbacks of one transfer keep, writing the body into its part file.
struct FileReceiver {
    using Clock = std::chrono::steady_clock;

    explicit FileReceiver(PartFile& target_file) : file(target_file) {}

    PartFile& file;
    AnswerHead head;
    Clock::time_point last_byte = Clock::now();
    bool request_sent = false;
    bool write_failed = false;
    // Optional watchers: after a header block is complete, and after each piece of body is
    // written (false stops the transfer).
    std::function<void(const AnswerHead&)> on_head_complete;
    std::function<bool(std::size_t bytes)> on_written;

    // Silence is counted from the moment the request went out; connecting has its own limit.
    bool silent_longer_than(long milliseconds) const;
};

// The options every file transfer sets: the shared ones, the address, redirects (at most ten), no
// proxy from the environment, and error answers ended before their page reaches the file.
bool set_file_get_options(CURL* easy, const std::string& url, long connect_timeout_ms);

// Points libcurl's header, body and request-ready callbacks at `receiver`.
bool attach_receiver(CURL* easy, FileReceiver& receiver);

// The result of a transfer that ran to its end.
WholeGetFailure judge_file_get(CURLcode code, const FileReceiver& receiver);

// Gives the complete body the target's name; without `replace`, a file that is there by now stays
// (target_exists).
WholeGetFailure commit_file_get(PartFile& file, const std::string& target, bool replace = true);

}  // namespace melkora::web_detail
