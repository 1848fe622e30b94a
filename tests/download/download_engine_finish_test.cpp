// What the engine makes of a complete song before it takes its name: the extension of its
// content, the tags in a second part file, the lyrics file beside it, and the served bytes kept
// whenever tagging fails or is not asked for. Real songs from a loopback server, real files.
#include <gtest/gtest.h>

#include <fileref.h>
#include <tag.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "download/download_engine.h"
#include "download/lyrics_file.h"
#include "extract/text.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/web/case_name.h"

namespace melkora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_bytes;
using test::write_bytes;

// Folder of the sample songs, set at build time through a macro; the cases name files in it such
// as tone.mp3 and tone.flac.
const fs::path k_samples = MELKORA_SONG_SAMPLES;
// Lyrics as a song tag carries them: a UTF-8 byte order mark, then CRLF lines with timestamps. A
// written lyrics file is compared with lrc_text of this string, not with these bytes as they
// stand.
const std::string k_lyrics = "\xEF\xBB\xBF[ar:林夕雨]\r\n[00:01.00]第一行\r\n[00:02.50]second line\r\n";

// A WAV body: audio by its signature, but no container the tag writer takes.
std::string wav_body() {
    // 4000 bytes of samples. le32 below writes a value as four little-endian bytes, e.g. 4000 as
    // A0 0F 00 00.
    std::string data(4000, '\x10');
    const auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    // The RIFF size counts everything after its own eight bytes: 36 bytes of header plus the data,
    // 4036 here.
    return "RIFF" + le32(36 + std::uint32_t(data.size())) + "WAVEfmt " + le32(16) +
           std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(8000) + std::string("\x01\x00\x08\x00", 4) + "data" +
           le32(std::uint32_t(data.size())) + data;
}

