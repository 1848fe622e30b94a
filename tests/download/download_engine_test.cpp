// The download engine against real loopback servers, into real files of a scratch folder. Every
// wait has a deadline; the servers that answer slowly do so on their own threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/download_engine.h"
#include "download/transfer_retries.h"
#include "extract/text.h"
#include "tests/support/hung_lookup.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/web/case_name.h"

namespace melkora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LoopbackServer;
using test::RawHttpServer;
using test::RawReply;

// Contents of a file already at the target; the tests check whether it survives or is replaced.
constexpr std::string_view k_older_copy = "an older copy of the song";
// Piece size of the slow server, 256 KiB. With a body of 2 MiB + 123 bytes that makes 9 pieces,
// the last one of 123 bytes.
constexpr std::size_t k_piece = 256 * 1024;
// Set in SetUp, and also the divisor in the pacing check of the normal test.
constexpr long k_progress_interval_ms = 10;
// Pauses before the retries, short enough that a table of failing tasks runs quickly.
constexpr long k_short_pause_ms = 20;

// One notice as the log saw it, together with the engine's readings taken inside the handler.
struct Notice {
    int kind = 0;
    std::int64_t value = 0;
    std::int64_t done = 0;   // done_length() when the notice came
    std::int64_t speed = 0;  // speed() read at a progress notice
    // When the handler ran; used for the pause and pacing checks.
    Clock::time_point at;
};

// Mirrors which notices end a task. target_exists ends it only when answered 1, which keeps the
// file; answered 0, the download goes on and ends with end or failure.
bool ends_task(int kind, int answer) {
    return kind == k_notice_end || kind == k_notice_failure || (kind == k_notice_target_exists && answer == 1);
}

// Records the notices of the tasks it hands its handler to, and lets a test wait for the end.
class NoticeLog {
public:
    // `answer` gives the handler's result per kind; `during` runs inside the handler.
    NoticeLog(DownloadEngine& engine, std::function<int(int kind)> answer = {}) : engine_(engine), answer_(answer) {}

    // Called before the log's mutex is taken, so it may call back into the engine, as the
    // second-task test does with add_task.
    std::function<void(int kind)> during;

    DownloadNoticeHandler handler() {
        // The index and the remaining arguments are ignored.
        return [this](int kind, int, std::int64_t value, int, int) { return take(kind, value); };
    }

    // False when the limit passes without an ending notice.
    bool wait_for_end(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return ended_; });
    }

    // Returns once any notice of this kind has been recorded, including one that came before the
    // call.
    bool wait_for(int kind, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this, kind] {
            return std::any_of(notices_.begin(), notices_.end(), [kind](const Notice& n) { return n.kind == kind; });
        });
    }

    // Returns a copy, so callers can read it without holding the lock.
    std::vector<Notice> notices() const {
        const std::lock_guard lock(mutex_);
        return notices_;
    }

    std::vector<int> kinds() const {
        std::vector<int> kinds;
        for (const Notice& notice : notices()) kinds.push_back(notice.kind);
        return kinds;
    }

private:
    // done_length and speed are read inside the handler, so they show the engine's state at this
    // very notice.
    int take(int kind, std::int64_t value) {
        Notice notice{kind, value, engine_.done_length(), 0, Clock::now()};
        if (kind == k_notice_progress) notice.speed = engine_.speed();
        // Without an answer function every kind gets 0.
        const int answer = answer_ ? answer_(kind) : 0;
        if (during) during(kind);
        const std::lock_guard lock(mutex_);
        notices_.push_back(notice);
        // Once set, ended_ stays true.
        ended_ = ended_ || ends_task(kind, answer);
        changed_.notify_all();
        return answer;
    }

    DownloadEngine& engine_;
    std::function<int(int)> answer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notice> notices_;
    bool ended_ = false;
};

