#pragma once
// The libcurl side shared by both page fetches: one easy handle per transfer, created and freed
// within the call, sending exactly the header lines it is given and nothing of its own but Host
// and Content-Length.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "extract/text.h"

namespace melkora::web_detail {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
// One easy handle, freed when its transfer is done with it.
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
// Takes the easy handle out of the multi handle again; declared after both, so it runs first.
struct MultiDetacher {
    CURLM* multi;
    void operator()(CURL* easy) const { curl_multi_remove_handle(multi, easy); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using Attachment = std::unique_ptr<CURL, MultiDetacher>;

// The result libcurl left for the one transfer of `multi`.
CURLcode finished_code(CURLM* multi);

// Ends a multi handle's run from another thread: the running thread sees the request as soon as
// its poll wakes, and the wake-up comes at once.
class MultiStop {
public:
    explicit MultiStop(CURLM* multi) : multi_(multi) {}
    void request() {
        requested_.store(true);
        curl_multi_wakeup(multi_);
    }
    bool requested() const { return requested_.load(); }

private:
    CURLM* multi_;
    std::atomic<bool> requested_{false};
};

struct TransferSpec {
    std::string url;                       // UTF-8, already escaped for the wire
    std::string_view verb = "GET";
    std::optional<ByteArray> body;         // nullopt: no body at all
    std::vector<std::string> header_lines; // "Name: value" each, sent in this order
    std::optional<std::string> user_agent; // sent as a header line of the session's own
    std::string proxy;                     // host:port of an HTTP proxy; empty: direct
    std::string user_name, password;       // Basic credentials for the server, when both are set
    std::string proxy_user, proxy_password;
    bool follow_redirects = true;
    bool cookie_engine = false;            // cookies set along a redirect chain go out again
    long connect_timeout_ms = 30000;       // name resolution and connecting
    long silence_timeout_ms = 30000;       // sending and receiving: longest wait without a byte
    // A body past this is cut off there and the transfer fails, rather than memory running out.
    std::size_t max_body_bytes = std::size_t{1} << 30;
};

// Which setting libcurl refused; it decides the numbered failure of the page fetch.
enum class SetupStep { none, session, connection, request, timeouts, credentials, cookies, redirects, headers };

enum class TransferStage {
    not_sent,       // name resolution, connecting, TLS, or the send itself failed
    awaiting_reply, // the request went out, no complete final header block came back
    reading_body,   // the final header block arrived; failures after it cut the body short
};

struct TransferOutcome {
    SetupStep refused = SetupStep::none;
    CURLcode code = CURLE_OK;
    TransferStage stage = TransferStage::not_sent;
    std::string header_block;  // raw header block of the last response only
    ByteArray body;
};

// False when libcurl cannot start or was built without HTTP.
bool http_available();

// What every easy handle of the program sets before anything else: http and https only, for the
// address and every redirect alike, so that no answer can point a transfer at a local file; no
// signals; and a stopped transfer that is still looking up its host leaves the lookup behind
// instead of waiting for the system resolver, which may not answer for a long time.
bool set_shared_options(CURL* easy);

TransferOutcome perform_transfer(const TransferSpec& spec);

// Code page 936 address to UTF-8, with non-ASCII bytes and blanks after the host percent-escaped,
// as the Windows HTTP service puts an address on the wire.
std::string wire_address(std::string_view address);

// The wire form of an http or https address as libcurl will send it, without user information;
// nullopt when libcurl's parser rejects it or the scheme is another one (no default scheme).
std::optional<std::string> checked_http_address(std::string_view address);

// Splits caller header text into lines at CR LF (a lone CR or LF also ends a line, so no line
// can smuggle a header of its own); empty lines are dropped.
std::vector<std::string> header_text_lines(std::string_view header_text);

}  // namespace melkora::web_detail