// Records the kind of every notice of one task and lets the test wait for its end. A mutex guards
// every member because the handler is called while the test thread waits and reads.
class NoticeKinds {
public:
    DownloadNoticeHandler handler() {
        // Only the kind and the value of a notice are used; the other arguments are ignored.
        return [this](int kind, int, std::int64_t value, int, int) {
            const std::lock_guard lock(mutex_);
            kinds_.push_back(kind);
            // Only an untagged notice's value is kept: the tag status, which the second test
            // compares with TagStatus::unsupported.
            if (kind == k_notice_untagged) untagged_status_ = value;
            // A task ends with end, failure or target_exists. Answering 1 to target_exists keeps
            // the user's file, so no end notice follows it.
            ended_ = ended_ || kind == k_notice_end || kind == k_notice_failure || kind == k_notice_target_exists;
            changed_.notify_all();
            // Answers 1 to failure and target_exists and 0 otherwise. 1 to target_exists is the
            // answer that keeps the existing file, which NameOfTheContentTakenKeepsTheUsersFile
            // expects.
            return kind == k_notice_failure || kind == k_notice_target_exists ? 1 : 0;
        };
    }
    bool wait_for_end() {
        std::unique_lock lock(mutex_);
        // False after 10 seconds without an ending notice; the ASSERT then fails the test instead
        // of hanging.
        return changed_.wait_for(lock, 10s, [this] { return ended_; });
    }
    int last() const {
        const std::lock_guard lock(mutex_);
        // 0 when no notice came at all.
        return kinds_.empty() ? 0 : kinds_.back();
    }
    int count(int kind) const {
        const std::lock_guard lock(mutex_);
        return int(std::count(kinds_.begin(), kinds_.end(), kind));
    }
    std::int64_t untagged_status() const {
        const std::lock_guard lock(mutex_);
        return untagged_status_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> kinds_;
    // -1 until an untagged notice arrives, so a missing notice shows in the status check.
    std::int64_t untagged_status_ = -1;
    bool ended_ = false;
};

// One row of the table below; its fields come in the order of the braced rows.
struct FinishCase {
    std::string name;
    std::string served;  // a sample's file name, or "wav"
    bool tags;
    bool lyrics_file;
    std::string lyrics;
    std::vector<std::string> before;  // files of the user's already there
    int final_notice;
    std::set<std::string> after;      // the folder's entries when the task has ended
    std::string song;                 // the song's file among them, empty when none was written
    bool tagged;                      // else it holds exactly the served bytes
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const FinishCase& c, std::ostream* out) { *out << c.name; }

// Each test gets its own scratch folder and its own engine.
class EngineFinish : public testing::TestWithParam<FinishCase> {
protected:
    test::ScratchFolder folder_;
    DownloadEngine engine_;
};

TEST_P(EngineFinish, NamesTagsAndLyricsFileFollowTheTask) {
    const FinishCase& c = GetParam();
    // "wav" names no sample file: that body is built in memory.
    const std::string served = c.served == "wav" ? wav_body() : read_bytes(k_samples / c.served);
    // A sample that could not be read would give an empty body, and the checks against the served
    // bytes would then prove nothing.
    ASSERT_FALSE(served.empty());
    test::LoopbackServer server;
    // The handler holds served by reference. served is declared before the server, so the server
    // goes first.
    server.http().Get("/song", [&served](const httplib::Request&, httplib::Response& response) {
        response.set_content(served, "application/octet-stream");
    });
    server.start();
    // Each of the user's files holds text naming it, checked unchanged at the end.
    for (const std::string& name : c.before) write_bytes(folder_.path() / name, "the user's own " + name);

    NoticeKinds notices;
    TaskParams task;
    task.direction = k_direction_download;
    task.source_address = server.url("/song");
    // The target is always asked for as .mp3. With extension_by_content the final name follows the
    // content, so tone.flac ends as the .flac name.
    task.local_file = utf8_to_ansi((folder_.path() / "林夕雨 - 时间.mp3").string());
    task.notice_handler = notices.handler();
    task.extension_by_content = true;
    task.write_tags = c.tags;
    task.write_lyrics_file = c.lyrics_file;
    // No cover is given; the lyrics come from the row.
    task.song_tags = {.title = "时间", .artist = "林夕雨", .album = "凌晨", .cover = {}, .lyrics = c.lyrics};
    ASSERT_TRUE(engine_.add_task(task));
    ASSERT_TRUE(notices.wait_for_end());
    // The engine is stopped before the folder and files are read.
    engine_.destroy();

    EXPECT_EQ(notices.last(), c.final_notice);
    EXPECT_EQ(folder_.entries(), c.after);
    for (const std::string& name : c.before) EXPECT_EQ(read_bytes(folder_.path() / name), "the user's own " + name);
    // There is no song file to check when the user's file kept the name.
    if (c.song.empty()) return;
    const fs::path song = folder_.path() / c.song;
    if (c.tagged) {
        // Tagging rewrites the file, so its bytes differ from what was served.
        EXPECT_NE(read_bytes(song), served);
        const TagLib::FileRef file(song.c_str());
        ASSERT_FALSE(file.isNull());
        // to8Bit(true) gives UTF-8, which matches the UTF-8 literals here.
        EXPECT_EQ(file.tag()->title().to8Bit(true), "时间");
        EXPECT_EQ(file.tag()->artist().to8Bit(true), "林夕雨");
    } else {
        EXPECT_EQ(read_bytes(song), served);
    }
    const fs::path lrc = folder_.path() / "林夕雨 - 时间.lrc";
    // A lyrics file the user already had is checked against its own contents above, not against
    // lrc_text.
    if (c.after.contains("林夕雨 - 时间.lrc") && !std::count(c.before.begin(), c.before.end(), "林夕雨 - 时间.lrc")) {
        EXPECT_EQ(read_bytes(lrc), lrc_text(c.lyrics));
    }
}

const std::string k_mp3 = "林夕雨 - 时间.mp3";
const std::string k_flac = "林夕雨 - 时间.flac";
const std::string k_m4a = "林夕雨 - 时间.m4a";
const std::string k_wav = "林夕雨 - 时间.wav";
const std::string k_lrc = "林夕雨 - 时间.lrc";

// For example, UntaggableSongIsKeptAsServed: the WAV content takes the .wav name and cannot be
// tagged, so its bytes stay as served, yet the lyrics file is still written. NoLyricsNoLyricsFile
// writes none because the lyrics are empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineFinish,
    testing::Values(
        FinishCase{"Mp3TaggedWithItsLyricsFile", "tone.mp3", true, true, k_lyrics, {}, k_notice_end, {k_mp3, k_lrc}, k_mp3, true},
        FinishCase{"FlacTakesItsOwnExtension", "tone.flac", true, true, k_lyrics, {}, k_notice_end, {k_flac, k_lrc}, k_flac, true},
        FinishCase{"M4aTakesItsOwnExtension", "tone.m4a", true, false, k_lyrics, {}, k_notice_end, {k_m4a}, k_m4a, true},
        FinishCase{"BothOffKeepsTheServedBytes", "tone.flac", false, false, k_lyrics, {}, k_notice_end, {k_flac}, k_flac, false},
        FinishCase{"LyricsFileAloneLeavesTheSongAsServed", "tone.mp3", false, true, k_lyrics, {}, k_notice_end, {k_mp3, k_lrc}, k_mp3, false},
        FinishCase{"NoLyricsNoLyricsFile", "tone.mp3", true, true, "", {}, k_notice_end, {k_mp3}, k_mp3, true},
        FinishCase{"ExistingLyricsFileStays", "tone.mp3", true, true, k_lyrics, {k_lrc}, k_notice_end, {k_mp3, k_lrc}, k_mp3, true},
        FinishCase{"UntaggableSongIsKeptAsServed", "wav", true, true, k_lyrics, {}, k_notice_end, {k_wav, k_lrc}, k_wav, false},
        FinishCase{"NameOfTheContentTakenKeepsTheUsersFile", "tone.flac", true, true, k_lyrics, {k_flac},
                   k_notice_target_exists, {k_flac}, "", false}),
    test::CaseName{});

// The batch counts these: one notice, naming why, before the end.
TEST(EngineFinishNotice, UntaggedSongIsAnnouncedOnceBeforeItsEnd) {
    // The folder is a local here, not a fixture member.
    test::ScratchFolder folder;
    const std::string served = wav_body();
    test::LoopbackServer server;
    server.http().Get("/song", [&served](const httplib::Request&, httplib::Response& response) {
        response.set_content(served, "audio/wav");
    });
    server.start();
    DownloadEngine engine;
    NoticeKinds notices;
    TaskParams task;
    task.direction = k_direction_download;
    task.source_address = server.url("/song");
    // Asked for as x.mp3 although the body is WAV.
    task.local_file = utf8_to_ansi((folder.path() / "x.mp3").string());
    task.notice_handler = notices.handler();
    task.write_tags = true;
    ASSERT_TRUE(engine.add_task(task));
    ASSERT_TRUE(notices.wait_for_end());
    EXPECT_EQ(notices.count(k_notice_untagged), 1);
    // The untagged notice carries the reason as a TagStatus value.
    EXPECT_EQ(notices.untagged_status(), static_cast<std::int64_t>(TagStatus::unsupported));
    EXPECT_EQ(notices.last(), k_notice_end);
    EXPECT_EQ(folder.entries(), (std::set<std::string>{"x.mp3"})) << "without extension_by_content the name stays";
}

}  // namespace
}  // namespace melkora