// Fixture with a fresh temporary folder and an engine tuned for short tests; TearDown stops the
// engine before removing the folder.
class DownloadEngineTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters with a unique suffix and creates the folder, so
        // each test has its own.
        std::string pattern = testing::TempDir() + "download_engine_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // Progress every 10 ms, a 300 ms silence timeout that ends the silent failure cases, and
        // 20 ms pauses before each retry so the failure table runs quickly.
        engine_.set_progress_interval_ms(k_progress_interval_ms);
        engine_.set_silence_timeout_ms(300);
        engine_.set_retry_pauses_ms(k_short_pause_ms, k_short_pause_ms);
    }
    void TearDown() override {
        // The engine is stopped before its folder is removed, so nothing is still written there.
        engine_.destroy();
        fs::remove_all(folder_);
    }

    TaskParams task(const std::string& address, const fs::path& file, NoticeLog* log) const {
        TaskParams params;
        params.direction = k_direction_download;
        params.source_address = address;
        params.local_file = utf8_to_ansi(file.string());
        // A 2 s connect timeout; the hung-lookup test raises it.
        params.connect_timeout_ms = 2000;
        // Without a log the task has no handler, which is what the existing-file test needs for
        // "nobody asked".
        if (log) params.notice_handler = log->handler();
        return params;
    }

    // Entry names of the scratch folder: shows a leftover temporary file of any name.
    std::set<std::string> folder_entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
        return names;
    }

    // Returns once the worker has finished with every earlier task: it starts a task after that
    // only. Notices a finished task still sent would be in its log by then. A task without a
    // handler says nothing about its end, so the probe is offered until the engine takes it.
    void settle() {
        NoticeLog probe(engine_);
        TaskParams params;
        params.direction = 0;  // fails at once
        params.notice_handler = probe.handler();
        const auto deadline = Clock::now() + 10s;
        // add_task refuses while the engine holds a task, so the probe is offered again each
        // millisecond, for at most 10 seconds.
        while (!engine_.add_task(params)) {
            ASSERT_LT(Clock::now(), deadline) << "the engine still holds a task";
            std::this_thread::sleep_for(1ms);
        }
        // The probe's own failure notice shows the worker took it, so every earlier task is
        // finished.
        ASSERT_TRUE(probe.wait_for_end());
    }

    fs::path folder_;
    DownloadEngine engine_;
};

// A slow server: the song in pieces with a pause after each, so that the transfer outlasts
// several progress intervals.
void serve_song_slowly(LoopbackServer& server) {
    // Returns the number of bytes written. At offset 2 MiB only 123 remain, so that is the last
    // piece.
    const auto piece_after_pause = [](std::size_t offset, httplib::DataSink& sink) {
        std::this_thread::sleep_for(15ms);  // the server's pace, not a wait of the test
        const std::size_t length = std::min(k_piece, test::song_like_bytes().size() - offset);
        sink.write(test::song_like_bytes().data() + offset, length);
        return length;
    };
    server.http().Get("/song", [piece_after_pause](const httplib::Request&, httplib::Response& response) {
        // With a known length, httplib calls the provider again from the offset plus what was
        // written until the whole body is sent, so no done() is needed here.
        response.set_content_provider(test::song_like_bytes().size(), "audio/mpeg",
                                      [piece_after_pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          piece_after_pause(offset, sink);
                                          return true;
                                      });
    });
    server.http().Get("/chunked", [piece_after_pause](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("audio/mpeg", [piece_after_pause](std::size_t offset, httplib::DataSink& sink) {
            // A chunked body announces no length, so done() is called once the last piece reaches
            // the end of the body.
            if (offset + piece_after_pause(offset, sink) == test::song_like_bytes().size()) sink.done();
            return true;
        });
    });
    // Redirects to /song. AfterARedirect expects the same total as /song, so the task follows it.
    server.http().Get("/old", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("moved to /song", "text/plain");
        response.set_redirect("/song");
    });
}

// --- A task that succeeds -------------------------------------------------------------------

struct NormalCase {
    std::string name;
    std::string address_path;
    // Value of the total-size notice: the announced length, or 0 for the chunked body.
    std::int64_t announced_total;
};

class DownloadEngineNormal : public DownloadEngineTest, public testing::WithParamInterface<NormalCase> {};

