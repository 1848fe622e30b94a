// Requests under a runner that moves their blocking part to another thread, as the window's does:
// the results are the ones the calling thread would get, a stalled request is aborted at once
// when the program ends, even one still looking up its host, and once it has ended nothing is
// sent at all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/hung_lookup.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/web/case_name.h"
#include "web/page_request.h"
#include "web/request_runner.h"
#include "web/whole_get.h"

namespace melkora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RawHttpServer;
using test::RawReply;

// Runs the blocking part on a thread of its own. With a wait before the abort it gives the part
// that long, then marks the program ending and aborts it, as the window's close box does.
class ThreadRunner {
public:
    using Wait = std::function<void()>;

    explicit ThreadRunner(Wait before_abort = {}) : before_abort_(std::move(before_abort)) {
        set_request_runner([this](const BlockingPart& part, const AbortPart& abort) { return run(part, abort); });
    }
    ~ThreadRunner() {
        set_request_runner({});
        set_program_ending(false);
    }
    ThreadRunner(const ThreadRunner&) = delete;
    ThreadRunner& operator=(const ThreadRunner&) = delete;

    int runs() const { return runs_; }
    bool ran_elsewhere() const { return ran_elsewhere_; }
    Clock::time_point aborted_at() const { return aborted_at_; }

private:
    bool run(const BlockingPart& part, const AbortPart& abort) {
        ++runs_;
        std::atomic<bool> finished{false};
        const auto caller = std::this_thread::get_id();
        std::thread worker([&] {
            ran_elsewhere_ = std::this_thread::get_id() != caller;
            part();
            finished = true;
        });
        if (before_abort_) {
            before_abort_();
            aborted_at_ = Clock::now();
            set_program_ending(true);
            if (!finished) abort();
        }
        worker.join();
        return !before_abort_;
    }

    Wait before_abort_;
    int runs_ = 0;
    bool ran_elsewhere_ = false;
    Clock::time_point aborted_at_;
};

// The three ways the program asks for something; each returns whether it got an answer.
struct FetchKind {
    std::string name;
    std::function<bool(const std::string& url, const std::filesystem::path& folder)> fetch;
};

const FetchKind k_fetch_kinds[] = {
    {"page_text",
     [](const std::string& url, const std::filesystem::path&) {
         PageRequest request;
         request.url = url;
         PageResult result;
         const Text body = fetch_page(request, result);
         return body == "answer";
     }},
    {"page_bytes",
     [](const std::string& url, const std::filesystem::path&) {
         PageRequest request;
         request.url = url;
         PageResult result;
         return fetch_page_inet(request, result) == ByteArray("answer");
     }},
    {"whole_file",
     [](const std::string& url, const std::filesystem::path& folder) {
         const auto target = folder / "copy.mp3";
         return fetch_whole_to_file(url, target.string()) && test::read_bytes(target) == "answer";
     }},
};

class RequestRunnerTest : public testing::TestWithParam<FetchKind> {
protected:
    test::ScratchFolder folder_;
};

TEST_P(RequestRunnerTest, AnswerArrivesThroughTheWorkerThreadAsOnTheCaller) {
    RawHttpServer server([](const std::string&) { return RawReply{RawHttpServer::answer("200 OK", "answer")}; });
    const ThreadRunner runner;
    EXPECT_TRUE(GetParam().fetch(server.url("/song"), folder_.path()));
    EXPECT_EQ(runner.runs(), 1);
    EXPECT_TRUE(runner.ran_elsewhere());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_P(RequestRunnerTest, StalledRequestEndsAtOnceWhenTheProgramEnds) {
    RawHttpServer server([](const std::string&) { return RawReply{"", true}; });
    const ThreadRunner runner([] { std::this_thread::sleep_for(150ms); });
    const auto start = Clock::now();
    EXPECT_FALSE(GetParam().fetch(server.url("/song"), folder_.path()));
    // The silence limit is 30 s; the abort has to be what ended it.
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(folder_.entries().empty());
}

// The system's resolver may take far longer than the close box may wait; the transfer leaves the
// lookup behind.
TEST_P(RequestRunnerTest, RequestStillLookingUpItsHostEndsAtOnceWhenTheProgramEnds) {
    const int lookups = test::hung_lookups_begun();
    const ThreadRunner runner([lookups] { ASSERT_TRUE(test::wait_for_hung_lookup_after(lookups)); });
    EXPECT_FALSE(GetParam().fetch("http://" + test::hanging_host_port() + "/song", folder_.path()));
    EXPECT_LT(Clock::now() - runner.aborted_at(), 1s);
    EXPECT_TRUE(folder_.entries().empty());
}

// No address reaches a local file, neither given nor as a redirect: each fetch fails as it
// fails for an address it cannot use.
TEST_P(RequestRunnerTest, LocalFileIsNeverRead) {
    const std::string local = "file://" + (folder_.path() / "local.mp3").string();
    test::write_bytes(folder_.path() / "local.mp3", "answer");
    RawHttpServer server([local](const std::string&) {
        return RawReply{"HTTP/1.1 302 Found\r\nLocation: " + local + "\r\nContent-Length: 0\r\n\r\n"};
    });
    const ThreadRunner runner;
    for (const std::string& address : {local, server.url("/song")}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(GetParam().fetch(address, folder_.path()));
        EXPECT_EQ(folder_.entries(), std::set<std::string>{"local.mp3"});
    }
}

TEST_P(RequestRunnerTest, NothingIsSentOnceTheProgramIsEnding) {
    RawHttpServer server([](const std::string&) { return RawReply{RawHttpServer::answer("200 OK", "answer")}; });
    const ThreadRunner runner;
    set_program_ending(true);
    EXPECT_FALSE(GetParam().fetch(server.url("/song"), folder_.path()));
    EXPECT_EQ(runner.runs(), 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(folder_.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Fetches, RequestRunnerTest, testing::ValuesIn(k_fetch_kinds), test::CaseName{});

}  // namespace
}  // namespace melkora
