#include "web/whole_get.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <curl/curl.h>

#include "web/curl_transfer.h"
#include "web/pending_events.h"

namespace melkora {

namespace {

using Clock = std::chrono::steady_clock;

// Short enough that the window never lags behind its events, long enough that waiting is idle.
constexpr int k_poll_ms = 10;
constexpr auto k_events_interval = std::chrono::milliseconds(10);
constexpr long k_max_redirects = 10;
constexpr std::string_view k_part_suffix = ".part";
// Room for the random part and the suffix within a file name of 255 bytes.
constexpr std::size_t k_max_part_stem = 200;

// A file descriptor dressed as a unique_ptr pointer, so that it has exactly one owner.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(std::nullptr_t) {}
    explicit Descriptor(int value) : fd(value) {}
    explicit operator bool() const { return fd >= 0; }
    friend bool operator==(Descriptor, Descriptor) = default;
};
struct DescriptorCloser {
    using pointer = Descriptor;
    void operator()(Descriptor descriptor) const { ::close(descriptor.fd); }
};
using UniqueFd = std::unique_ptr<Descriptor, DescriptorCloser>;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
// Takes the easy handle out of the multi handle again; declared after both, so it runs first.
struct MultiDetacher {
    CURLM* multi;
    void operator()(CURL* easy) const { curl_multi_remove_handle(multi, easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using Attachment = std::unique_ptr<CURL, MultiDetacher>;

// A long song name must not make the hidden name too long for the file system; cut it at a
// character boundary.
std::string part_stem(const std::string& file_name) {
    std::size_t length = std::min(file_name.size(), k_max_part_stem);
    while (length < file_name.size() && (static_cast<unsigned char>(file_name[length]) & 0xC0) == 0x80) --length;
    return file_name.substr(0, length);
}

// Beside the target, so that the final rename never crosses file systems.
std::string part_pattern(const std::string& target) {
    const std::filesystem::path path(target);
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    return (folder / ("." + part_stem(path.filename().string()) + ".XXXXXX" + std::string(k_part_suffix))).string();
}

// The hidden file the body streams into; removed unless it took the target's name.
class PartFile {
public:
    explicit PartFile(const std::string& target) : name_(part_pattern(target)) {
        const int fd = ::mkostemps(name_.data(), static_cast<int>(k_part_suffix.size()), O_CLOEXEC);
        if (fd < 0) {
            error_ = errno;
            name_.clear();
            return;
        }
        fd_.reset(Descriptor(fd));
    }
    ~PartFile() {
        fd_.reset();
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool is_open() const { return static_cast<bool>(fd_); }
    int error() const { return error_; }

    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t put = ::write(fd_.get().fd, bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                error_ = put < 0 ? errno : EIO;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    }

    // The bytes reach the disk before the name does, so that after a crash the target holds the
    // old file or the whole new one.
    WholeGetFailure take_name(const std::string& target) {
        if (::fsync(fd_.get().fd) != 0 || ::close(fd_.release().fd) != 0) return failed(WholeGetFailure::write);
        if (::rename(name_.c_str(), target.c_str()) != 0) return failed(WholeGetFailure::rename);
        name_.clear();
        return WholeGetFailure::none;
    }

private:
    WholeGetFailure failed(WholeGetFailure failure) {
        error_ = errno;
        return failure;
    }

    std::string name_;  // empty when there is nothing to remove
    UniqueFd fd_;
    int error_ = 0;
};

struct Receiver {
    PartFile& file;
    Clock::time_point last_byte = Clock::now();
    bool request_sent = false;
    bool header_block_done = false;
    bool write_failed = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& receiver = *static_cast<Receiver*>(user);
    const std::string_view line(data, size * count);
    receiver.last_byte = Clock::now();
    if (line.starts_with("HTTP/")) {
        receiver.header_block_done = false;
    } else if (line == "\r\n" || line == "\n") {
        receiver.header_block_done = true;
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& receiver = *static_cast<Receiver*>(user);
    receiver.last_byte = Clock::now();
    const std::size_t length = size * count;
    if (receiver.file.write({data, length})) return length;
    receiver.write_failed = true;
    return 0;  // libcurl stops with CURLE_WRITE_ERROR
}

// Silence is counted from the moment the request went out; connecting has its own limit.
int on_request_ready(void* user, char*, char*, int, int) {
    auto& receiver = *static_cast<Receiver*>(user);
    receiver.request_sent = true;
    receiver.last_byte = Clock::now();
    return CURL_PREREQFUNC_OK;
}

template <typename... Codes>
bool all_ok(Codes... codes) {
    return ((codes == CURLE_OK) && ...);
}

bool configure(CURL* easy, const std::string& url, const WholeGetOptions& options, Receiver& receiver) {
    // An empty proxy keeps libcurl from taking one from the environment. Answers of 400 and up
    // end the transfer before their error page reaches the file.
    return all_ok(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
                  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
                  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
                  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L),
                  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, k_max_redirects),
                  curl_easy_setopt(easy, CURLOPT_PROXY, ""), curl_easy_setopt(easy, CURLOPT_NOPROXY, ""),
                  curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L),
                  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms),
                  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header),
                  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &receiver),
                  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body),
                  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &receiver),
                  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_request_ready),
                  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &receiver));
}