TEST_P(DownloadEngineNormal, SendsStartTotalDataProgressAndEndAroundTheExactBytes) {
    const NormalCase& row = GetParam();
    LoopbackServer server;
    serve_song_slowly(server);
    server.start();
    NoticeLog log(engine_);
    const fs::path target = folder_ / "晴天.mp3";

    ASSERT_TRUE(engine_.add_task(task(server.url(row.address_path), target, &log)));
    ASSERT_TRUE(log.wait_for_end());
    // settle waits until every notice of this task is in the log before the log is read.
    settle();

    const std::vector<Notice> notices = log.notices();
    const std::vector<int> kinds = log.kinds();
    const auto size = static_cast<std::int64_t>(test::song_like_bytes().size());
    // The minimum is start, total size, data, two periodic progress notices and end.
    ASSERT_GE(kinds.size(), 6U);
    EXPECT_EQ(std::vector<int>(kinds.begin(), kinds.begin() + 3),
              (std::vector<int>{k_notice_start, k_notice_total_size, k_notice_data}));
    // Everything between data and end is progress.
    EXPECT_TRUE(std::all_of(kinds.begin() + 3, kinds.end() - 1, [](int kind) { return kind == k_notice_progress; }));
    EXPECT_EQ(kinds.back(), k_notice_end);
    EXPECT_EQ(notices[1].value, row.announced_total);

    // The last progress notice comes once all of the body is in; the readings of speed add up
    // to the body, each counting only the bytes since the one before.
    const Notice& last_progress = notices[notices.size() - 2];
    EXPECT_EQ(last_progress.done, size);
    std::int64_t read_in_total = 0;
    for (const Notice& notice : notices) read_in_total += notice.speed;
    EXPECT_EQ(read_in_total, size);
    EXPECT_EQ(notices.back().done, size);

    // Paced, not one per piece written: the periodic notices fit the time the body took.
    const auto periodic = static_cast<long>(kinds.size()) - 5;
    const auto body_ms = std::chrono::duration_cast<std::chrono::milliseconds>(last_progress.at - notices[2].at);
    EXPECT_GE(periodic, 2);
    // At most one per interval. A body of about 135 ms (9 pieces after 15 ms each) allows up to
    // 135 / 10 + 1 = 14.
    EXPECT_LE(periodic, body_ms.count() / k_progress_interval_ms + 1);

    // Compared inside EXPECT_TRUE, so a mismatch does not print both bodies of over 2 MiB.
    EXPECT_TRUE(test::read_bytes(target) == test::song_like_bytes());
    // Only the target is left: no part file of any name.
    EXPECT_EQ(folder_entries(), std::set<std::string>{"晴天.mp3"});
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadEngineNormal,
                         testing::Values(NormalCase{"AnnouncedLength", "/song", 2 * 1024 * 1024 + 123},
                                         NormalCase{"ChunkedBodyTotalUnknown", "/chunked", 0},
                                         NormalCase{"AfterARedirect", "/old", 2 * 1024 * 1024 + 123}),
                         test::CaseName());

// --- Tasks that fail ------------------------------------------------------------------------

RawHttpServer::Script replying(std::string bytes, bool hold_open = false) {
    // Gives the same reply to every request. hold_open keeps the connection open after the bytes
    // are sent.
    return [bytes, hold_open](const std::string&) { return RawReply{bytes, hold_open}; };
}

std::string head_announcing(std::size_t length) {
    // Announces a length; the rows then send fewer bytes after it, so the body is cut short.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

std::function<std::string(int)> at_server(std::string scheme) {
    // Address of the raw server under the given scheme, e.g. ftp for NotAnHttpAddress.
    return [scheme](int port) { return scheme + "://127.0.0.1:" + std::to_string(port) + "/song"; };
}

// The defaults are an http address, an existing folder, the download direction and a final
// failure; each row sets only what differs.
struct FailureCase {
    std::string name;
    std::string reply;
    bool hold_open = false;
    std::function<std::string(int port)> address = at_server("http");
    bool folder_missing = false;
    int direction = k_direction_download;
    DownloadFailure reason = DownloadFailure::final;  // the failure notice's value
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// Values of the notices of one kind, in order; used for the retry counters 1, 2.
std::vector<std::int64_t> values_of(const std::vector<Notice>& notices, int kind) {
    std::vector<std::int64_t> values;
    for (const Notice& notice : notices) {
        if (notice.kind == kind) values.push_back(notice.value);
    }
    return values;
}

class DownloadEngineFailures : public DownloadEngineTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadEngineFailures, EndWithFailureAndLeaveNoFile) {
    const FailureCase& row = GetParam();
    RawHttpServer server(replying(row.reply, row.hold_open));
    // The missing subfolder is never created, so the file cannot be made there.
    const fs::path target = row.folder_missing ? folder_ / "missing" / "song.mp3" : folder_ / "song.mp3";
    NoticeLog log(engine_);
    TaskParams params = task(row.address(server.port()), target, &log);
    // Changes the direction only for NotADownloadTask.
    params.direction = row.direction;

    ASSERT_TRUE(engine_.add_task(params));
    ASSERT_TRUE(log.wait_for_end());
    settle();

    const std::vector<int> kinds = log.kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), k_notice_start);
    EXPECT_EQ(kinds.back(), k_notice_failure);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), k_notice_failure), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), k_notice_end), 0);
    // Neither a part file nor the target is left after a failure.
    EXPECT_TRUE(folder_entries().empty());
    // A passing failure is asked again twice before it is reported; no other failure is.
    const std::vector<Notice> notices = log.notices();
    EXPECT_EQ(notices.back().value, static_cast<std::int64_t>(row.reason));
    const std::vector<std::int64_t> retries =
        row.reason == DownloadFailure::transient ? std::vector<std::int64_t>{1, 2} : std::vector<std::int64_t>{};
    EXPECT_EQ(values_of(notices, k_notice_retry), retries);
}

