/*
 * Runs one HTTP or HTTPS request through libcurl and fills a TransferOutcome from it.
 * perform_transfer builds the header list, then configure applies the spec's settings in a fixed
 * order and stops at the first one libcurl refuses. run_transfer then drives the easy handle
 * through a multi handle that another thread can stop. The header, body, prerequest and progress
 * callbacks share one TransferState, which points at the caller's outcome and records how far the
 * exchange got, so that stage_reached can classify a failure afterwards. Separate helpers turn a
 * caller's address into its escaped wire form and check it with libcurl's URL parser.
 */
#include "web/curl_transfer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "web/request_runner.h"

namespace melkora::web_detail {

namespace {

using Clock = std::chrono::steady_clock;

// Each of these deleters frees its memory with libcurl's own release function.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// The std::string copy is built before `owned` is destroyed, so libcurl's buffer is still valid
// while it is read; nullopt when libcurl cannot produce the part.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return std::nullopt;
    const CurlText owned(raw);
    return std::string(raw);
}

// A body announced larger than this is still read, only not reserved for up front.
constexpr curl_off_t k_max_reserve = 256LL * 1024 * 1024;
// A header block that goes on past this is no answer any more.
constexpr std::size_t k_max_header_block = 1024 * 1024;

// The function-local static runs curl_global_init once, on first use; every later call reports
// that first result, and a failed init is never retried.
bool ensure_global_init() {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    return init == CURLE_OK;
}

// Walks libcurl's null-terminated protocol list; a build that lists only "https", or no list at
// all, counts as unable to speak HTTP.
bool speaks_http() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->protocols == nullptr) return false;
    for (const char* const* protocol = info->protocols; *protocol != nullptr; ++protocol) {
        if (std::string_view(*protocol) == "http") return true;
    }
    return false;
}

// Only ASCII letters are lowered, independent of locale, so header names compare the same way
// everywhere.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view head) {
    return text.size() >= head.size() &&
           std::equal(head.begin(), head.end(), text.begin(), [](char a, char b) { return lower_ascii(a) == lower_ascii(b); });
}

// A name ends at the first ':' or at the ';' that as_curl_line writes for an empty header; a line
// with neither character is taken whole as a name.
std::string_view header_name(std::string_view line) {
    const auto colon = line.find_first_of(":;");
    return colon == std::string_view::npos ? line : line.substr(0, colon);
}

// Only whole names match because the lengths must be equal: "Accept-Encoding" does not count as
// "Accept", but "accept" does.
bool has_header(const std::vector<std::string>& lines, std::string_view name) {
    return std::any_of(lines.begin(), lines.end(), [name](const std::string& line) {
        const auto line_name = header_name(line);
        return line_name.size() == name.size() && starts_with_ignoring_case(line_name, name);
    });
}

// libcurl drops a "Name:" line with nothing after the colon; "Name;" is its way to send it empty.
std::string as_curl_line(std::string_view line) {
    // For example, "X-Empty:" and "X-Empty:   " become "X-Empty;", while "X-A: b" is kept. Only
    // spaces count as blank, so a tab after the colon leaves the line unchanged.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && line.find_first_not_of(' ', colon + 1) == std::string_view::npos) {
        return std::string(line.substr(0, colon)) + ";";
    }
    return std::string(line);
}

// All four callbacks reach this state through their user pointers. It holds references to the spec
// and the outcome, so it must outlive the transfer. The header flags describe only the current
// header block.
struct TransferState {
    const TransferSpec& spec;
    CURL* easy;
    TransferOutcome& out;
    bool request_sent = false;
    bool headers_done = false;
    bool location_seen = false;
    bool redirect_pending = false;
    bool stopped_after_head = false;  // the final answer to a HEAD is complete at its headers
    // The upload total that on_progress saw last; any change in it counts as activity.
    curl_off_t last_upload = 0;
    Clock::time_point last_activity = Clock::now();
};

