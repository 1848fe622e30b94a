// The whole-resource copy against real loopback servers, into real files of a scratch folder.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "extract/text.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/web/case_name.h"
#include "web/pending_events.h"
#include "web/whole_get.h"

namespace melkora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LoopbackServer;
using test::RawHttpServer;
using test::RawReply;

// The bytes placed at the target before a copy; every failure case must leave exactly these in the
// file, and a successful copy must replace them.
constexpr std::string_view k_older_copy = "an older copy of the song";

class WholeGetTest : public testing::Test {
protected:
    // Clears any hook a test installed, such as the window test's counter that captures a local by
    // reference, so later tests never call into it.
    void TearDown() override { set_pending_events_hook(nullptr); }

    // Entry names of the scratch folder: shows a leftover temporary file of any name.
    std::set<std::string> folder_entries() const { return scratch_.entries(); }

    // Checks the content and that the target is the folder's only entry, so a temporary file left
    // behind by a failed copy also fails the check.
    void expect_older_copy_alone(const fs::path& target) const {
        EXPECT_EQ(test::read_bytes(target), k_older_copy);
        EXPECT_EQ(folder_entries(), std::set<std::string>{target.filename().string()});
    }

    test::ScratchFolder scratch_;
    // Binds to the path held by scratch_, which is declared first and so already built when this
    // reference is made.
    const fs::path& folder_ = scratch_.path();
};

// --- Copies that succeed --------------------------------------------------------------------

struct CopyCase {
    std::string name;
    std::string address_path;  // code page 936, as every address of the program
    std::string file_name;     // UTF-8
    // When true the test writes k_older_copy at the target first, so the copy must overwrite an
    // existing file rather than only create one.
    bool older_copy_there = false;
};

class WholeGetCopies : public WholeGetTest, public testing::WithParamInterface<CopyCase> {
protected:
    // Registers all four routes and only then starts the server, so every route is in place before
    // the first request can arrive.
    void SetUp() override {
        WholeGetTest::SetUp();
        server_.http().Get("/song", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(test::song_like_bytes(), "audio/mpeg");
        });
        server_.http().Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
            // The provider is called with the running offset and writes at most 64 KiB from there;
            // for bytes of 150 KiB it would write 64, 64 and 22 KiB and signal done() on the third
            // call, when offset plus piece reaches the size.
            response.set_chunked_content_provider("audio/mpeg", [](std::size_t offset, httplib::DataSink& sink) {
                const std::size_t piece = std::min<std::size_t>(64 * 1024, test::song_like_bytes().size() - offset);
                sink.write(test::song_like_bytes().data() + offset, piece);
                if (offset + piece == test::song_like_bytes().size()) sink.done();
                return true;
            });
        });
        // A redirect that carries its own body; the RedirectBodyLeftOut case requires the file to
        // hold only the song, so this text must not reach it.
        server_.http().Get("/old", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("moved to /song", "text/plain");
            response.set_redirect("/song");
        });
        // The route is written as a plain literal, while its case gives the address through
        // ansi(), in the program's code page, and still expects the song.
        server_.http().Get("/歌曲", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(test::song_like_bytes(), "audio/mpeg");
        });
        server_.start();
    }

    LoopbackServer server_;
};

TEST_P(WholeGetCopies, FileHoldsExactlyTheServedBytes) {
    const CopyCase& row = GetParam();
    const fs::path target = folder_ / row.file_name;
    if (row.older_copy_there) test::write_bytes(target, k_older_copy);

    const WholeGetOutcome outcome = fetch_whole(server_.url(row.address_path), target.string());

    // Streams the numeric failure so a failing case shows which failure it reached.
    EXPECT_TRUE(outcome.ok()) << static_cast<int>(outcome.failure);
    EXPECT_EQ(outcome.http_status, 200);
    const std::string copied = test::read_bytes(target);
    // Sizes are compared first so a mismatch prints two numbers; the content check that follows
    // uses EXPECT_TRUE so a large byte string is never printed.
    EXPECT_EQ(copied.size(), test::song_like_bytes().size());
    EXPECT_TRUE(copied == test::song_like_bytes());
    // The folder holds only the target after success: no temporary file remains beside it.
    EXPECT_EQ(folder_entries(), std::set<std::string>{row.file_name});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeGetCopies,
    testing::Values(CopyCase{"IntoNewFile", "/song", "song.mp3"},
                    CopyCase{"ReplacingOlderCopy", "/song", "song.mp3", true},
                    CopyCase{"ChunkedBody", "/chunked", "song.mp3", true},
                    CopyCase{"RedirectBodyLeftOut", "/old", "song.mp3"},
                    CopyCase{"ChineseAddressAndFileName", ansi("/歌曲"), "晴天.mp3", true}),
    test::CaseName());