// Refusals of the address (404, 401, 403, 410, or a 200 whose body is a page, JSON or empty) are
// address_refused. 5xx, 429, and cut or silent connections are transient. The other rows keep the
// default final.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadEngineFailures,
    testing::Values(
        FailureCase{.name = "NotFound",
                    .reply = RawHttpServer::answer("404 Not Found", "no such song"),
                    .reason = DownloadFailure::address_refused},
        FailureCase{.name = "Unauthorized",
                    .reply = RawHttpServer::answer("401 Unauthorized", "sign in"),
                    .reason = DownloadFailure::address_refused},
        FailureCase{.name = "Forbidden",
                    .reply = RawHttpServer::answer("403 Forbidden", "signature expired"),
                    .reason = DownloadFailure::address_refused},
        FailureCase{.name = "Gone", .reply = RawHttpServer::answer("410 Gone", "gone"), .reason = DownloadFailure::address_refused},
        FailureCase{.name = "BadRequest", .reply = RawHttpServer::answer("400 Bad Request", "no")},
        FailureCase{.name = "ServerError",
                    .reply = RawHttpServer::answer("500 Internal Server Error", "oops"),
                    .reason = DownloadFailure::transient},
        FailureCase{.name = "TooManyRequests",
                    .reply = RawHttpServer::answer("429 Too Many Requests", "slow down"),
                    .reason = DownloadFailure::transient},
        FailureCase{.name = "FinalRedirectWithoutLocation", .reply = RawHttpServer::answer("302 Found", "elsewhere")},
        FailureCase{.name = "BodyCutShort",
                    .reply = head_announcing(100000) + std::string(5000, '\0'),
                    .reason = DownloadFailure::transient},
        FailureCase{.name = "HeaderBlockCutShort",
                    .reply = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n",
                    .reason = DownloadFailure::transient},
        FailureCase{.name = "ClosedWithoutAnswer", .reply = "", .reason = DownloadFailure::transient},
        FailureCase{.name = "SilentInsideTheBody",
                    .reply = head_announcing(100000) + std::string(5000, 'b'),
                    .hold_open = true,
                    .reason = DownloadFailure::transient},
        FailureCase{.name = "SilentBeforeAnswering", .reply = "", .hold_open = true, .reason = DownloadFailure::transient},
        FailureCase{.name = "ConnectionRefused",
                    .reply = "",
                    .address = [](int) { return "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/song"; },
                    .reason = DownloadFailure::transient},
        FailureCase{.name = "TargetFolderMissing",
                    .reply = RawHttpServer::answer("200 OK", "unused"),
                    .folder_missing = true},
        FailureCase{.name = "NotAnHttpAddress", .reply = "", .address = at_server("ftp")},
        FailureCase{.name = "LocalFileAddress", .reply = "", .address = [](int) { return std::string("file:///etc/passwd"); }},
        FailureCase{.name = "RedirectToALocalFile",
                    .reply = "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n"},
        FailureCase{.name = "NotADownloadTask",
                    .reply = RawHttpServer::answer("200 OK", "unused"),
                    .direction = 1},
        // What the service answers for an expired address: a page, yet 200.
        FailureCase{.name = "PageInsteadOfAudio",
                    .reply = RawHttpServer::answer("200 OK", "<html><body>Server busy</body></html>",
                                                   "Content-Type: text/html\r\n"),
                    .reason = DownloadFailure::address_refused},
        FailureCase{.name = "JsonInsteadOfAudio",
                    .reply = RawHttpServer::answer("200 OK", R"({"status":0,"error":"busy"})"),
                    .reason = DownloadFailure::address_refused},
        FailureCase{.name = "EmptyBody", .reply = RawHttpServer::answer("200 OK", ""), .reason = DownloadFailure::address_refused}),
    test::CaseName());

// --- Asking again ---------------------------------------------------------------------------

const std::string k_song = std::string(test::k_mpeg_frame_header) + std::string(20000, 's');