// Each status line starts a new response (interim, redirect or final), so the earlier block and
// any body already read are dropped; only the last response is kept.
void begin_header_block(TransferState& state, std::string_view status_line) {
    state.out.header_block.assign(status_line);
    state.out.body.clear();
    state.headers_done = false;
    state.location_seen = false;
    state.redirect_pending = false;
}

// Runs at the blank line that ends a block. A 100 leaves headers_done false, so the next block is
// awaited. A 302 with a Location line marks a redirect as pending when redirects are followed.
// Space is reserved only for an announced length that is positive, at most 256 MiB and within
// max_body_bytes; -1 means the length is unknown.
void finish_header_block(TransferState& state) {
    long code = 0;
    curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return;  // an interim answer; the real one follows
    state.headers_done = true;
    const bool redirect_code = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    state.redirect_pending = state.spec.follow_redirects && state.location_seen && redirect_code;
    curl_off_t announced = -1;
    curl_easy_getinfo(state.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (!state.redirect_pending && announced > 0 && announced <= k_max_reserve &&
        static_cast<std::size_t>(announced) <= state.spec.max_body_bytes) {
        state.out.body.reserve(static_cast<std::size_t>(announced));
    }
}

// Servers may end header lines with a bare LF; the header block and everything read from it
// (status, cookies, location) count on CR LF, so each line gets it here, as it arrives.
std::string_view with_crlf(std::string_view line, std::string& storage) {
    // "Host: x\n" becomes "Host: x\r\n" in storage. A line that already ends in CR LF, or that has
    // no LF, passes through unchanged.
    if (!line.ends_with('\n') || line.ends_with("\r\n")) return line;
    storage.assign(line.substr(0, line.size() - 1)).append("\r\n");
    return storage;
}

// Any return other than `received` makes libcurl abort the transfer with a write error. This
// happens past the header-size limit, on an allocation failure, or to end a HEAD.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<TransferState*>(user);
    const std::size_t received = size * count;
    state.last_activity = Clock::now();
    try {
        std::string storage;
        const std::string_view line = with_crlf(std::string_view(data, received), storage);
        if (line.starts_with("HTTP/")) {
            begin_header_block(state, line);
            return received;
        }
        if (state.headers_done) return received;  // trailers after a chunked body
        // The check comes before the append, so the stored block never grows past
        // k_max_header_block bytes.
        if (state.out.header_block.size() + line.size() > k_max_header_block) return 0;
        state.out.header_block.append(line);
        if (line == "\r\n") {
            finish_header_block(state);
            // Sent as a custom verb so that the body goes out, a HEAD leaves libcurl expecting the
            // body the answer announces but never carries; stop here instead of waiting for it.
            if (state.headers_done && !state.redirect_pending && state.spec.verb == "HEAD") {
                state.stopped_after_head = true;
                return 0;
            }
        } else if (starts_with_ignoring_case(line, "location:")) {
            state.location_seen = true;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return received;
}

// `room` is what is left under max_body_bytes and never wraps below zero. With a limit of 10, a
// body of 8 and a chunk of 5: room is 2, two bytes are kept, and 0 is returned, so the transfer
// fails with the body cut exactly at the limit.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<TransferState*>(user);
    state.last_activity = Clock::now();
    const std::size_t length = size * count;
    const std::size_t room = state.spec.max_body_bytes - std::min(state.spec.max_body_bytes, state.out.body.size());
    try {
        state.out.body.append(data, std::min(length, room));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return length <= room ? length : 0;
}

// libcurl calls this once the connection is ready, just before the request is sent; from then on,
// silence counts.
int on_request_ready(void* user, char*, char*, int, int) {
    auto& state = *static_cast<TransferState*>(user);
    state.request_sent = true;
    state.last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Sending and receiving are bounded by silence, not by the length of the whole transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto& state = *static_cast<TransferState*>(user);
    const auto now = Clock::now();
    // Upload progress is the only way sent bytes show up as activity; received bytes are marked by
    // on_header and on_body.
    if (uploaded != state.last_upload) {
        state.last_upload = uploaded;
        state.last_activity = now;
    }
    // Until the request has been sent, the connect phase is governed by CURLOPT_CONNECTTIMEOUT_MS
    // alone.
    if (!state.request_sent) return 0;
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - state.last_activity);
    // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK. With a limit of 30000,
    // silence of 30001 ms returns 1.
    return silent.count() > state.spec.silence_timeout_ms ? 1 : 0;
}

// All the arguments are evaluated before the fold runs, so every option is set even after one
// fails; the result is true only when every code is CURLE_OK.
template <typename... Codes>
bool all_ok(Codes... codes) {
    return ((codes == CURLE_OK) && ...);
}

bool set_session(CURL* easy, const TransferSpec& spec, TransferState& state) {
    // An empty proxy keeps libcurl from taking one from the environment.
    const std::string proxy = spec.proxy.empty() || spec.proxy.find("://") != std::string::npos
                                  ? spec.proxy
                                  : "http://" + spec.proxy;
    return set_shared_options(easy) &&
           all_ok(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
                  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str()),
                  curl_easy_setopt(easy, CURLOPT_NOPROXY, ""),
                  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
                  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header),
                  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state),
                  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body),
                  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state),
                  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_request_ready),
                  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &state),
                  spec.user_agent ? curl_easy_setopt(easy, CURLOPT_USERAGENT, spec.user_agent->c_str()) : CURLE_OK);
}