// --- Copies that fail -----------------------------------------------------------------------

// Lowers the largest file this process may write, so that writing the body fails as on a full
// disk; the signal that would end the process is ignored meanwhile.
class FileSizeLimit {
public:
    // Keeps the hard limit and lowers only the soft one; with SIGXFSZ ignored, a write past the
    // limit fails with an error instead of ending the process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        const rlimit lowered{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lowered);
        saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    // Puts back the saved limit and handler, so later tests write files of any size and get the
    // default signal behaviour.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*saved_handler_)(int) = nullptr;
};

// Every request gets the same raw bytes; the silence cases pass hold_open as true, so the
// connection stays up with nothing more sent.
RawHttpServer::Script replying(std::string bytes, bool hold_open = false) {
    return [bytes, hold_open](const std::string&) { return RawReply{bytes, hold_open}; };
}

// The failure cases send 5000 bytes after announcing 100000, so the copy always receives fewer
// bytes than the header promised.
std::string head_announcing(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

// The address is built later from the port, which is only known once the row's server is running.
std::function<std::string(int)> at_server(std::string scheme, std::string path) {
    return [scheme, path](int port) { return scheme + "://127.0.0.1:" + std::to_string(port) + path; };
}

struct FailureCase {
    std::string name;
    RawHttpServer::Script script;
    std::function<std::string(int port)> address = at_server("http", "/song");
    WholeGetFailure expected = WholeGetFailure::none;
    // False for rows that must fail before any request: the closed port, the two bad addresses and
    // the missing folder.
    bool reaches_server = true;
    bool folder_missing = false;
    std::optional<rlim_t> file_size_limit = std::nullopt;
};

class WholeGetFailures : public WholeGetTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(WholeGetFailures, LeaveTheTargetAsItWasAndNoTemporaryFile) {
    const FailureCase& row = GetParam();
    RawHttpServer server(row.script);
    // In the missing-folder case no older copy is written, so the scratch folder must stay
    // completely empty.
    const fs::path target = row.folder_missing ? folder_ / "missing" / "song.mp3" : folder_ / "song.mp3";
    if (!row.folder_missing) test::write_bytes(target, k_older_copy);
    WholeGetOptions options;
    // Both limits are cut to 1 s so the silence cases end quickly rather than waiting for the
    // defaults.
    options.connect_timeout_ms = 1000;
    options.silence_timeout_ms = 1000;

    // The lowered limit covers only the fetch; it is reset before the checks, so reading the
    // target and listing the folder run under the normal limit.
    std::optional<FileSizeLimit> limit;
    if (row.file_size_limit) limit.emplace(*row.file_size_limit);
    const WholeGetOutcome outcome = fetch_whole(row.address(server.port()), target.string(), options);
    limit.reset();

    EXPECT_EQ(outcome.failure, row.expected);
    // A request must reach the server exactly when the row says it should.
    EXPECT_EQ(server.requests().empty(), !row.reaches_server);
    if (row.folder_missing) {
        EXPECT_TRUE(folder_entries().empty());
    } else {
        expect_older_copy_alone(target);
    }
}

// TargetFolderMissing expects part_file with no request, so the temporary file has to fail before
// any connection; DiskFull relies on song_like_bytes exceeding its 64 KiB limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeGetFailures,
    testing::Values(
        FailureCase{.name = "NotFound",
                    .script = replying(RawHttpServer::answer("404 Not Found", "no such song")),
                    .expected = WholeGetFailure::http_status},
        FailureCase{.name = "FinalRedirectWithoutLocation",
                    .script = replying(RawHttpServer::answer("302 Found", "look elsewhere")),
                    .expected = WholeGetFailure::http_status},
        FailureCase{.name = "ConnectionRefused",
                    .script = replying(RawHttpServer::answer("200 OK", "unused")),
                    .address = [](int) { return "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/song"; },
                    .expected = WholeGetFailure::transport,
                    .reaches_server = false},
        FailureCase{.name = "BodyCutShort",
                    .script = replying(head_announcing(100000) + std::string(5000, '\0')),
                    .expected = WholeGetFailure::cut_short},
        FailureCase{.name = "HeaderBlockCutShort",
                    .script = replying("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n"),
                    .expected = WholeGetFailure::cut_short},
        FailureCase{.name = "SilentBeforeAnswering",
                    .script = replying("", true),
                    .expected = WholeGetFailure::silence},
        FailureCase{.name = "SilentInsideTheBody",
                    .script = replying(head_announcing(100000) + std::string(5000, 'b'), true),
                    .expected = WholeGetFailure::silence},
        FailureCase{.name = "UnsupportedScheme",
                    .script = replying(RawHttpServer::answer("200 OK", "unused")),
                    .address = at_server("ftp", "/song"),
                    .expected = WholeGetFailure::bad_address,
                    .reaches_server = false},
        FailureCase{.name = "MalformedAddress",
                    .script = replying(RawHttpServer::answer("200 OK", "unused")),
                    .address = [](int port) { return "http://[127.0.0.1:" + std::to_string(port) + "/song"; },
                    .expected = WholeGetFailure::bad_address,
                    .reaches_server = false},
        FailureCase{.name = "TargetFolderMissing",
                    .script = replying(RawHttpServer::answer("200 OK", "unused")),
                    .expected = WholeGetFailure::part_file,
                    .reaches_server = false,
                    .folder_missing = true},
        FailureCase{.name = "DiskFull",
                    .script = replying(RawHttpServer::answer("200 OK", test::song_like_bytes())),
                    .expected = WholeGetFailure::write,
                    .file_size_limit = 64 * 1024}),
    test::CaseName());