// Answers the first requests with the given replies, every later one with the song, and notes
// when each request came.
class ScriptedServer {
public:
    // The raw server calls next for each request from its own threads, hence the lock inside next.
    explicit ScriptedServer(std::vector<std::string> first_replies)
        : replies_(std::move(first_replies)), server_([this](const std::string&) { return next(); }) {}

    std::string url() const { return server_.url("/song"); }
    std::vector<Clock::time_point> request_times() const {
        const std::lock_guard lock(mutex_);
        return times_;
    }

private:
    RawReply next() {
        const std::lock_guard lock(mutex_);
        // Requests are numbered from 0. With one first reply, request 0 gets that reply and
        // request 1 gets the song.
        const std::size_t number = times_.size();
        times_.push_back(Clock::now());
        return RawReply{number < replies_.size() ? replies_[number] : RawHttpServer::answer("200 OK", k_song)};
    }

    mutable std::mutex mutex_;
    std::vector<std::string> replies_;
    // Its size is also the number of requests so far.
    std::vector<Clock::time_point> times_;
    RawHttpServer server_;  // last: stopped before what its script uses goes
};

struct PassingCase {
    std::string name;
    // What the first request gets; every later request gets the song.
    std::string first_reply;
};

void PrintTo(const PassingCase& c, std::ostream* out) { *out << c.name; }

class DownloadEngineRetries : public DownloadEngineTest, public testing::WithParamInterface<PassingCase> {};

TEST_P(DownloadEngineRetries, PassingFailureLandsOnTheSecondAttemptAfterThePause) {
    constexpr long k_pause_ms = 150;
    // 150 ms before the first retry. The second pause is a minute, longer than every wait here, so
    // the case passes only if one retry is enough.
    engine_.set_retry_pauses_ms(k_pause_ms, 60'000);
    ScriptedServer server({GetParam().first_reply});
    NoticeLog log(engine_);
    const fs::path target = folder_ / "song.mp3";

    ASSERT_TRUE(engine_.add_task(task(server.url(), target, &log)));
    ASSERT_TRUE(log.wait_for_end());
    settle();

    // The first attempt says what it got as far as it got; the second starts from the first byte.
    const std::vector<Notice> notices = log.notices();
    const std::vector<int> kinds = log.kinds();
    const auto retry = std::find(kinds.begin(), kinds.end(), k_notice_retry);
    ASSERT_NE(retry, kinds.end());
    // Index of the first retry notice, used to read the notices after it.
    const auto retry_index = static_cast<std::size_t>(retry - kinds.begin());
    EXPECT_EQ(kinds.front(), k_notice_start);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), k_notice_start), 1);
    EXPECT_EQ(values_of(notices, k_notice_retry), std::vector<std::int64_t>{1});
    // Nothing ends the task before the retry.
    EXPECT_EQ(std::count(kinds.begin(), retry, k_notice_end) + std::count(kinds.begin(), retry, k_notice_failure), 0);
    ASSERT_GE(kinds.size(), retry_index + 4);
    // The second attempt announces its total and data again; start is not repeated.
    EXPECT_EQ(std::vector<int>(retry + 1, retry + 3), (std::vector<int>{k_notice_total_size, k_notice_data}));
    // The total is k_song's full size, so the second attempt fetches the whole song from its first
    // byte.
    EXPECT_EQ(notices[retry_index + 1].value, static_cast<std::int64_t>(k_song.size()));
    EXPECT_EQ(kinds.back(), k_notice_end);
    EXPECT_EQ(notices.back().done, static_cast<std::int64_t>(k_song.size()));

    const std::vector<Clock::time_point> requests = server.request_times();
    ASSERT_EQ(requests.size(), 2U);
    // The second request comes at least the pause after the retry notice.
    EXPECT_GE(requests[1] - notices[retry_index].at, std::chrono::milliseconds(k_pause_ms));
    EXPECT_EQ(test::read_bytes(target), k_song);
    EXPECT_EQ(folder_entries(), std::set<std::string>{"song.mp3"});
}

// BodyCutShort announces 100000 bytes but sends only the frame header and three more.
// ClosedWithoutAnswer closes without a byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadEngineRetries,
    testing::Values(PassingCase{"ServiceUnavailable", RawHttpServer::answer("503 Service Unavailable", "busy")},
                    PassingCase{"TooManyRequests", RawHttpServer::answer("429 Too Many Requests", "slow down")},
                    PassingCase{"BadGateway", RawHttpServer::answer("502 Bad Gateway", "upstream")},
                    PassingCase{"BodyCutShort", head_announcing(100000) + std::string(test::k_mpeg_frame_header) + "cut"},
                    PassingCase{"ClosedWithoutAnswer", ""}),
    test::CaseName());