bool silent_too_long(const Receiver& receiver, const WholeGetOptions& options) {
    if (!receiver.request_sent) return false;
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - receiver.last_byte);
    return silent.count() > options.silence_timeout_ms;
}

// Runs the transfer to its end on this thread. The window gets its events between waits of at
// most k_poll_ms, and each wait sleeps in poll instead of spinning.
WholeGetFailure drive(CURLM* multi, const Receiver& receiver, const WholeGetOptions& options) {
    auto last_events = Clock::now();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) return WholeGetFailure::setup;
        if (running == 0) return WholeGetFailure::none;
        if (silent_too_long(receiver, options)) return WholeGetFailure::silence;
        if (Clock::now() - last_events >= k_events_interval) {
            process_pending_events();
            last_events = Clock::now();
        }
        if (options.cancelled && options.cancelled()) return WholeGetFailure::cancelled;
        if (curl_multi_poll(multi, nullptr, 0, k_poll_ms, nullptr) != CURLM_OK) return WholeGetFailure::setup;
    }
}

CURLcode finished_code(CURLM* multi) {
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return CURLE_RECV_ERROR;
}

WholeGetFailure judge(CURLcode code, const Receiver& receiver, long http_status) {
    if (receiver.write_failed) return WholeGetFailure::write;
    if (code == CURLE_HTTP_RETURNED_ERROR) return WholeGetFailure::http_status;
    if (code == CURLE_PARTIAL_FILE) return WholeGetFailure::cut_short;
    if (code != CURLE_OK) return WholeGetFailure::transport;
    // libcurl takes a connection closed inside the header block for an answer; it is none.
    if (!receiver.header_block_done) return WholeGetFailure::cut_short;
    // A final redirect that could not be followed is no more the resource than an error page.
    if (http_status < 200 || http_status > 299) return WholeGetFailure::http_status;
    return WholeGetFailure::none;
}

void transfer(const std::string& url, PartFile& file, const WholeGetOptions& options, WholeGetOutcome& outcome) {
    outcome.failure = WholeGetFailure::setup;
    if (!web_detail::http_available()) return;
    const MultiHandle multi(curl_multi_init());
    const EasyHandle easy(curl_easy_init());
    Receiver receiver{file};
    if (!multi || !easy || !configure(easy.get(), url, options, receiver)) return;
    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) return;
    const Attachment attached(easy.get(), MultiDetacher{multi.get()});
    outcome.failure = drive(multi.get(), receiver, options);
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &outcome.http_status);
    if (outcome.failure != WholeGetFailure::none) return;
    const CURLcode code = finished_code(multi.get());
    outcome.curl_code = code;
    outcome.failure = judge(code, receiver, outcome.http_status);
    if (receiver.write_failed) outcome.system_error = file.error();
}

}  // namespace

WholeGetOutcome fetch_whole(std::string_view address, const std::string& path, const WholeGetOptions& options) {
    WholeGetOutcome outcome;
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
    outcome.failure = file.take_name(path);
    outcome.system_error = file.error();
    return outcome;
}

bool fetch_whole_to_file(std::string_view address, const std::string& path, const WholeGetOptions& options) {
    return fetch_whole(address, path, options).ok();
}

}  // namespace melkora
