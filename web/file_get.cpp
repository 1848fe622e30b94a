/*
 * Sets up and judges a libcurl easy handle that streams one resource into a part file.
 * set_file_get_options and attach_receiver are applied before the transfer; libcurl then passes
 * each header line through on_header into AnswerHead, each piece of body through on_body into the
 * PartFile, and marks the request's departure through on_request_ready. The FileReceiver whose
 * address is handed over must outlive the transfer. Afterwards judge_file_get turns the result
 * code and the last header block into a WholeGetFailure, and commit_file_get gives the finished
 * part file its name.
 */
#include "web/file_get.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace melkora::web_detail {

namespace {

constexpr long k_max_redirects = 10;

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// Leading blanks and tabs go, and so does trailing whitespace of any kind, which includes a header
// line's closing CRLF.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

template <typename Number>
Number number_in(std::string_view text) {
    Number value = 0;
    text = trimmed(text);
    // from_chars stops at the first non-digit and leaves value at 0 when nothing parses, so "
    // 1234\r\n" gives 1234 and " none" gives 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& receiver = *static_cast<FileReceiver*>(user);
    const std::string_view line(data, size * count);
    receiver.last_byte = FileReceiver::Clock::now();
    if (receiver.head.take_line(line) && receiver.on_head_complete) receiver.on_head_complete(receiver.head);
    // Any count other than the line's size would make libcurl abort the transfer.
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& receiver = *static_cast<FileReceiver*>(user);
    receiver.last_byte = FileReceiver::Clock::now();
    const std::size_t length = size * count;
    if (!receiver.file.write({data, length})) {
        receiver.write_failed = true;
        return 0;  // libcurl stops with CURLE_WRITE_ERROR
    }
    // A watcher's stop also returns 0 but leaves write_failed false, so judge_file_get reports the
    // resulting CURLE_WRITE_ERROR as transport.
    if (receiver.on_written && !receiver.on_written(length)) return 0;
    return length;
}

int on_request_ready(void* user, char*, char*, int, int) {
    auto& receiver = *static_cast<FileReceiver*>(user);
    receiver.request_sent = true;
    receiver.last_byte = FileReceiver::Clock::now();
    // Runs once a connection is ready and before the request goes out; returning OK lets it go,
    // and the time mark starts the silence count.
    return CURL_PREREQFUNC_OK;
}

template <typename... Codes>
bool all_ok(Codes... codes) {
    // Every setopt passed in has already run as an argument, so all options are attempted even
    // after one of them fails.
    return ((codes == CURLE_OK) && ...);
}

}  // namespace

bool AnswerHead::take_line(std::string_view line) {
    constexpr std::string_view k_length_name = "content-length:";
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 200 OK" and "HTTP/2 200" alike: the code follows the first blank.
        const std::size_t blank = line.find(' ');
        // Four bytes after the blank, then trimmed: "HTTP/1.1 200 OK" gives "200 " and so 200. A
        // new status line also clears the length and completeness, so a later block replaces an
        // earlier one.
        status = blank == std::string_view::npos ? 0 : number_in<long>(line.substr(blank + 1, 4));
        content_length = 0;
        complete = false;
    } else if (line == "\r\n" || line == "\n") {
        complete = true;
        return true;
    } else if (starts_with_no_case(line, k_length_name)) {
        content_length = number_in<std::int64_t>(line.substr(k_length_name.size()));
    }
    return false;
}

// set_shared_options runs first; if it fails, && skips every other option.
bool set_file_get_options(CURL* easy, const std::string& url, long connect_timeout_ms) {
    // An empty proxy keeps libcurl from taking one from the environment. Answers of 400 and up
    // end the transfer before their error page reaches the file.
    return set_shared_options(easy) &&
           all_ok(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L),
                  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, k_max_redirects),
                  curl_easy_setopt(easy, CURLOPT_PROXY, ""), curl_easy_setopt(easy, CURLOPT_NOPROXY, ""),
                  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L),
                  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms));
}

bool FileReceiver::silent_longer_than(long milliseconds) const {
    if (!request_sent) return false;
    return Clock::now() - last_byte > std::chrono::milliseconds(milliseconds);
}

bool attach_receiver(CURL* easy, FileReceiver& receiver) {
    return all_ok(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header),
                  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &receiver),
                  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body),
                  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &receiver),
                  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_request_ready),
                  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &receiver));
}

WholeGetFailure judge_file_get(CURLcode code, const FileReceiver& receiver) {
    const AnswerHead& head = receiver.head;
    // Checked first because a failed write makes libcurl end with CURLE_WRITE_ERROR, which would
    // otherwise count as transport.
    if (receiver.write_failed) return WholeGetFailure::write;
    if (code == CURLE_HTTP_RETURNED_ERROR) return WholeGetFailure::http_status;
    if (code == CURLE_PARTIAL_FILE) return WholeGetFailure::cut_short;
    if (code != CURLE_OK) return WholeGetFailure::transport;
    // libcurl takes a connection closed inside the header block for an answer; it is none.
    if (!head.complete) return WholeGetFailure::cut_short;
    // A final redirect that could not be followed is no more the resource than an error page.
    if (!head.success()) return WholeGetFailure::http_status;
    return WholeGetFailure::none;
}

WholeGetFailure commit_file_get(PartFile& file, const std::string& target, bool replace) {
    PartFile::CommitOptions options;
    options.replace = replace;
    switch (file.commit(target, options)) {
        case PartFile::Commit::done: return WholeGetFailure::none;
        case PartFile::Commit::write_failed: return WholeGetFailure::write;
        case PartFile::Commit::rename_failed: return WholeGetFailure::rename;
        case PartFile::Commit::name_taken: return WholeGetFailure::target_exists;
    }
    // Reached only for a value outside the four enumerators.
    return WholeGetFailure::rename;
}

}  // namespace melkora::web_detail