// --- The window while it runs ---------------------------------------------------------------

std::chrono::microseconds cpu_time_used() {
    // Sums user and system CPU time of the whole process, server threads included; a timeval of 1
    // s and 250000 µs gives 1250000 µs.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto to_micro = [](const timeval& time) { return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec); };
    return to_micro(usage.ru_utime) + to_micro(usage.ru_stime);
}

// The server takes 300 ms to answer; at least 10 hook calls means pending events are handled again
// and again during that wait, and CPU below a third of wall time shows the wait sleeps between
// rounds.
TEST_F(WholeGetTest, WindowGetsItsEventsWhileTheServerIsSlowAndTheWaitStaysIdle) {
    LoopbackServer server;
    server.http().Get("/song", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(300ms);  // a slow server, not a wait of the test
        response.set_content("late", "audio/mpeg");
    });
    server.start();
    int event_rounds = 0;
    set_pending_events_hook([&event_rounds] { ++event_rounds; });
    const fs::path target = folder_ / "song.mp3";

    const auto wall_start = Clock::now();
    const auto cpu_start = cpu_time_used();
    EXPECT_TRUE(fetch_whole_to_file(server.url("/song"), target.string()));
    const auto cpu = cpu_time_used() - cpu_start;
    const auto wall = Clock::now() - wall_start;

    EXPECT_EQ(test::read_bytes(target), "late");
    EXPECT_GE(event_rounds, 10);
    EXPECT_LT(cpu, wall / 3) << "the wait spins instead of sleeping";
}

// The server announces 100000 bytes, sends 5000 and then goes silent without closing, so only the
// cancel check, true after 200 ms, ends the transfer; it must end within 1500 ms and leave the
// older copy alone.
TEST_F(WholeGetTest, CancellingStopsAHeldOpenTransferPromptly) {
    RawHttpServer server(replying(head_announcing(100000) + std::string(5000, 'b'), true));
    const fs::path target = folder_ / "song.mp3";
    test::write_bytes(target, k_older_copy);
    const auto start = Clock::now();
    WholeGetOptions options;
    options.cancelled = [start] { return Clock::now() - start >= 200ms; };

    const WholeGetOutcome outcome = fetch_whole(server.url("/song"), target.string(), options);

    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_EQ(outcome.failure, WholeGetFailure::cancelled);
    expect_older_copy_alone(target);
}

}  // namespace
}  // namespace melkora
