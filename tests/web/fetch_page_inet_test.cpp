// The lean page fetch against a real loopback server: what it sends and what it hands back.
#include <gtest/gtest.h>

#include "tests/web/case_name.h"

#include <chrono>


#include "tests/support/loopback_server.h"
#include "web/page_request.h"

namespace melkora {
namespace {

using test::RawHttpServer;
using test::RawReply;
using test::closed_port;
using test::host_line;
using test::request_body;
using test::request_head;

const std::string k_agent_line = "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)\r\n";

// Builds a reply that answers 200 with the given body. The second member is false, so the server
// does not hold the connection open; the HEAD cases set it to true for that.
RawReply ok_reply(std::string_view body = "image") { return {RawHttpServer::answer("200 OK", body), false}; }

// With only the address set, the head carries the agent line and then Accept, a Referer equal to
// the address itself, and Accept-Language, in that order. The same three lines, without a final CR
// LF, are written back into request.extra_headers, so the call changes the request object as well
// as the result.
TEST(FetchPageInet, UrlAloneSendsAgentAndTheThreeDefaultLines) {
    RawHttpServer server([](const std::string&) { return ok_reply(); });
    const std::string url = server.url("/a.jpg");
    PageRequest request;
    request.url = url;
    PageResult result;
    EXPECT_EQ(fetch_page_inet(request, result), "image");
    EXPECT_EQ(request_head(server.last_request()),
              "GET /a.jpg HTTP/1.1\r\n" + host_line(server) + k_agent_line + "Accept: */*\r\nReferer: " + url +
                  "\r\nAccept-Language: zh-cn\r\n");
    EXPECT_EQ(request.extra_headers, "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn");
    EXPECT_TRUE(result.response_headers.starts_with("HTTP/1.1 200 OK\r\n"));
}

// The one-argument overload accepts an address with no scheme. It is still requested over HTTP at
// the loopback port, and the Referer line repeats the address exactly as given, with no scheme
// added.
TEST(FetchPageInet, AddressWithoutSchemeIsRequestedOverHttpWithTheAddressAsReferer) {
    RawHttpServer server([](const std::string&) { return ok_reply(); });
    const std::string url = "127.0.0.1:" + std::to_string(server.port()) + "/Cover.JPG";
    EXPECT_EQ(fetch_page_inet(url), "image");
    const std::string head = request_head(server.last_request());
    EXPECT_TRUE(head.starts_with("GET /Cover.JPG HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("\r\nReferer: " + url + "\r\n"), std::string::npos) << head;
}

// One row of the header table: the request fields to set, then the text the server must see after
// the Host line, and what must be left in extra_headers and post_bytes once the call returns.
struct InetHeaderCase {
    const char* name;
    int method;
    Text post_data;
    ByteArray post_bytes;
    Text extra_headers;
    std::optional<Text> cookies;
    std::string request_line_start;
    std::string lines;          // after the Host line; {url} stands for the address
    Text extra_headers_after;   // {url} likewise
    ByteArray post_bytes_after;
    std::string body;
};

std::string with_url(std::string text, const std::string& url) {
    for (auto at = text.find("{url}"); at != std::string::npos; at = text.find("{url}")) text.replace(at, 5, url);
    return text;
}

class FetchPageInetHeaders : public testing::TestWithParam<InetHeaderCase> {};

// Each row fixes both the set and the order of header lines, because everything after the Host
// line is compared as one string, not searched line by line.
TEST_P(FetchPageInetHeaders, SendAndWriteBackTheseLines) {
    const InetHeaderCase& c = GetParam();
    RawHttpServer server([](const std::string&) { return ok_reply(); });
    const std::string url = server.url("/p");
    PageRequest request;
    request.url = url;
    request.method = c.method;
    request.post_data = c.post_data;
    request.post_bytes = c.post_bytes;
    request.extra_headers = c.extra_headers;
    request.cookies = c.cookies;
    PageResult result;
    EXPECT_EQ(fetch_page_inet(request, result), "image");
    const std::string raw = server.last_request();
    // The request line is checked on the raw text before request_head strips anything, so the
    // verb, path and Host line must come first in exactly this form.
    EXPECT_TRUE(raw.starts_with(c.request_line_start + "/p HTTP/1.1\r\n" + host_line(server))) << raw;
    const std::string head = request_head(raw);
    // The text after the first Host line is what the row's lines describe, with {url} filled in.
    EXPECT_EQ(head.substr(head.find(host_line(server)) + host_line(server).size()), with_url(c.lines, url));
    // What is left in extra_headers is the caller's lines plus every line the fetch added, joined
    // by CR LF, with no trailing line end.
    EXPECT_EQ(request.extra_headers, with_url(c.extra_headers_after, url));
    EXPECT_EQ(request.post_bytes, c.post_bytes_after);
    EXPECT_EQ(request_body(raw), c.body);
}

// The three default lines as sent, each ended by CR LF. k_defaults_after is the same text as it is
// left in extra_headers, without the final CR LF.
const std::string k_defaults = "Accept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn\r\n";
const std::string k_defaults_after = "Accept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn";

// The caller's lines come before the added ones. An agent line of any letter case replaces the
// default agent, but a lower-case accept line still gets the default Accept added after it. A
// caller's Referer is kept and no default Referer joins. Method 12 falls back to GET and drops
// post_data. For POST, the substr strips the defaults' last CR LF only to splice it back before
// Content-Type, and post_bytes is filled from post_data. That copy ends at the first zero byte, so
// "a=1\0junk" gives Content-Length 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchPageInetHeaders,
    testing::Values(
        InetHeaderCase{"CallersLinesComeFirstAndComeBackExtended", 0, "", "", "X-A: 1", std::nullopt, "GET ",
                       k_agent_line + "X-A: 1\r\n" + k_defaults, "X-A: 1\r\n" + k_defaults_after, "", ""},
        InetHeaderCase{"CallersAgentLineIsTheAgent", 0, "", "", "User-Agent: Foo", std::nullopt, "GET ",
                       "User-Agent: Foo\r\nAccept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn\r\n",
                       "User-Agent: Foo\r\nAccept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn", "", ""},
        InetHeaderCase{"LowerCaseAgentLineIsTheAgentToo", 0, "", "", "user-agent: Foo", std::nullopt, "GET ",
                       "user-agent: Foo\r\nAccept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn\r\n",
                       "user-agent: Foo\r\nAccept: */*\r\nReferer: {url}\r\nAccept-Language: zh-cn", "", ""},
        InetHeaderCase{"LowerCaseAcceptStillGetsTheDefault", 0, "", "", "accept: image/png", std::nullopt, "GET ",
                       k_agent_line + "accept: image/png\r\n" + k_defaults, "accept: image/png\r\n" + k_defaults_after,
                       "", ""},
        InetHeaderCase{"CallersRefererIsKept", 0, "", "", "Referer: http://elsewhere/", std::nullopt, "GET ",
                       k_agent_line + "Referer: http://elsewhere/\r\nAccept: */*\r\nAccept-Language: zh-cn\r\n",
                       "Referer: http://elsewhere/\r\nAccept: */*\r\nAccept-Language: zh-cn", "", ""},
        InetHeaderCase{"MethodOutOfRangeIsGetWithoutBody", 12, "ignored", "", "", std::nullopt, "GET ",
                       k_agent_line + k_defaults, k_defaults_after, "", ""},
        InetHeaderCase{"PostFillsPostBytesFromPostData", 1, "a=1", "", "", std::nullopt, "POST ",
                       k_agent_line + k_defaults.substr(0, k_defaults.size() - 2) +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n",
                       k_defaults_after + "\r\nContent-Type: application/x-www-form-urlencoded", "a=1", "a=1"},
        InetHeaderCase{"PostDataEndsAtItsFirstZeroByte", 1, std::string("a=1\0junk", 8), "", "", std::nullopt, "POST ",
                       k_agent_line + k_defaults.substr(0, k_defaults.size() - 2) +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n",
                       k_defaults_after + "\r\nContent-Type: application/x-www-form-urlencoded", "a=1", "a=1"},
        InetHeaderCase{"PostBytesWinOverPostData", 1, "ignored", std::string("b\0n", 3), "", std::nullopt, "POST ",
                       k_agent_line + k_defaults.substr(0, k_defaults.size() - 2) +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n",
                       k_defaults_after + "\r\nContent-Type: application/x-www-form-urlencoded", std::string("b\0n", 3),
                       std::string("b\0n", 3)},
        InetHeaderCase{"CookiesBecomeACookieLine", 0, "", "", "", Text("a=1"), "GET ",
                       k_agent_line + k_defaults + "Cookie: a=1\r\n", k_defaults_after + "\r\nCookie: a=1", "", ""},
        InetHeaderCase{"CompleteCookieLineIsSentAsItIs", 0, "", "", "", Text("Cookie: z=9"), "GET ",
                       k_agent_line + k_defaults + "Cookie: z=9\r\n", k_defaults_after + "\r\nCookie: z=9", "", ""},
        InetHeaderCase{"EmptyCookiesAddNoLine", 0, "", "", "", Text(""), "GET ", k_agent_line + k_defaults,
                       k_defaults_after, "", ""}),
    test::CaseName());

// Script for the cookie tests. A request for /start gets a 302 to /end that sets s=1, and any
// other request gets 200 "end" that sets e=2 with a path attribute. A followed run therefore makes
// exactly two requests.
RawReply cookie_redirect_script(const std::string& raw) {
    if (raw.starts_with("GET /start ")) {
        return {RawHttpServer::answer("302 Found", "", "Location: /end\r\nSet-Cookie: s=1\r\n"), false};
    }
    return {RawHttpServer::answer("200 OK", "end", "Set-Cookie: e=2; path=/\r\n"), false};
}

// One cookie row: the cookies and merge switch to set, whether the second request must carry s=1,
// the expected received_cookies, and request.cookies afterwards.
struct InetCookieCase {
    const char* name;
    std::optional<Text> cookies;
    bool auto_merge;
    bool chain_carries_cookie;
    Text received;
    std::optional<Text> cookies_after;
};

class FetchPageInetCookies : public testing::TestWithParam<InetCookieCase> {};

// received_cookies holds only the final answer's cookies, with the path attribute dropped. Any
// given cookies, even empty ones, stop the chain from carrying s=1. With merging on, the received
// set is merged into request.cookies: "a=1; e=0" becomes "e=2; a=1", where the received value of e
// replaces the old one and comes first. With merging off, request.cookies stays exactly as given.
TEST_P(FetchPageInetCookies, GivenCookiesSwitchAutomaticHandlingOffAndMerge) {
    const InetCookieCase& c = GetParam();
    RawHttpServer server(cookie_redirect_script);
    PageRequest request;
    request.url = server.url("/start");
    request.cookies = c.cookies;
    request.auto_merge_cookies = c.auto_merge;
    PageResult result;
    EXPECT_EQ(fetch_page_inet(request, result), "end");
    // The assertion guards the index 1 used on the next line.
    ASSERT_EQ(server.requests().size(), 2U);
    EXPECT_EQ(request_head(server.requests()[1]).find("s=1") != std::string::npos, c.chain_carries_cookie);
    EXPECT_EQ(result.received_cookies, c.received);
    EXPECT_EQ(request.cookies, c.cookies_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchPageInetCookies,
    testing::Values(InetCookieCase{"NotGiven", std::nullopt, true, true, "e=2", std::nullopt},
                    InetCookieCase{"GivenEmpty", Text(""), true, false, "e=2", Text("e=2")},
                    InetCookieCase{"GivenMerge", Text("a=1; e=0"), true, false, "e=2; a=1", Text("e=2; a=1")},
                    InetCookieCase{"MergeSwitchedOff", Text("a=1"), false, false, "e=2", Text("a=1")}),
    test::CaseName());

// With no_redirect the 302 is itself the answer. Its empty body, its status line and its s=1
// cookie come back, and /end is never requested.
TEST(FetchPageInet, NoRedirectReturnsTheRedirectingResponse) {
    RawHttpServer server(cookie_redirect_script);
    PageRequest request;
    request.url = server.url("/start");
    request.no_redirect = true;
    PageResult result;
    EXPECT_EQ(fetch_page_inet(request, result), "");
    EXPECT_TRUE(result.response_headers.starts_with("HTTP/1.1 302 Found\r\n"));
    EXPECT_EQ(result.received_cookies, "s=1");
    EXPECT_EQ(server.requests().size(), 1U);
}

// One reply whose header lines end with bare LF, either throughout or mixed with CR LF.
struct InetLineEndCase {
    const char* name;
    std::string reply;
};

class FetchPageInetLineEnds : public testing::TestWithParam<InetLineEndCase> {};

// Bare LF endings, alone or mixed with CR LF, are normalised. response_headers comes back with CR
// LF after every line and after the blank line. Both Set-Cookie values are collected in their
// order, and the path attribute is dropped.
TEST_P(FetchPageInetLineEnds, ReadsHeaderLinesEndedByABareLineFeed) {
    const std::string reply = GetParam().reply;
    RawHttpServer server([reply](const std::string&) { return RawReply{reply, false}; });
    PageRequest request;
    request.url = server.url("/start");
    request.no_redirect = true;
    PageResult result;
    fetch_page_inet(request, result);
    EXPECT_EQ(result.received_cookies, "a=1; b=2");
    EXPECT_EQ(result.response_headers,
              "HTTP/1.1 302 Found\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\nLocation: /next\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchPageInetLineEnds,
    testing::Values(
        InetLineEndCase{"AllBare", "HTTP/1.1 302 Found\nSet-Cookie: a=1; path=/\nSet-Cookie: b=2\nLocation: /next\n\n"},
        InetLineEndCase{"Mixed",
                        "HTTP/1.1 302 Found\r\nSet-Cookie: a=1; path=/\nSet-Cookie: b=2\r\nLocation: /next\n\r\n"}),
    test::CaseName());

struct InetHeadCase {
    const char* name;
    RawReply reply;
};

class FetchPageInetHead : public testing::TestWithParam<InetHeadCase> {};

// A HEAD answer announces the length of a body it never carries; the answer ends at its headers.
TEST_P(FetchPageInetHead, SendsItsBodyAndEndsAtTheAnswersHeaders) {
    // The reply is copied out of the parameter so the server's handler can capture it by value.
    const RawReply reply = GetParam().reply;
    RawHttpServer server([reply](const std::string&) { return reply; });
    PageRequest request;
    request.url = server.url("/h");
    // Method 2 is sent as HEAD, as the request-line check further down shows.
    request.method = 2;
    // A body is still sent with HEAD.
    request.post_data = "k=v";
    PageResult result;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_page_inet(request, result), "");
    // The two-second bound shows the fetch stops at the blank line after the headers. It does not
    // wait for the five announced bytes, even when the server keeps the connection open.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(result.response_headers, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: h=1\r\n\r\n");
    EXPECT_EQ(result.received_cookies, "h=1");
    EXPECT_TRUE(server.last_request().starts_with("HEAD /h HTTP/1.1\r\n")) << server.last_request();
    EXPECT_EQ(request_body(server.last_request()), "k=v");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchPageInetHead,
    testing::Values(
        InetHeadCase{"ConnectionHeldOpen", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: h=1\r\n\r\n", true}},
        InetHeadCase{"ConnectionClosed", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: h=1\r\n\r\n", false}}),
    test::CaseName());

// padding is the length of an X-Pad header value. fits says whether the resulting header block is
// expected to be read normally.
struct HeaderBlockCase {
    const char* name;
    std::size_t padding;
    bool fits;
};

class FetchPageInetHeaderBlock : public testing::TestWithParam<HeaderBlockCase> {};

// With 100 bytes of padding the headers and the cookie come through. With 6000 bytes,
// response_headers comes back as 5000 spaces and no cookie is parsed. The body is still returned
// in both cases.
TEST_P(FetchPageInetHeaderBlock, LongerThanTheBufferLeavesSpacesAndNoCookies) {
    const std::size_t padding = GetParam().padding;
    RawHttpServer server([padding](const std::string&) {
        return RawReply{RawHttpServer::answer("200 OK", "body", "Set-Cookie: k=v\r\nX-Pad: " + std::string(padding, 'p') + "\r\n"),
                        false};
    });
    PageRequest request;
    request.url = server.url("/");
    PageResult result;
    EXPECT_EQ(fetch_page_inet(request, result), "body");
    if (GetParam().fits) {
        EXPECT_TRUE(result.response_headers.starts_with("HTTP/1.1 200 OK\r\n"));
        EXPECT_EQ(result.received_cookies, "k=v");
    } else {
        EXPECT_EQ(result.response_headers, std::string(5000, ' '));
        EXPECT_EQ(result.received_cookies, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchPageInetHeaderBlock,
                         testing::Values(HeaderBlockCase{"Short", 100, true}, HeaderBlockCase{"OverTheBuffer", 6000, false}),
                         test::CaseName());

// Content-Length announces 100 bytes, but only 9 arrive before the server closes. The lean fetch
// returns those 9 bytes, including the zero byte among them, as its result instead of failing.
TEST(FetchPageInet, BodyCutShortGivesTheBytesThatArrived) {
    RawHttpServer server([](const std::string&) {
        return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string("\x89PNG\0part", 9), false};
    });
    PageRequest request;
    request.url = server.url("/");
    PageResult result;
    EXPECT_EQ(fetch_page_inet(request, result), std::string("\x89PNG\0part", 9));
    EXPECT_TRUE(result.response_headers.starts_with("HTTP/1.1 200 OK\r\n"));
}

// A refused connection returns no bytes and leaves response_headers filled with 5000 spaces, the
// same shape as an oversized header block.
TEST(FetchPageInet, ConnectionRefusedGivesEmptyBytes) {
    PageRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/a.jpg";
    PageResult result;
    EXPECT_EQ(fetch_page_inet(request, result), "");
    EXPECT_EQ(result.response_headers, std::string(5000, ' '));
}

class FetchPageInetUnusableAddress : public testing::TestWithParam<const char*> {};

// These addresses are rejected before anything is sent: an empty address, one with no host, one
// with CR LF and a further header line after the path, and one with a line before the scheme.
// response_headers keeps its earlier value, and no default lines are written into extra_headers.
TEST_P(FetchPageInetUnusableAddress, GivesEmptyBytesAndWritesNothing) {
    PageRequest request;
    request.url = GetParam();
    PageResult result;
    result.response_headers = "untouched";
    EXPECT_EQ(fetch_page_inet(request, result), "");
    EXPECT_EQ(result.response_headers, "untouched");
    EXPECT_EQ(request.extra_headers, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchPageInetUnusableAddress,
                         testing::Values("", "http:///x", "http://127.0.0.1:9/a\r\nX-Evil: 1", "ab\r\nhttp://127.0.0.1:9/"));

// The connection goes to the proxy, whose body comes back. The request line carries the whole
// absolute address instead of only the path.
TEST(FetchPageInet, ProxyReceivesAbsoluteFormRequest) {
    RawHttpServer proxy([](const std::string&) { return ok_reply("via proxy"); });
    PageRequest request;
    request.url = "http://127.0.0.1:9/cover.jpg";
    request.proxy = "127.0.0.1:" + std::to_string(proxy.port());
    PageResult result;
    EXPECT_EQ(fetch_page_inet(request, result), "via proxy");
    EXPECT_TRUE(proxy.last_request().starts_with("GET http://127.0.0.1:9/cover.jpg HTTP/1.1\r\n")) << proxy.last_request();
}

TEST(FetchPageInet, ChinesePathArrivesAsUtf8PercentEscapes) {
    RawHttpServer server([](const std::string&) { return ok_reply(); });
    // The literal is passed through ansi. The path's non-ASCII characters and its space arrive as
    // percent escapes of UTF-8 bytes, with the space as %20.
    fetch_page_inet(server.url(ansi("/封面 图.jpg")));
    EXPECT_TRUE(server.last_request().starts_with("GET /%E5%B0%81%E9%9D%A2%20%E5%9B%BE.jpg HTTP/1.1\r\n"))
        << server.last_request();
}

}  // namespace
}  // namespace melkora