TEST_F(DownloadEngineTest, ServerThatStaysBusyIsAskedThreeTimesWithTheSecondPauseLonger) {
    constexpr auto k_first = 150ms;
    constexpr auto k_second = 450ms;
    // 150 ms before the first retry, 450 ms before the second.
    engine_.set_retry_pauses_ms(k_first.count(), k_second.count());
    const std::string busy = RawHttpServer::answer("503 Service Unavailable", "busy");
    // Four busy replies, though only three requests are expected: a fourth attempt would fail as
    // well, not succeed.
    ScriptedServer server({busy, busy, busy, busy});
    NoticeLog log(engine_);

    ASSERT_TRUE(engine_.add_task(task(server.url(), folder_ / "song.mp3", &log)));
    ASSERT_TRUE(log.wait_for_end());
    settle();

    const std::vector<Notice> notices = log.notices();
    // Start, two retries, then the failure: three attempts in all.
    EXPECT_EQ(log.kinds(), (std::vector<int>{k_notice_start, k_notice_retry, k_notice_retry, k_notice_failure}));
    EXPECT_EQ(values_of(notices, k_notice_retry), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(notices.back().value, static_cast<std::int64_t>(DownloadFailure::transient));
    const std::vector<Clock::time_point> requests = server.request_times();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_GE(requests[1] - requests[0], k_first);
    // The upper bounds of one second keep each pause close to its setting.
    EXPECT_LT(requests[1] - requests[0], k_first + 1s);
    EXPECT_GE(requests[2] - requests[1], k_second);
    EXPECT_LT(requests[2] - requests[1], k_second + 1s);
    EXPECT_TRUE(folder_entries().empty());
}

// Unless a test shortens them, the pauses are about a second and three.
TEST(DownloadRetryPauses, GrowFromOneSecondToThree) {
    EXPECT_EQ(retry_pause(1), 1s);
    EXPECT_EQ(retry_pause(2), 3s);
}

TEST_F(DownloadEngineTest, DestroyEndsThePauseBeforeARetryAtOnceAndSilently) {
    // Pauses of a minute: the test passes only if destroy cuts the pause short.
    engine_.set_retry_pauses_ms(60'000, 60'000);
    ScriptedServer server({RawHttpServer::answer("503 Service Unavailable", "busy")});
    NoticeLog log(engine_);
    ASSERT_TRUE(engine_.add_task(task(server.url(), folder_ / "song.mp3", &log)));
    // The first attempt has failed and the pause has begun.
    ASSERT_TRUE(log.wait_for(k_notice_retry));

    const auto start = Clock::now();
    engine_.destroy();
    // Within 100 ms, far below the minute of the pause.
    EXPECT_LT(Clock::now() - start, 100ms);
    // The stop sends no failure notice.
    EXPECT_EQ(log.kinds(), (std::vector<int>{k_notice_start, k_notice_retry}));
    // The retry was never sent.
    EXPECT_EQ(server.request_times().size(), 1U);
    EXPECT_TRUE(folder_entries().empty());
}

// --- A file already under the target's name -------------------------------------------------

struct ExistingCase {
    std::string name;
    std::optional<int> answer;  // nullopt: the task has no handler
    // Whether the downloaded song replaces the older copy.
    bool replaced;
};

class DownloadEngineExisting : public DownloadEngineTest, public testing::WithParamInterface<ExistingCase> {};

TEST_P(DownloadEngineExisting, AsksBeforeReplacingAndKeepsTheFileWhenToldTo) {
    const ExistingCase& row = GetParam();
    LoopbackServer server;
    serve_song_slowly(server);
    server.start();
    const fs::path target = folder_ / "song.mp3";
    test::write_bytes(target, k_older_copy);
    // The row's answer applies only to target_exists; every other notice gets 0.
    NoticeLog log(engine_, [&row](int kind) { return kind == k_notice_target_exists ? row.answer.value_or(0) : 0; });

    // In the nullopt row the log gets no notices, so only settle can tell that the task is over.
    ASSERT_TRUE(engine_.add_task(task(server.url("/song"), target, row.answer ? &log : nullptr)));
    if (row.answer) {
        ASSERT_TRUE(log.wait_for_end());
    }
    settle();

    if (row.replaced) {
        const std::vector<int> kinds = log.kinds();
        EXPECT_EQ(std::vector<int>(kinds.begin(), kinds.begin() + 3),
                  (std::vector<int>{k_notice_start, k_notice_target_exists, k_notice_total_size}));
        EXPECT_EQ(kinds.back(), k_notice_end);
        EXPECT_TRUE(test::read_bytes(target) == test::song_like_bytes());
    } else {
        EXPECT_EQ(log.kinds(), (row.answer ? std::vector<int>{k_notice_start, k_notice_target_exists} : std::vector<int>{}));
        EXPECT_EQ(test::read_bytes(target), k_older_copy);
        // Keeping the file ends the task before any request reaches the server.
        EXPECT_TRUE(server.requests().empty());
    }
    // Either way no part file is left.
    EXPECT_EQ(folder_entries(), std::set<std::string>{"song.mp3"});
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadEngineExisting,
                         testing::Values(ExistingCase{"KeptWhenTheHandlerSaysOne", 1, false},
                                         ExistingCase{"ReplacedWhenTheHandlerSaysZero", 0, true},
                                         ExistingCase{"KeptWhenNobodyWasAsked", std::nullopt, false}),
                         test::CaseName());

// --- Stopping and the next task -------------------------------------------------------------

TEST_F(DownloadEngineTest, DestroyStopsAHeldOpenTransferPromptlyAndSilently) {
    // Announces 10,000,000 bytes, sends 50,000 of them and keeps the connection open.
    RawHttpServer server(replying(head_announcing(10'000'000) + std::string(50'000, 'b'), true));
    // Nothing else wakes the worker meanwhile: the stop itself has to.
    engine_.set_silence_timeout_ms(60'000);
    engine_.set_progress_interval_ms(60'000);
    NoticeLog log(engine_);
    ASSERT_TRUE(engine_.add_task(task(server.url("/song"), folder_ / "song.mp3", &log)));
    // Once all that was sent is in, the worker waits for more.
    const auto deadline = Clock::now() + 10s;
    // Polled each millisecond, for at most 10 seconds, until done_length shows all 50,000 bytes.
    while (engine_.done_length() < 50'000) {
        ASSERT_LT(Clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
    }

    const auto start = Clock::now();
    engine_.destroy();
    // Well under the minute the silence timeout would take.
    EXPECT_LT(Clock::now() - start, 100ms);

    const std::vector<int> kinds = log.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), k_notice_failure), 0);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), k_notice_end), 0);
    // The stop leaves no part file.
    EXPECT_TRUE(folder_entries().empty());
    // A destroyed engine refuses new tasks.
    EXPECT_FALSE(engine_.add_task(task(server.url("/song"), folder_ / "song.mp3", &log)));
    engine_.destroy();  // a second time does nothing
}

// The system's resolver may not answer for a long time; the stop leaves the lookup behind.
TEST_F(DownloadEngineTest, DestroyStopsATaskStillLookingUpItsHostPromptly) {
    NoticeLog log(engine_);
    // test::hanging_host_port gives a host and port whose lookup hangs.
    TaskParams params = task("http://" + test::hanging_host_port("song") + "/song", folder_ / "song.mp3", &log);
    // A minute of connect time, so the connect timeout cannot be what ends the task.
    params.connect_timeout_ms = 60'000;
    // Counts the lookups begun so far, so the wait below sees this task's own lookup.
    const int lookups = test::hung_lookups_begun();
    ASSERT_TRUE(engine_.add_task(params));
    ASSERT_TRUE(test::wait_for_hung_lookup_after(lookups));

    const auto start = Clock::now();
    engine_.destroy();
    // One second, looser than the 100 ms of the held-open case.
    EXPECT_LT(Clock::now() - start, 1s);
    // Only start: the stop sends neither failure nor end.
    EXPECT_EQ(log.kinds(), std::vector<int>{k_notice_start});
    EXPECT_TRUE(folder_entries().empty());
}

// Both songs begin with the frame header, like the song of the retry tests.
const std::string k_first_song = std::string(test::k_mpeg_frame_header) + "the first song";
const std::string k_second_song = std::string(test::k_mpeg_frame_header) + "the second song";

// Holds its answer until the test lets it go, so that a task is surely running meanwhile.
class GatedServer {
public:
    // Opens the gate, so a handler still waiting returns before server_, the last member and so
    // the first destroyed, stops.
    ~GatedServer() { open(); }
    GatedServer() {
        server_.http().Get("/gated", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            // asked_ is set before the wait, so wait_until_asked returns while the response is
            // still held back.
            asked_ = true;
            changed_.notify_all();
            // Waits at most 10 seconds and then answers anyway, so a failing test cannot keep the
            // server stuck.
            changed_.wait_for(lock, 10s, [this] { return open_; });
            response.set_content(k_first_song, "audio/mpeg");
        });
        // Not gated: this path answers at once.
        server_.http().Get("/second", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(k_second_song, "audio/mpeg");
        });
        server_.start();
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // The gated request has arrived: the task that sent it has its part file.
    bool wait_until_asked() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return asked_; });
    }
    std::string url(std::string_view path) const { return server_.url(path); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool open_ = false;
    LoopbackServer server_;  // last: stopped before what its handlers use goes
};