// Every verb but GET and POST goes out as a custom one, HEAD included: CURLOPT_NOBODY would
// drop the request body along with the answer's.
bool set_request(CURL* easy, const TransferSpec& spec) {
    // A GET without a body sets nothing and uses libcurl's default. A POST always gets post
    // fields, an empty body when none is given, so it sends Content-Length: 0. A GET with a body,
    // or any other verb, is sent as a custom request. libcurl keeps the CURLOPT_POSTFIELDS pointer
    // rather than a copy, so spec.body must live until the transfer ends. The explicit size lets
    // bytes after a NUL go out too.
    CURLcode code = CURLE_OK;
    if (spec.verb != "POST" && (spec.verb != "GET" || spec.body)) {
        code = curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(spec.verb).c_str());
    }
    if (code != CURLE_OK || (!spec.body && spec.verb != "POST")) return code == CURLE_OK;
    static const char empty_body[] = "";
    const char* data = spec.body ? spec.body->data() : empty_body;
    const auto size = static_cast<curl_off_t>(spec.body ? spec.body->size() : 0);
    return all_ok(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size),
                  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data));
}

// Only the connect phase has a fixed limit; everything after it is judged by on_progress, which
// runs only while NOPROGRESS is 0.
bool set_timeouts(CURL* easy, const TransferSpec& spec, TransferState& state) {
    return all_ok(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, spec.connect_timeout_ms),
                  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L),
                  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress),
                  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state));
}

// Credentials are sent only when both the name and the password are non-empty. Basic is the only
// scheme allowed, so no authentication negotiation takes place.
bool set_credentials(CURL* easy, const TransferSpec& spec) {
    bool ok = true;
    if (!spec.user_name.empty() && !spec.password.empty()) {
        ok = all_ok(curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC)),
                    curl_easy_setopt(easy, CURLOPT_USERNAME, spec.user_name.c_str()),
                    curl_easy_setopt(easy, CURLOPT_PASSWORD, spec.password.c_str()));
    }
    if (ok && !spec.proxy_user.empty() && !spec.proxy_password.empty()) {
        ok = all_ok(curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC)),
                    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, spec.proxy_user.c_str()),
                    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, spec.proxy_password.c_str()));
    }
    return ok;
}

