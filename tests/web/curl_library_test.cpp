// A machine without libcurl: the program still runs, says once on stderr which library is
// missing, and every request fails through its usual failure, quietly and without sending.
// The process opens a library that does not exist before any request, so libcurl is never
// loaded in it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/loopback_server.h"
#include "tests/support/scratch_folder.h"
#include "web/curl_library.h"
#include "web/page_request.h"
#include "web/whole_get.h"

namespace melkora {
namespace {

using test::RawHttpServer;
using test::RawReply;

constexpr const char* k_missing_library = "libmelkora-no-such-curl.so.4";

class WithoutCurl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::internal::CaptureStderr();
        loaded_ = web_detail::load_curl_library(k_missing_library);
        load_message_ = testing::internal::GetCapturedStderr();
    }

    void SetUp() override { testing::internal::CaptureStderr(); }
    // What the test wrote to stderr beyond the load's line: nothing, the failures are quiet.
    void TearDown() override { EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); }

    RawHttpServer server_{[](const std::string&) { return RawReply{RawHttpServer::answer("200 OK", "hello"), false}; }};
    static inline bool loaded_ = true;
    static inline std::string load_message_;
};

TEST_F(WithoutCurl, LoadingSaysInOneLineWhichLibraryIsMissingAndLaterCallsStayFailed) {
    EXPECT_FALSE(loaded_);
    EXPECT_TRUE(load_message_.starts_with(std::string("melkora: cannot load ") + k_missing_library)) << load_message_;
    EXPECT_NE(load_message_.find("No such file"), std::string::npos) << load_message_;  // dlerror's reason
    EXPECT_EQ(load_message_.find('\n'), load_message_.size() - 1) << load_message_;
    // The first call decided: the real library is not tried afterwards.
    EXPECT_FALSE(web_detail::load_curl_library());
}

TEST_F(WithoutCurl, PageFetchesFailWithTheirUsualTextsAndSendNothing) {
    PageRequest request;
    request.url = server_.url("/page");
    PageResult result;
    EXPECT_EQ(fetch_page(request, result), "");
    EXPECT_EQ(result.status_text, failure_text(FetchFailure::platform_unavailable));

    PageRequest inet_request;
    inet_request.url = server_.url("/page");
    PageResult inet_result;
    EXPECT_EQ(fetch_page_inet(inet_request, inet_result), "");
    EXPECT_EQ(inet_result.response_headers, "");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(WithoutCurl, WholeGetFailsAtSetupAndLeavesNoFile) {
    const test::ScratchFolder scratch;
    const WholeGetOutcome outcome = fetch_whole(server_.url("/song.mp3"), (scratch.path() / "song.mp3").string());
    EXPECT_EQ(outcome.failure, WholeGetFailure::setup);
    EXPECT_EQ(scratch.entries(), std::set<std::string>{});
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace melkora