TEST_F(DownloadEngineTest, SecondTaskIsRefusedWhileOneRunsAndTakenFromTheFirstOnesEndNotice) {
    GatedServer server;
    NoticeLog second_log(engine_);
    const TaskParams second = task(server.url("/second"), folder_ / "second.mp3", &second_log);
    NoticeLog first_log(engine_);
    std::optional<bool> taken_at_end;
    first_log.during = [&](int kind) {
        // The second task is offered from inside the first task's end notice; taken_at_end records
        // whether it was accepted.
        if (kind == k_notice_end) taken_at_end = engine_.add_task(second);
    };

    ASSERT_TRUE(engine_.add_task(task(server.url("/gated"), folder_ / "first.mp3", &first_log)));
    // After start the first task is running, and it cannot finish before the gate opens.
    ASSERT_TRUE(first_log.wait_for(k_notice_start));
    // Refused while the first task runs.
    EXPECT_FALSE(engine_.add_task(second));
    server.open();

    ASSERT_TRUE(second_log.wait_for_end());
    // Accepted from within the end notice.
    EXPECT_EQ(taken_at_end, std::optional<bool>(true));
    EXPECT_EQ(second_log.kinds().back(), k_notice_end);
    // done counts every byte of the second song.
    EXPECT_EQ(second_log.notices().back().done, k_second_song.size());
    EXPECT_EQ(test::read_bytes(folder_ / "first.mp3"), k_first_song);
    EXPECT_EQ(test::read_bytes(folder_ / "second.mp3"), k_second_song);
}