// When redirects are followed, at most 10 are taken.
bool set_redirects(CURL* easy, const TransferSpec& spec) {
    if (!spec.follow_redirects) return curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    return all_ok(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L), curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L));
}

// The caller's lines, then removals of what libcurl would otherwise add by itself; null when
// the list cannot be built.
HeaderList build_header_list(const std::vector<std::string>& lines) {
    // These are headers libcurl adds on its own. Appending "Name:" with nothing after the colon
    // tells libcurl to leave that header out, unless the caller sent it. For example, lines
    // {"Accept: text/html"} add removals only for Content-Type, Expect and Proxy-Connection.
    static constexpr std::array<std::string_view, 4> own_headers = {"Accept", "Content-Type", "Expect",
                                                                     "Proxy-Connection"};
    HeaderList list;
    auto append = [&list](const std::string& line) {
        // curl_slist_append can return the same head pointer it was given. Releasing before reset
        // stops reset from freeing the list it just kept. On failure the old list stays owned and
        // is freed when the function returns nullptr.
        curl_slist* longer = curl_slist_append(list.get(), line.c_str());
        if (longer == nullptr) return false;
        (void)list.release();
        list.reset(longer);
        return true;
    };
    for (const auto& line : lines) {
        if (!append(as_curl_line(line))) return nullptr;
    }
    for (auto name : own_headers) {
        if (!has_header(lines, name) && !append(std::string(name) + ":")) return nullptr;
    }
    return list;
}

// The first refused step is returned and later steps are not tried; a null header list is reported
// as refused at `headers`.
SetupStep configure(CURL* easy, const TransferSpec& spec, TransferState& state, const HeaderList& headers) {
    if (!set_session(easy, spec, state)) return SetupStep::session;
    if (curl_easy_setopt(easy, CURLOPT_URL, spec.url.c_str()) != CURLE_OK) return SetupStep::connection;
    if (!set_request(easy, spec)) return SetupStep::request;
    if (!set_timeouts(easy, spec, state)) return SetupStep::timeouts;
    if (!set_credentials(easy, spec)) return SetupStep::credentials;
    if (spec.cookie_engine && curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "") != CURLE_OK) return SetupStep::cookies;
    if (!set_redirects(easy, spec)) return SetupStep::redirects;
    if (!headers || curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK) return SetupStep::headers;
    return SetupStep::none;
}

// A lookup or connect failure comes before request_sent and gives not_sent. A send error with no
// header block back is also not_sent. A timeout while a 302 is pending gives awaiting_reply.
// CURLE_OK counts as reading_body.
TransferStage stage_reached(const TransferState& state, CURLcode code) {
    if (code == CURLE_OK) return TransferStage::reading_body;
    if (!state.request_sent || (code == CURLE_SEND_ERROR && state.out.header_block.empty())) {
        return TransferStage::not_sent;
    }
    if (!state.headers_done || state.redirect_pending) return TransferStage::awaiting_reply;
    return TransferStage::reading_body;
}

// libcurl's own blocking loop, with a stop another thread can give: at most a second between
// steps, so the transfer-info callback still judges silence as often as before.
CURLcode run_to_end(CURLM* multi, const MultiStop& stop) {
    // A failed multi call is reported as CURLE_OUT_OF_MEMORY. The stop is checked between a
    // perform and a poll, and MultiStop's wake-up ends a poll early.
    constexpr int k_longest_poll_ms = 1000;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
        if (running == 0) return finished_code(multi);
        if (stop.requested()) return CURLE_ABORTED_BY_CALLBACK;
        if (curl_multi_poll(multi, nullptr, 0, k_longest_poll_ms, nullptr) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    }
}

