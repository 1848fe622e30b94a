// The full page fetch: browser-like default header lines, proxy, credentials, time-outs, cookie
// and redirect behaviour, numbered failures, and re-decoding of pages in another character set.
#include <algorithm>

#include "web/cookies.h"
#include "web/curl_transfer.h"
#include "web/page_charset.h"
#include "web/page_request.h"
#include "web/pending_events.h"

namespace melkora {

namespace {

using web_detail::SetupStep;
using web_detail::TransferOutcome;
using web_detail::TransferSpec;
using web_detail::TransferStage;

// One default header: the text looked for in what is there already, whether that look ignores
// letter case, and the whole CRLF-ended line appended when the look finds nothing.
struct DefaultLine {
    std::string_view search;
    bool ignore_case;
    std::string_view line;
};

// The caller's lines first; each default joins only when the text so far lacks it.
Text header_text(const PageRequest& request) {
    // The caller's text gets a closing CRLF so each appended default starts a line of its own; an
    // empty text gets none, so the defaults open the block.
    Text text = request.extra_headers.empty() ? Text() : request.extra_headers + "\r\n";
    auto add_unless_found = [&text](const DefaultLine& d) {
        if (find_marker(text, d.search, 1, d.ignore_case) == -1) text.append(d.line);
    };
    add_unless_found({"User-Agent: ", true,
                      "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"});
    add_unless_found({"Accept: ", true, "Accept: text/html, application/xhtml+xml, */*\r\n"});
    add_unless_found({"Accept-Encoding: ", true, "Accept-Encoding: gbk, GB2312\r\n"});
    add_unless_found({"Accept-Language: ", true, "Accept-Language: zh-cn\r\n"});
    // Method 1 is POST in the verb table; only then does a form Content-Type join, and its look is
    // case-sensitive with no blank after the colon, unlike the others.
    if (request.method == 1) {
        add_unless_found({"Content-Type:", false, "Content-Type: application/x-www-form-urlencoded\r\n"});
    }
    add_unless_found({"Cache-Control: ", true, "Cache-Control: no-cache\r\n"});
    // A caller's own Cookie line wins, and request.cookies is then not sent; an absent or empty
    // cookie text adds nothing.
    if (request.cookies && !request.cookies->empty()) {
        const Text cookie_line = "Cookie: " + *request.cookies + "\r\n";
        add_unless_found({"Cookie: ", true, cookie_line});
    }
    return text;
}

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// A line without a colon counts as a name in full; the lines add_and_replace stores always have
// one.
std::string_view name_of(std::string_view line) { return line.substr(0, line.find(':')); }

// Lines join in order; a later line of an existing name takes that header's place, and one with
// an empty value removes it. A line that is no "name: value" cannot be added at all.
std::optional<std::vector<std::string>> add_and_replace(const std::vector<std::string>& lines) {
    std::vector<std::string> headers;
    for (const auto& line : lines) {
        const auto colon = line.find(':');
        // A colon at 0 leaves an empty name, and a name holding blanks or other non-token bytes
        // fails the next check; either nullopt ends the fetch with 710.
        if (colon == std::string::npos || colon == 0) return std::nullopt;
        const std::string_view name(line.data(), colon);
        if (!std::all_of(name.begin(), name.end(), is_token_char)) return std::nullopt;
        const bool empty_value = line.find_first_not_of(" \t", colon + 1) == std::string::npos;
        // For example "Accept: a", "accept: b", "Cookie:" give just "accept: b": the second takes
        // the first one's place, and the empty Cookie finds nothing to remove and is not added.
        auto same = std::find_if(headers.begin(), headers.end(),
                                 [name](const std::string& h) { return same_name(name_of(h), name); });
        if (same == headers.end()) {
            if (!empty_value) headers.push_back(line);
        } else if (empty_value) {
            headers.erase(same);
        } else {
            *same = line;
        }
    }
    return headers;
}

// Maps the setup step that was refused to its numbered failure; headers and none both fall to 710,
// and none is filtered out by the caller beforehand.
FetchFailure failure_of(SetupStep step) {
    switch (step) {
        case SetupStep::session: return FetchFailure::session;
        case SetupStep::connection: return FetchFailure::connection;
        case SetupStep::request: return FetchFailure::request;
        case SetupStep::timeouts: return FetchFailure::timeouts;
        case SetupStep::credentials: return FetchFailure::credentials;
        case SetupStep::cookies: return FetchFailure::cookie_option;
        case SetupStep::redirects: return FetchFailure::redirect_option;
        case SetupStep::headers:
        case SetupStep::none: break;
    }
    return FetchFailure::headers;
}

TransferSpec transfer_spec(const PageRequest& request, std::string address, std::vector<std::string> headers) {
    TransferSpec spec;
    spec.url = std::move(address);
    spec.verb = method_verb(request.method);
    // Only the bytes before the first zero of post_data form the body; an empty one sends no body
    // at all.
    const std::string_view body = text_bytes(request.post_data);
    if (!body.empty()) spec.body = ByteArray(body);
    spec.header_lines = std::move(headers);
    spec.proxy = request.proxy;
    spec.user_name = request.user_name;
    spec.password = request.password;
    spec.proxy_user = request.proxy_user;
    spec.proxy_password = request.proxy_password;
    spec.follow_redirects = !request.no_redirect;
    // Without caller cookies the request keeps no cookies of its own, not even along redirects.
    spec.cookie_engine = request.cookies.has_value();
    spec.connect_timeout_ms = timeout_milliseconds(request.timeout_seconds);
    // Both limits are the same, so timeout_seconds 0 gives 30000 ms for connecting and 30000 ms of
    // silence.
    spec.silence_timeout_ms = spec.connect_timeout_ms;
    return spec;
}

// The status code and reason: what follows "HTTP/1.1 " up to the end of the status line.
Text status_of(std::string_view header_block) {
    // With find_marker's position counted from 1, "HTTP/1.1 200 OK\r\n" gives line_end 16, and the
    // six bytes from offset 9 are "200 OK"; with no line end the status stays empty.
    const int line_end = find_marker(header_block, "\r\n", 10);
    if (line_end == -1) return {};
    return Text(header_block.substr(9, static_cast<std::size_t>(line_end - 10)));
}

void take_headers(PageRequest& request, PageResult& result, const std::string& header_block, bool body_cut_short) {
    result.response_headers = header_block;
    // A body cut short reports 713 in place of the status line, even though the headers themselves
    // arrived.
    result.status_text = body_cut_short ? failure_text(FetchFailure::read) : status_of(header_block);
    ResponseLines lines = read_response_lines(result.response_headers, process_pending_events);
    result.received_cookies = std::move(lines.cookies);
    if (lines.location) result.redirect_location = std::move(*lines.location);
    // Merging needs caller cookies; the merged text then replaces the cookies the response
    // brought.
    if (request.auto_merge_cookies && request.cookies) {
        result.received_cookies = merge_cookies(*request.cookies, result.received_cookies);
    }
}

// The body up to its first zero, unless the page names another charset in its first bytes.
Text page_text_of(const ByteArray& body) {
    // find gives npos when the body holds no zero, and min caps that at the size, so the whole
    // body is taken.
    const std::string_view raw(body.data(), std::min(body.find('\0'), body.size()));
    const DeclaredCharset charset = declared_charset(raw);
    std::optional<Text> decoded;
    // No named charset, or exactly "gbk" or "gb2312" in lower case, keeps the bytes as they stand;
    // otherwise the whole body, zeros included, is converted, and a charset the converter cannot
    // open gives nullopt and falls back to the raw text too.
    if (!charset.name.empty() && charset.name != "gbk" && charset.name != "gb2312") {
        decoded = decode_page(body, charset.name);
    }
    if (charset.searched) process_pending_events();
    process_pending_events();
    return decoded ? std::move(*decoded) : Text(raw);
}

// The request names the path followed by the query, and "/" alone when the path is empty: a
// query right after the host ("http://host?x=1") follows no path and is not sent.
Text without_pathless_query(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return Text(url);
    const auto path = url.find_first_of("/?#", scheme_end + 3);
    if (path == std::string_view::npos || url[path] != '?') return Text(url);
    return Text(url.substr(0, path));
}

}  // namespace

Text fetch_page(PageRequest& request, PageResult& result) {
    if (!web_detail::http_available()) {
        result.status_text = failure_text(FetchFailure::platform_unavailable);
        return {};
    }
    const auto address = web_detail::checked_http_address(without_pathless_query(request.url));
    if (!address) {
        result.status_text = failure_text(FetchFailure::bad_address);
        return {};
    }
    auto headers = add_and_replace(web_detail::header_text_lines(header_text(request)));
    if (!headers) {
        result.status_text = failure_text(FetchFailure::headers);
        return {};
    }
    TransferOutcome outcome = web_detail::perform_transfer(transfer_spec(request, *address, std::move(*headers)));
    if (outcome.refused != SetupStep::none) {
        result.status_text = failure_text(failure_of(outcome.refused));
        return {};
    }
    // A failure while reading the body keeps what arrived; earlier failures give 712 when the
    // request was out and awaiting a reply, else 711.
    if (outcome.code != CURLE_OK && outcome.stage != TransferStage::reading_body) {
        const bool sent = outcome.stage == TransferStage::awaiting_reply;
        result.status_text = failure_text(sent ? FetchFailure::no_response : FetchFailure::send);
        return {};
    }
    const bool cut_short = outcome.code != CURLE_OK;
    if (cut_short) result.status_text = failure_text(FetchFailure::read);
    // Without a header block there is nothing to read; status_text then holds 713 when cut short
    // and stays as it was otherwise.
    if (outcome.header_block.empty()) return {};
    take_headers(request, result, outcome.header_block, cut_short);
    result.response_bytes = std::move(outcome.body);
    // The bytes go to response_bytes unchanged, while the returned text is either decoded or cut
    // at the first zero.
    return page_text_of(result.response_bytes);
}

// Uses the request defaults: GET, no cookies, no extra headers, redirects followed, a 30-second
// limit; status and headers are dropped with the local result.
Text fetch_page(std::string_view url) {
    PageRequest request;
    request.url = Text(url);
    PageResult result;
    return fetch_page(request, result);
}

}  // namespace melkora