// The user may save a file of the song's name while the download runs: that file is theirs.
TEST_F(DownloadEngineTest, FileThatAppearsDuringTheDownloadIsKept) {
    GatedServer server;
    NoticeLog log(engine_, [](int kind) { return kind == k_notice_target_exists ? 1 : 0; });
    const fs::path target = folder_ / "song.mp3";
    ASSERT_TRUE(engine_.add_task(task(server.url("/gated"), target, &log)));
    ASSERT_TRUE(server.wait_until_asked());
    // Written while the response is held back: after the task began, before any of its bytes
    // arrive.
    test::write_bytes(target, k_older_copy);
    server.open();
    ASSERT_TRUE(log.wait_for_end());
    settle();

    const std::vector<int> kinds = log.kinds();
    // The answer 1 keeps the user's file and ends the task at target_exists, with neither end nor
    // failure after it.
    EXPECT_EQ(kinds.back(), k_notice_target_exists);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), k_notice_end), 0);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), k_notice_failure), 0);
    EXPECT_EQ(test::read_bytes(target), k_older_copy);
    // The downloaded bytes are discarded: no part file stays beside the user's file.
    EXPECT_EQ(folder_entries(), std::set<std::string>{"song.mp3"});
}

// Threads of this process by the name the engine gives its worker.
int worker_threads() {
    int count = 0;
    // On Linux each thread of the process has an entry under /proc/self/task, with its name in
    // comm.
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        std::ifstream(entry.path() / "comm") >> name;
        // The name the engine gives its worker thread.
        if (name == "melkora-dl") ++count;
    }
    return count;
}

TEST(DownloadEngineThread, OneNamedWorkerPerEngineJoinedOnDestruction) {
    // Counts threads of that name that exist before the engines of this test.
    const int before = worker_threads();
    {
        DownloadEngine first;
        DownloadEngine second;
        // Each engine starts its worker at construction, before any task is added.
        EXPECT_EQ(worker_threads(), before + 2);
    }
    // Both workers are gone by the time the destructors return.
    EXPECT_EQ(worker_threads(), before);
}

}  // namespace
}  // namespace melkora