// Runs the transfer of `easy` where the installed runner puts it. Once the program is ending
// nothing goes out, and a transfer in flight then is aborted.
CURLcode run_transfer(CURL* easy) {
    // Locals are destroyed in reverse order, so `attached` takes the easy handle out before
    // `multi` is cleaned up. `code` starts as aborted, so a request whose work never runs counts
    // as aborted.
    if (program_ending()) return CURLE_ABORTED_BY_CALLBACK;
    const MultiHandle multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    const Attachment attached(easy, MultiDetacher{multi.get()});
    MultiStop stop(multi.get());
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    run_request([&] { code = run_to_end(multi.get(), stop); }, [&stop] { stop.request(); });
    return code;
}

// Only bytes of 0x80 and above, and spaces, are escaped; '%' passes through, so escapes already
// present stay as they are.
bool is_wire_escaped(unsigned char byte) { return byte >= 0x80 || byte == ' '; }

}  // namespace

// Computed once per process; every later call returns the first answer.
bool http_available() {
    static const bool available = ensure_global_init() && speaks_http();
    return available;
}

bool set_shared_options(CURL* easy) {
    return all_ok(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
                  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
                  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L));
}

TransferOutcome perform_transfer(const TransferSpec& spec) {
    ensure_global_init();
    TransferOutcome out;
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        out.refused = SetupStep::session;
        return out;
    }
    TransferState state{spec, easy.get(), out};
    const HeaderList headers = build_header_list(spec.header_lines);
    out.refused = configure(easy.get(), spec, state, headers);
    if (out.refused != SetupStep::none) return out;
    out.code = run_transfer(easy.get());
    // A HEAD ended by on_header's zero return surfaces as CURLE_WRITE_ERROR; that is the expected
    // end, so it is counted as success.
    if (state.stopped_after_head && out.code == CURLE_WRITE_ERROR) out.code = CURLE_OK;
    // With no final header block, any partial block is cleared, so callers never see half an
    // answer.
    if (!state.headers_done) {
        // libcurl takes a connection closed inside the header block for an answer; it is none.
        if (out.code == CURLE_OK) out.code = CURLE_RECV_ERROR;
        out.header_block.clear();
    }
    out.stage = stage_reached(state, out.code);
    return out;
}

// Reads messages until a DONE one; with one easy handle per multi handle, the first DONE belongs
// to this transfer. If none arrives, the result is CURLE_RECV_ERROR.
CURLcode finished_code(CURLM* multi) {
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return CURLE_RECV_ERROR;
}

std::string wire_address(std::string_view address) {
    const std::string utf8 = ansi_to_utf8(address);
    const auto scheme_end = utf8.find("://");
    const auto authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    auto rest = utf8.find_first_of("/?#", authority);
    if (rest == std::string::npos) rest = utf8.size();
    std::string wire = utf8.substr(0, rest);
    static constexpr char hex[] = "0123456789ABCDEF";
    for (std::size_t i = rest; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (!is_wire_escaped(byte)) {
            wire.push_back(static_cast<char>(byte));
            continue;
        }
        wire.push_back('%');
        wire.push_back(hex[byte >> 4]);
        wire.push_back(hex[byte & 0x0F]);
    }
    return wire;
}

std::optional<std::string> checked_http_address(std::string_view address) {
    ensure_global_init();
    const UrlHandle url(curl_url());
    if (!url) return std::nullopt;
    const std::string wire = wire_address(address);
    if (curl_url_set(url.get(), CURLUPART_URL, wire.c_str(), 0) != CURLUE_OK) return std::nullopt;
    const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    // User information in the address is not a credential here; only the parameters are.
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return url_part(url.get(), CURLUPART_URL);
}

// "A: 1\r\nB: 2\n\rC" gives "A: 1", "B: 2" and "C"; the empty pieces between line ends are
// dropped. Looping while start <= size keeps a final line that has no line end; after it, start
// becomes size + 1 and the loop stops. Empty input gives no lines.
std::vector<std::string> header_text_lines(std::string_view header_text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= header_text.size()) {
        auto end = header_text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = header_text.size();
        if (end > start) lines.emplace_back(header_text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace melkora::web_detail
