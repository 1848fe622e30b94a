// The full page fetch against real loopback servers: the bytes it sends and what it reports.
#include <gtest/gtest.h>

#include "tests/web/case_name.h"


#include <chrono>

#include "tests/support/loopback_server.h"
#include "web/page_request.h"
#include "web/pending_events.h"

namespace melkora {
namespace {

using test::RawHttpServer;
using test::RawReply;
using test::closed_port;
using test::host_line;
using test::request_body;
using test::request_head;

// The full fetch's default block, in this exact order and with each line ended by CR LF. A plain
// GET sends nothing else after the Host line.
constexpr std::string_view k_default_lines =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"
    "Accept: text/html, application/xhtml+xml, */*\r\n"
    "Accept-Encoding: gbk, GB2312\r\n"
    "Accept-Language: zh-cn\r\n"
    "Cache-Control: no-cache\r\n";

// Builds a reply that answers 200 with the given body and closes the connection.
RawReply ok_reply(std::string_view body = "hello") { return {RawHttpServer::answer("200 OK", body), false}; }

// The head the server saw, without the request line and the Host line.
std::string lines_after_host(const RawHttpServer& server) {
    const std::string head = request_head(server.last_request());
    const std::string host = host_line(server);
    const auto at = head.find(host);
    // If no Host line is found, the whole head is returned, so a comparison fails on visible text
    // rather than on an empty string.
    return at == std::string::npos ? head : head.substr(at + host.size());
}

// The head must equal the request line, the Host line and the default block, with no further
// lines. status_text is the status line without its protocol part, and response_bytes is the raw
// body. response_headers keeps the status line and ends with the blank line.
TEST(FetchPage, DefaultGetSendsExactlyTheDefaultHeaderText) {
    RawHttpServer server([](const std::string&) { return ok_reply(); });
    PageRequest request;
    request.url = server.url("/page?q=1");
    PageResult result;
    EXPECT_EQ(fetch_page(request, result), "hello");
    EXPECT_EQ(request_head(server.last_request()),
              "GET /page?q=1 HTTP/1.1\r\n" + host_line(server) + std::string(k_default_lines));
    EXPECT_EQ(result.status_text, "200 OK");
    EXPECT_EQ(result.response_bytes, "hello");
    EXPECT_TRUE(result.response_headers.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(result.response_headers.ends_with("\r\n\r\n"));
}

// One header row: the request fields to set, the expected verb prefix of the request line, every
// line after Host, and the body the server must receive.
struct HeaderCase {
    const char* name;
    int method;
    Text post_data;
    Text extra_headers;
    std::optional<Text> cookies;
    std::string request_line_start;  // verb and the blank after it
    std::string lines;               // everything after the Host line
    std::string body;
};

class FetchPageHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(FetchPageHeaders, SendsTheseLinesInThisOrder) {
    const HeaderCase& c = GetParam();
    RawHttpServer server([](const std::string&) { return ok_reply(); });
    PageRequest request;
    request.url = server.url("/p");
    request.method = c.method;
    request.post_data = c.post_data;
    request.extra_headers = c.extra_headers;
    request.cookies = c.cookies;
    PageResult result;
    fetch_page(request, result);
    // This assertion stops a row whose fetch failed, because the server would then have no request
    // to compare.
    ASSERT_EQ(result.status_text, "200 OK");
    EXPECT_TRUE(server.last_request().starts_with(c.request_line_start + "/p HTTP/1.1\r\n")) << server.last_request();
    EXPECT_EQ(lines_after_host(server), c.lines);
    EXPECT_EQ(request_body(server.last_request()), c.body);
}

// Pieces of the default block, kept separate so rows can build blocks in which one line is moved
// or replaced.
const std::string k_ua = "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n";
const std::string k_accept = "Accept: text/html, application/xhtml+xml, */*\r\n";
const std::string k_tail = "Accept-Encoding: gbk, GB2312\r\nAccept-Language: zh-cn\r\n";
const std::string k_cache = "Cache-Control: no-cache\r\n";
const std::string k_form = "Content-Type: application/x-www-form-urlencoded\r\n";

// A caller's line replaces the default line of the same name, matched without regard to letter
// case, and moves to the front. A later caller line of the same name takes the earlier line's
// place with its own text, and an empty value removes the header. POST adds the form Content-Type
// before Cache-Control. A body goes out with any verb and gets a Content-Length line last, but
// only POST gets the form Content-Type. Methods outside 0 to 7 send GET. A caller's cookie line
// wins over cookies, and empty cookies add no line.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchPageHeaders,
    testing::Values(
        HeaderCase{"LowerCaseUserAgentComesFirstAndReplacesTheDefault", 0, "", "user-agent: Foo", std::nullopt, "GET ",
                   "user-agent: Foo\r\n" + k_accept + k_tail + k_cache, ""},
        HeaderCase{"PostGetsFormContentType", 1, "a=1", "", std::nullopt, "POST ",
                   k_ua + k_accept + k_tail + k_form + k_cache + "Content-Length: 3\r\n", "a=1"},
        // The exact-case test misses a lower-case line, so the default joins and replaces it in place.
        HeaderCase{"PostWithLowerCaseContentTypeGetsTheDefaultAsWell", 1, "a=1", "content-type: text/plain",
                   std::nullopt, "POST ", k_form + k_ua + k_accept + k_tail + k_cache + "Content-Length: 3\r\n", "a=1"},
        HeaderCase{"PostWithoutBodySendsZeroLength", 1, "", "", std::nullopt, "POST ",
                   k_ua + k_accept + k_tail + k_form + k_cache + "Content-Length: 0\r\n", ""},
        HeaderCase{"GivenCookiesComeLast", 0, "", "", Text("a=1; b=2"), "GET ",
                   std::string(k_default_lines) + "Cookie: a=1; b=2\r\n", ""},
        HeaderCase{"CookiesGivenEmptySendNoCookieLine", 0, "", "", Text(""), "GET ", std::string(k_default_lines), ""},
        HeaderCase{"CallersCookieLineWins", 0, "", "cookie: x=9", Text("a=1"), "GET ",
                   "cookie: x=9\r\n" + std::string(k_default_lines), ""},
        HeaderCase{"CallersAcceptReplacesTheDefault", 0, "", "Accept: text/plain", std::nullopt, "GET ",
                   "Accept: text/plain\r\n" + k_ua + k_tail + k_cache, ""},
        HeaderCase{"LaterLineOfOneNameReplacesTheEarlier", 0, "", "X-A: 1\r\nX-B: 2\r\nx-a: 3", std::nullopt, "GET ",
                   "x-a: 3\r\nX-B: 2\r\n" + std::string(k_default_lines), ""},
        HeaderCase{"EmptyValueRemovesAHeader", 0, "", "X-A: 1\r\nX-A:", std::nullopt, "GET ",
                   std::string(k_default_lines), ""},
        HeaderCase{"MethodOutOfRangeAboveIsGet", 8, "", "", std::nullopt, "GET ", std::string(k_default_lines), ""},
        HeaderCase{"MethodOutOfRangeBelowIsGet", -1, "", "", std::nullopt, "GET ", std::string(k_default_lines), ""},
        HeaderCase{"DeleteVerb", 5, "", "", std::nullopt, "DELETE ", std::string(k_default_lines), ""},
        HeaderCase{"BodyGoesOutWithAnyVerbWithoutContentType", 0, "k=v", "", std::nullopt, "GET ",
                   std::string(k_default_lines) + "Content-Length: 3\r\n", "k=v"},
        HeaderCase{"PutCarriesItsBody", 3, "data", "", std::nullopt, "PUT ",
                   std::string(k_default_lines) + "Content-Length: 4\r\n", "data"},
        HeaderCase{"HeadCarriesItsBody", 2, "k=v", "", std::nullopt, "HEAD ",
                   std::string(k_default_lines) + "Content-Length: 3\r\n", "k=v"},
        HeaderCase{"PostDataEndsAtItsFirstZeroByte", 1, std::string("a=1\0junk", 8), "", std::nullopt, "POST ",
                   k_ua + k_accept + k_tail + k_form + k_cache + "Content-Length: 3\r\n", "a=1"}),
    test::CaseName());

// One reply to a HEAD request, with the connection either held open or closed.
struct HeadCase {
    const char* name;
    RawReply reply;
};

class FetchPageHead : public testing::TestWithParam<HeadCase> {};

// A HEAD answer announces the length of a body it never carries; the answer ends at its headers.
TEST_P(FetchPageHead, SendsItsBodyAndEndsAtTheAnswersHeaders) {
    const RawReply reply = GetParam().reply;
    RawHttpServer server([reply](const std::string&) { return reply; });
    PageRequest request;
    request.url = server.url("/h");
    request.method = 2;
    request.post_data = "k=v";
    // The five-second timeout is longer than the two-second bound below. A pass therefore shows
    // the fetch ended at the headers, not at the timeout.
    request.timeout_seconds = 5;
    PageResult result;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_page(request, result), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(result.status_text, "200 OK");
    // The Content-Length line is reported as received even though no body follows it.
    EXPECT_EQ(result.response_headers, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    EXPECT_TRUE(result.response_bytes.empty());
    EXPECT_TRUE(server.last_request().starts_with("HEAD /h HTTP/1.1\r\n")) << server.last_request();
    EXPECT_EQ(request_body(server.last_request()), "k=v");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchPageHead,
    testing::Values(HeadCase{"ConnectionHeldOpen", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true}},
                    HeadCase{"ConnectionClosed", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false}}),
    test::CaseName());

// When a query comes right after the host, with no path, the request line asks for "/" and the
// query is not sent at all.
TEST(FetchPage, QueryRightAfterTheHostIsLeftOut) {
    RawHttpServer server([](const std::string&) { return ok_reply(); });
    PageRequest request;
    request.url = server.url("?x=1");
    PageResult result;
    EXPECT_EQ(fetch_page(request, result), "hello");
    EXPECT_TRUE(server.last_request().starts_with("GET / HTTP/1.1\r\n")) << server.last_request();
}

// A 2 MiB POST body goes out with no Expect line, so nothing waits for an interim answer, and the
// server receives every byte.
TEST(FetchPage, LargePostBodyGoesOutWithoutWaitingForContinue) {
    RawHttpServer server([](const std::string&) { return ok_reply(); });
    PageRequest request;
    request.url = server.url("/upload");
    request.method = 1;
    request.post_data = std::string(2 * 1024 * 1024, 'x');
    request.timeout_seconds = 5;
    PageResult result;
    fetch_page(request, result);
    EXPECT_EQ(result.status_text, "200 OK");
    EXPECT_EQ(request_head(server.last_request()).find("Expect:"), std::string::npos);
    EXPECT_EQ(request_body(server.last_request()).size(), request.post_data.size());
}

// A caller line with no colon fails with 710 before any connection is made. response_headers keeps
// its earlier value and the server sees no request.
TEST(FetchPage, HeaderLineWithoutColonFailsWith710AndSendsNothing) {
    RawHttpServer server([](const std::string&) { return ok_reply(); });
    PageRequest request;
    request.url = server.url("/");
    request.extra_headers = "NoColonHere";
    PageResult result;
    result.response_headers = "untouched";
    EXPECT_EQ(fetch_page(request, result), "");
    EXPECT_EQ(result.status_text, ansi("710 设置协议头失败!"));
    EXPECT_EQ(result.response_headers, "untouched");
    EXPECT_TRUE(server.requests().empty());
}

// One credentials row. authorization is the whole expected line with its surrounding CR LF, so a
// match must be a complete line.
struct CredentialCase {
    const char* name;
    Text user;
    Text password;
    std::string authorization;  // the whole line, empty when none is expected
};

class FetchPageCredentials : public testing::TestWithParam<CredentialCase> {};

// An Authorization line is sent only when both user_name and password are non-empty. With either
// one missing, no line of that name appears at all.
TEST_P(FetchPageCredentials, SendBasicOnlyWhenBothAreGiven) {
    RawHttpServer server([](const std::string&) { return ok_reply(); });
    PageRequest request;
    request.url = server.url("/");
    request.user_name = GetParam().user;
    request.password = GetParam().password;
    PageResult result;
    fetch_page(request, result);
    EXPECT_EQ(result.status_text, "200 OK");
    const std::string head = request_head(server.last_request());
    if (GetParam().authorization.empty()) {
        EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
    } else {
        EXPECT_NE(head.find(GetParam().authorization), std::string::npos) << head;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchPageCredentials,
                         testing::Values(CredentialCase{"Both", "u", "p", "\r\nAuthorization: Basic dTpw\r\n"},
                                         CredentialCase{"UserOnly", "u", "", ""},
                                         CredentialCase{"PasswordOnly", "", "p", ""}),
                         test::CaseName());

struct StatusCase {
    const char* name;
    std::string reply;
    Text status;
    Text redirect_location;
    Text page;
};

class FetchPageStatus : public testing::TestWithParam<StatusCase> {};

// With no_redirect, status_text and the page come from the first answer itself. redirect_location
// is written only when that answer has a Location header, matched in any letter case, and keeps
// its earlier value otherwise. A 404 or 500 answer is returned with its body and is not treated as
// a failure.
TEST_P(FetchPageStatus, ReportsStatusAndLocationOfTheResponseItself) {
    const std::string reply = GetParam().reply;
    RawHttpServer server([reply](const std::string&) { return RawReply{reply, false}; });
    PageRequest request;
    request.url = server.url("/start");
    request.no_redirect = true;
    PageResult result;
    result.redirect_location = "unchanged";
    EXPECT_EQ(fetch_page(request, result), GetParam().page);
    EXPECT_EQ(result.status_text, GetParam().status);
    EXPECT_EQ(result.redirect_location, GetParam().redirect_location);
    EXPECT_EQ(server.requests().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchPageStatus,
    testing::Values(StatusCase{"Found", RawHttpServer::answer("302 Found", "moved", "location: /next\r\n"), "302 Found",
                               "/next", "moved"},
                    StatusCase{"NotFoundIsNoFailure", RawHttpServer::answer("404 Not Found", "missing"),
                               "404 Not Found", "unchanged", "missing"},
                    StatusCase{"ServerError", RawHttpServer::answer("500 Internal Server Error", "oops"),
                               "500 Internal Server Error", "unchanged", "oops"}),
    test::CaseName());

struct LineEndCase {
    const char* name;
    std::string reply;
};

class FetchPageLineEnds : public testing::TestWithParam<LineEndCase> {};

// Bare LF endings, alone or mixed, still yield the status text, both cookies in order with
// attributes dropped, the Location value, and a header block rewritten with CR LF endings.
TEST_P(FetchPageLineEnds, ReadsHeaderLinesEndedByABareLineFeed) {
    const std::string reply = GetParam().reply;
    RawHttpServer server([reply](const std::string&) { return RawReply{reply, false}; });
    PageRequest request;
    request.url = server.url("/start");
    request.no_redirect = true;
    PageResult result;
    fetch_page(request, result);
    EXPECT_EQ(result.status_text, "302 Found");
    EXPECT_EQ(result.received_cookies, "a=1; b=2");
    EXPECT_EQ(result.redirect_location, "/next");
    EXPECT_EQ(result.response_headers,
              "HTTP/1.1 302 Found\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\nLocation: /next\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchPageLineEnds,
    testing::Values(
        LineEndCase{"AllBare", "HTTP/1.1 302 Found\nSet-Cookie: a=1; path=/\nSet-Cookie: b=2\nLocation: /next\n\n"},
        LineEndCase{"Mixed", "HTTP/1.1 302 Found\r\nSet-Cookie: a=1; path=/\nSet-Cookie: b=2\r\nLocation: /next\n\r\n"}),
    test::CaseName());

// A request for /start gets a 302 to /end that sets s=1 with a path attribute, and any other
// request gets 200 "final" that sets f=2.
RawReply redirect_script(const std::string& raw) {
    if (raw.starts_with("GET /start ")) {
        return {RawHttpServer::answer("302 Found", "moved", "Location: /end\r\nSet-Cookie: s=1; path=/\r\n"), false};
    }
    return {RawHttpServer::answer("200 OK", "final", "Set-Cookie: f=2\r\n"), false};
}

// When redirects are followed, only the final answer is reported: its status, headers and cookies.
// No trace of the 302 remains, and redirect_location keeps its earlier value. The second request
// asks for the Location path.
TEST(FetchPage, FollowsRedirectsAndReportsOnlyTheFinalResponse) {
    RawHttpServer server(redirect_script);
    PageRequest request;
    request.url = server.url("/start");
    PageResult result;
    result.redirect_location = "unchanged";
    EXPECT_EQ(fetch_page(request, result), "final");
    EXPECT_EQ(result.status_text, "200 OK");
    EXPECT_TRUE(result.response_headers.starts_with("HTTP/1.1 200 OK\r\n")) << result.response_headers;
    EXPECT_EQ(result.response_headers.find("302"), std::string::npos);
    EXPECT_EQ(result.received_cookies, "f=2");
    EXPECT_EQ(result.redirect_location, "unchanged");
    ASSERT_EQ(server.requests().size(), 2U);
    EXPECT_TRUE(server.requests()[1].starts_with("GET /end HTTP/1.1\r\n"));
}

struct RedirectCookieCase {
    const char* name;
    std::optional<Text> cookies;
    bool second_request_carries_cookie;
};

class FetchPageRedirectCookies : public testing::TestWithParam<RedirectCookieCase> {};

// The redirect's s=1 is sent on the request for /end only when cookies were given, even as an
// empty string. With no cookies given, the second request carries no such line.
TEST_P(FetchPageRedirectCookies, CarryCookiesAlongTheChainOnlyWhenCookiesAreGiven) {
    RawHttpServer server(redirect_script);
    PageRequest request;
    request.url = server.url("/start");
    request.cookies = GetParam().cookies;
    PageResult result;
    fetch_page(request, result);
    ASSERT_EQ(server.requests().size(), 2U);
    // The match is on "Cookie: s=1", so the path attribute from the Set-Cookie line must not be
    // carried along.
    const bool carried = request_head(server.requests()[1]).find("Cookie: s=1") != std::string::npos;
    EXPECT_EQ(carried, GetParam().second_request_carries_cookie) << server.requests()[1];
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchPageRedirectCookies,
                         testing::Values(RedirectCookieCase{"NotGiven", std::nullopt, false},
                                         RedirectCookieCase{"GivenEmpty", Text(""), true}),
                         test::CaseName());

struct CookieCase {
    const char* name;
    std::optional<Text> cookies;
    bool auto_merge;
    Text received;
    std::optional<Text> cookies_after;
};

class FetchPageCookies : public testing::TestWithParam<CookieCase> {};

// The reply has two Set-Cookie lines and one lower-case set-cookie line for z. Only a and b are
// expected in received_cookies. When merging, the received pairs come first in their order, then
// given names not received are appended: "b=0; c=3" becomes "a=1; b=2; c=3". With merging off, the
// given string stays as it was.
TEST_P(FetchPageCookies, CollectsAndMergesResponseCookies) {
    RawHttpServer server([](const std::string&) {
        return RawReply{RawHttpServer::answer("200 OK", "x",
                                              "Set-Cookie: a=1; path=/\r\nset-cookie: z=9\r\nSet-Cookie: b=2\r\n"),
                        false};
    });
    PageRequest request;
    request.url = server.url("/");
    request.cookies = GetParam().cookies;
    request.auto_merge_cookies = GetParam().auto_merge;
    PageResult result;
    fetch_page(request, result);
    EXPECT_EQ(result.received_cookies, GetParam().received);
    EXPECT_EQ(request.cookies, GetParam().cookies_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchPageCookies,
    testing::Values(CookieCase{"NotGivenStillCollects", std::nullopt, true, "a=1; b=2", std::nullopt},
                    CookieCase{"GivenEmptyReceivesTheMerge", Text(""), true, "a=1; b=2", Text("a=1; b=2")},
                    CookieCase{"GivenCookiesMerge", Text("b=0; c=3"), true, "a=1; b=2; c=3", Text("a=1; b=2; c=3")},
                    CookieCase{"MergeSwitchedOff", Text("b=0; c=3"), false, "a=1; b=2", Text("b=0; c=3")}),
    test::CaseName());

struct CharsetCase {
    const char* name;
    std::string body;
    Text page;
};

class FetchPageCharset : public testing::TestWithParam<CharsetCase> {};

// response_bytes always holds the raw body. The returned page is decoded again only when a meta
// tag near the start declares a charset other than gb2312 or gbk.
TEST_P(FetchPageCharset, RedecodesPagesDeclaringAnotherCharset) {
    const std::string body = GetParam().body;
    RawHttpServer server([body](const std::string&) { return ok_reply(body); });
    PageRequest request;
    request.url = server.url("/");
    PageResult result;
    EXPECT_EQ(fetch_page(request, result), GetParam().page);
    EXPECT_EQ(result.response_bytes, body);
}

const std::string k_utf8_text = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文 in UTF-8
// The 1100 spaces push the meta tag past the first 1024 bytes, so the page stays raw.
const std::string k_far_meta = std::string(1100, ' ') + "<meta charset=utf-8>" + k_utf8_text;

// The tag is matched in any letter case and counts even after non-ASCII or invalid bytes. gb2312,
// gbk and unknown names leave the page raw. A zero byte ends the page text, both before and after
// decoding. A leading UTF-8 byte order mark is dropped whatever the letter case of the declared
// name. A broken UTF-8 byte becomes one question mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchPageCharset,
    testing::Values(
        CharsetCase{"Utf8IsRedecoded", "<meta charset=\"utf-8\">" + k_utf8_text, ansi("<meta charset=\"utf-8\">中文")},
        CharsetCase{"TagInCapitals", "<META HTTP-EQUIV=x CONTENT=\"text/html; CHARSET=UTF-8\">" + k_utf8_text,
                    ansi("<META HTTP-EQUIV=x CONTENT=\"text/html; CHARSET=UTF-8\">中文")},
        CharsetCase{"ChineseBeforeTheTag", "<title>" + k_utf8_text + "</title><meta charset=utf-8>",
                    ansi("<title>中文</title><meta charset=utf-8>")},
        // The euro sign's UTF-8 bytes are no valid code page 936 text; the tag after them still counts.
        CharsetCase{"InvalidCodePageBytesBeforeTheTag", "<title>\xE2\x82\xAC</title><meta charset=utf-8>",
                    ansi("<title>€</title><meta charset=utf-8>")},
        CharsetCase{"Gb2312StaysRaw", "<meta charset=gb2312>\xD6\xD0", "<meta charset=gb2312>\xD6\xD0"},
        CharsetCase{"GbkStaysRaw", "<meta charset=gbk>\xD6\xD0", "<meta charset=gbk>\xD6\xD0"},
        CharsetCase{"TagPast1024BytesIsNotSeen", k_far_meta, k_far_meta},
        CharsetCase{"UnknownCharsetStaysRaw", "<meta charset=x-no-such-set>\xD6\xD0", "<meta charset=x-no-such-set>\xD6\xD0"},
        CharsetCase{"ZeroByteEndsTheRawText", std::string("ab\0cd", 5), "ab"},
        CharsetCase{"ZeroByteEndsTheDecodedText", "<meta charset=utf-8>" + k_utf8_text + std::string("\0tail", 5),
                    ansi("<meta charset=utf-8>中文")},
        CharsetCase{"Utf8ByteOrderMarkIsDropped", "\xEF\xBB\xBF<meta charset=utf-8>" + k_utf8_text,
                    ansi("<meta charset=utf-8>中文")},
        CharsetCase{"Utf8ByteOrderMarkIsDroppedWhateverTheNamesCase", "\xEF\xBB\xBF<meta charset=UTF-8>" + k_utf8_text,
                    ansi("<meta charset=UTF-8>中文")},
        CharsetCase{"BrokenUtf8BecomesQuestionMarks", "<meta charset=utf-8>\xFF" + k_utf8_text,
                    ansi("<meta charset=utf-8>?中文")}),
    test::CaseName());

// Content-Length promises 100 bytes, but only "partial" arrives before close. The fetch fails with
// 713, yet returns those bytes, keeps them in response_bytes, and still reports the headers and
// their cookie.
TEST(FetchPage, BodyCutShortFailsWith713AndKeepsWhatArrived) {
    RawHttpServer server([](const std::string&) {
        return RawReply{"HTTP/1.1 200 OK\r\nSet-Cookie: k=v\r\nContent-Length: 100\r\n\r\npartial", false};
    });
    PageRequest request;
    request.url = server.url("/");
    PageResult result;
    EXPECT_EQ(fetch_page(request, result), "partial");
    EXPECT_EQ(result.status_text, ansi("713 读取数据失败!"));
    EXPECT_EQ(result.response_bytes, "partial");
    EXPECT_TRUE(result.response_headers.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(result.received_cookies, "k=v");
}

struct NoResponseCase {
    const char* name;
    std::string reply;
};

class FetchPageNoResponse : public testing::TestWithParam<NoResponseCase> {};

// With no usable answer, status_text is 712, nothing is returned, and response_headers keeps its
// earlier value. The cases are a close with no reply, headers cut off, a reply with no status
// line, and a redirect whose target port refuses. The refused target also gives 712, not 711.
TEST_P(FetchPageNoResponse, FailsWith712AndWritesNothingElse) {
    const std::string reply = GetParam().reply;
    RawHttpServer server([reply](const std::string&) { return RawReply{reply, false}; });
    PageRequest request;
    request.url = server.url("/");
    PageResult result;
    result.response_headers = "untouched";
    EXPECT_EQ(fetch_page(request, result), "");
    EXPECT_EQ(result.status_text, ansi("712 服务器未响应!"));
    EXPECT_EQ(result.response_headers, "untouched");
    EXPECT_TRUE(result.response_bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchPageNoResponse,
    testing::Values(NoResponseCase{"ClosedWithoutAnswer", ""},
                    NoResponseCase{"HeadersCutShort", "HTTP/1.1 200 OK\r\nContent-Le"},
                    NoResponseCase{"NoStatusLine", "hello there\r\n\r\n"},
                    NoResponseCase{"RedirectToAClosedPort",
                                   RawHttpServer::answer("302 Found", "", "Location: http://127.0.0.1:" +
                                                                             std::to_string(closed_port()) + "/\r\n")}),
    test::CaseName());

// The server holds the connection and never writes. With a one-second timeout the call fails with
// 712 after about that long: the lower bound of 900 ms allows for timer slack, and the upper bound
// of 5 s rules out the 30-second default.
TEST(FetchPage, ServerThatNeverAnswersFailsWith712AfterTheTimeout) {
    RawHttpServer server([](const std::string&) { return RawReply{"", true}; });
    PageRequest request;
    request.url = server.url("/");
    request.timeout_seconds = 1;
    PageResult result;
    result.response_headers = "untouched";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_page(request, result), "");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status_text, ansi("712 服务器未响应!"));
    EXPECT_EQ(result.response_headers, "untouched");
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

// Four of ten announced bytes arrive, then silence. After the timeout the fetch fails with 713 and
// returns the four bytes it received.
TEST(FetchPage, SilenceInTheMiddleOfTheBodyFailsWith713AfterTheTimeout) {
    RawHttpServer server([](const std::string&) {
        return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", true};
    });
    PageRequest request;
    request.url = server.url("/");
    request.timeout_seconds = 1;
    PageResult result;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_page(request, result), "half");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status_text, ansi("713 读取数据失败!"));
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

// A refused connection to the first address fails with 711, while a refused redirect target gives
// 712 in the no-response cases.
TEST(FetchPage, ConnectionRefusedFailsWith711) {
    PageRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    PageResult result;
    EXPECT_EQ(fetch_page(request, result), "");
    EXPECT_EQ(result.status_text, ansi("711 发送请求失败!"));
}

// An https address pointed at a plain HTTP server fails the TLS handshake, which is reported as
// 711 with nothing returned.
TEST(FetchPage, TlsHandshakeWithAPlainServerFailsWith711) {
    test::LoopbackServer server;
    server.http().Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("plain", "text/plain");
    });
    server.start();
    PageRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    request.timeout_seconds = 5;
    PageResult result;
    EXPECT_EQ(fetch_page(request, result), "");
    EXPECT_EQ(result.status_text, ansi("711 发送请求失败!"));
}

class FetchPageBadAddress : public testing::TestWithParam<const char*> {};

// Each of these fails with 701 before anything is sent: no scheme, an empty address, an ftp or
// file scheme, no host, or CR LF inside the address. The full fetch accepts only http and https
// addresses.
TEST_P(FetchPageBadAddress, FailsWith701WithoutSending) {
    PageRequest request;
    request.url = GetParam();
    PageResult result;
    EXPECT_EQ(fetch_page(request, result), "");
    EXPECT_EQ(result.status_text, ansi("701 解析URL地址失败!"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchPageBadAddress,
                         testing::Values("127.0.0.1:9/page", "", "ftp://127.0.0.1:9/x", "http://", "http://127.0.0.1:9/a\r\nX: y",
                                         "file:///etc/passwd"));

// The proxy gets the absolute address in the request line and a Host line for the target. A
// Proxy-Authorization line is built from proxy_user and proxy_password, and no Proxy-Connection
// line is sent.
TEST(FetchPage, ProxyReceivesAbsoluteFormRequestWithItsCredentials) {
    RawHttpServer proxy([](const std::string&) { return ok_reply("via proxy"); });
    PageRequest request;
    request.url = "http://127.0.0.1:9/page?q=1";
    request.proxy = "127.0.0.1:" + std::to_string(proxy.port());
    request.proxy_user = "pu";
    request.proxy_password = "pp";
    PageResult result;
    EXPECT_EQ(fetch_page(request, result), "via proxy");
    const std::string head = request_head(proxy.last_request());
    EXPECT_TRUE(head.starts_with("GET http://127.0.0.1:9/page?q=1 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n")) << head;
    EXPECT_NE(head.find("\r\nProxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Proxy-Connection"), std::string::npos) << head;
}

// An https target behind a proxy is reached with CONNECT host:port. A proxy that answers 403 makes
// the fetch fail with 711 and return nothing.
TEST(FetchPage, SecureAddressGoesThroughTheProxyByTunnel) {
    RawHttpServer proxy([](const std::string&) { return RawReply{RawHttpServer::answer("403 Forbidden", ""), false}; });
    PageRequest request;
    request.url = "https://127.0.0.1:9/page";
    request.proxy = "127.0.0.1:" + std::to_string(proxy.port());
    PageResult result;
    EXPECT_EQ(fetch_page(request, result), "");
    EXPECT_EQ(result.status_text, ansi("711 发送请求失败!"));
    EXPECT_TRUE(proxy.last_request().starts_with("CONNECT 127.0.0.1:9 HTTP/1.1\r\n")) << proxy.last_request();
}

TEST(FetchPage, ChineseKeywordArrivesAsUtf8PercentEscapes) {
    RawHttpServer server([](const std::string&) { return ok_reply(); });
    PageRequest request;
    request.url = server.url(ansi("/song_search_v2?keyword=抖音 歌&page=1"));
    PageResult result;
    fetch_page(request, result);
    // The keyword's non-ASCII characters and space become UTF-8 percent escapes, while the "&" and
    // "=" separators of the query go out unchanged.
    EXPECT_TRUE(server.last_request().starts_with(
        "GET /song_search_v2?keyword=%E6%8A%96%E9%9F%B3%20%E6%AD%8C&page=1 HTTP/1.1\r\n"))
        << server.last_request();
}

// The server sends three 1000-byte chunks, and the page must arrive as one joined string. The
// parsed User-Agent value shows the default agent line carries no extra characters.
TEST(FetchPage, ChunkedBodyArrivesWhole) {
    test::LoopbackServer server;
    server.http().Get("/chunks", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            if (offset < 3000) {
                // The letter follows the offset: offset 0 gives 'a', 1000 gives 'b' and 2000 gives
                // 'c'. At offset 3000 the sink is finished.
                const std::string piece(1000, static_cast<char>('a' + offset / 1000));
                sink.write(piece.data(), piece.size());
            } else {
                sink.done();
            }
            return true;
        });
    });
    server.start();
    PageRequest request;
    request.url = server.url("/chunks");
    PageResult result;
    EXPECT_EQ(fetch_page(request, result), std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c'));
    EXPECT_EQ(result.status_text, "200 OK");
    EXPECT_EQ(server.last_request().header("User-Agent"),
              "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)");
}

// The destructor clears the hook, so a hook that captures a test's locals cannot run after that
// test ends.
class PendingEventsHook : public testing::Test {
protected:
    ~PendingEventsHook() override { set_pending_events_hook({}); }
};

// A refused connection fails before headers are read, so the hook never runs for it. A successful
// fetch then calls it repeatedly while reading its answer.
TEST_F(PendingEventsHook, RunsWhileHeadersAreReadButNotOnEarlyFailures) {
    RawHttpServer server([](const std::string&) { return ok_reply(); });
    int calls = 0;
    set_pending_events_hook([&calls] { ++calls; });
    PageRequest failing;
    failing.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    PageResult failed;
    fetch_page(failing, failed);
    EXPECT_EQ(calls, 0);
    PageRequest request;
    request.url = server.url("/");
    PageResult result;
    fetch_page(request, result);
    EXPECT_GE(calls, 4);  // at least once per header line
}

// The hook runs a complete inner fetch in the middle of the outer one, and both must succeed. The
// inside flag stops the inner fetch's own hook calls from starting further fetches, and a
// non-empty inner_page stops a second inner fetch.
TEST_F(PendingEventsHook, MayStartAnotherFetchInTheMiddleOfOne) {
    RawHttpServer server([](const std::string& raw) {
        return ok_reply(raw.starts_with("GET /inner ") ? "inner" : "outer");
    });
    Text inner_page;
    bool inside = false;
    set_pending_events_hook([&] {
        if (inside || !inner_page.empty()) return;
        inside = true;
        inner_page = fetch_page(server.url("/inner"));
        inside = false;
    });
    PageRequest request;
    request.url = server.url("/outer");
    PageResult result;
    EXPECT_EQ(fetch_page(request, result), "outer");
    EXPECT_EQ(result.status_text, "200 OK");
    EXPECT_EQ(inner_page, "inner");
}

struct VerbCase {
    int method;
    std::string_view verb;
};

class MethodTable : public testing::TestWithParam<VerbCase> {};

// method_verb maps 0 to 7 onto GET, POST, HEAD, PUT, OPTIONS, DELETE, TRACE and CONNECT. Any
// number outside that range, below or above, gives GET.
TEST_P(MethodTable, OutOfRangeNumbersSelectGet) { EXPECT_EQ(method_verb(GetParam().method), GetParam().verb); }

INSTANTIATE_TEST_SUITE_P(Cases, MethodTable,
                         testing::Values(VerbCase{-1, "GET"}, VerbCase{0, "GET"}, VerbCase{1, "POST"},
                                         VerbCase{2, "HEAD"}, VerbCase{3, "PUT"}, VerbCase{4, "OPTIONS"},
                                         VerbCase{5, "DELETE"}, VerbCase{6, "TRACE"}, VerbCase{7, "CONNECT"},
                                         VerbCase{8, "GET"}, VerbCase{1000, "GET"}));

struct TimeoutCase {
    int seconds;
    long milliseconds;
};

class TimeoutRule : public testing::TestWithParam<TimeoutCase> {};

// timeout_milliseconds multiplies the seconds by 1000, so 5 gives 5000. Zero or any negative
// number gives 30000.
TEST_P(TimeoutRule, BelowOneMeansThirtySeconds) {
    EXPECT_EQ(timeout_milliseconds(GetParam().seconds), GetParam().milliseconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeoutRule,
                         testing::Values(TimeoutCase{0, 30000}, TimeoutCase{-5, 30000}, TimeoutCase{5, 5000},
                                         TimeoutCase{1, 1000}));

}  // namespace
}  // namespace melkora
