// The lyrics file beside a song: its text, its name, and a write that never replaces a file.
#include <gtest/gtest.h>

#include "tests/support/scratch_folder.h"
#include "tests/web/case_name.h"

#include "download/lyrics_file.h"

namespace melkora {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::ScratchFolder;
using test::write_bytes;

// One lrc_text case: the lyrics as given and the exact bytes lrc_text must return. test::CaseName
// turns name into the test name.
struct TextCase {
    const char* name;
    std::string lyrics;
    std::string expected;
};

class LrcText : public testing::TestWithParam<TextCase> {};

// The comparison is byte for byte. Per the cases, CRLF, a lone LF and a lone CR all become CRLF,
// and a missing last line end is added. A byte order mark is dropped only at the very start, and
// text made only of whitespace and line ends becomes empty.
TEST_P(LrcText, EndsEveryLineWithCrLfAndKeepsTheLines) { EXPECT_EQ(lrc_text(GetParam().lyrics), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Lyrics, LrcText,
    testing::Values(
        TextCase{"CrLfAsServed", "[ar:周杰伦]\r\n[ti:夜曲]\r\n[al:十一月的萧邦]\r\n[00:01.00]一群嗜血的蚂蚁\r\n",
                 "[ar:周杰伦]\r\n[ti:夜曲]\r\n[al:十一月的萧邦]\r\n[00:01.00]一群嗜血的蚂蚁\r\n"},
        TextCase{"LfBecomesCrLf", "[ti:봄날]\n[00:01.00]보고 싶다\n[00:02.50]🎵\n", "[ti:봄날]\r\n[00:01.00]보고 싶다\r\n[00:02.50]🎵\r\n"},
        TextCase{"LoneCrBecomesCrLf", "[00:01.00]a\r[00:02.00]b\r", "[00:01.00]a\r\n[00:02.00]b\r\n"},
        TextCase{"MixedEnds", "[00:01.00]a\r\n[00:02.00]b\n[00:03.00]c\r", "[00:01.00]a\r\n[00:02.00]b\r\n[00:03.00]c\r\n"},
        TextCase{"ByteOrderMarkDropped", "\xEF\xBB\xBF[ar:歌手]\r\n[00:01.00]歌\r\n", "[ar:歌手]\r\n[00:01.00]歌\r\n"},
        TextCase{"ByteOrderMarkInsideKept", "[00:01.00]a\xEF\xBB\xBF\r\n", "[00:01.00]a\xEF\xBB\xBF\r\n"},
        TextCase{"LastLineGetsItsEnd", "[00:01.00]a\r\n[00:02.00]b", "[00:01.00]a\r\n[00:02.00]b\r\n"},
        TextCase{"BlankLinesKept", "[00:01.00]a\r\n\r\n[00:02.00]b\n\n", "[00:01.00]a\r\n\r\n[00:02.00]b\r\n\r\n"},
        TextCase{"Empty", "", ""},
        TextCase{"OnlyByteOrderMark", "\xEF\xBB\xBF", ""},
        TextCase{"OnlyLineEnds", "\r\n \r\n\t\n", ""}),
    test::CaseName());

// A song path and the lyrics path expected beside it.
struct PathCase {
    const char* name;
    std::string song;
    std::string expected;
};

class LyricsFilePath : public testing::TestWithParam<PathCase> {};

// Per the cases, only the part after the last dot of the file name is replaced by ".lrc". A name
// without an extension gets ".lrc" appended, and dots in folder names or earlier in the file name
// stay.
TEST_P(LyricsFilePath, ReplacesTheExtension) { EXPECT_EQ(lyrics_file_path(GetParam().song), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Songs, LyricsFilePath,
    testing::Values(PathCase{"Mp3", "/home/u/抖音歌曲cc/周杰伦 - 夜曲.mp3", "/home/u/抖音歌曲cc/周杰伦 - 夜曲.lrc"},
                    PathCase{"Flac", "/d/방탄소년단 - 봄날.flac", "/d/방탄소년단 - 봄날.lrc"},
                    PathCase{"SuffixedName", "/d/a - b(_123).m4a", "/d/a - b(_123).lrc"},
                    PathCase{"DotInFolderOnly", "/d.x/song", "/d.x/song.lrc"},
                    PathCase{"DotInName", "/d/Mr. Big - To Be With You.mp3", "/d/Mr. Big - To Be With You.lrc"}),
    test::CaseName());

// k_lyrics starts with a byte order mark and uses LF. k_lrc is what lrc_text makes of it, so the
// write tests also check that text is converted before it is written.
const std::string k_lyrics = "\xEF\xBB\xBF[ar:周杰伦]\n[00:01.00]一群嗜血的蚂蚁\n";
const std::string k_lrc = "[ar:周杰伦]\r\n[00:01.00]一群嗜血的蚂蚁\r\n";

TEST(WriteLyricsFile, WritesTheTextAndLeavesNothingElse) {
    ScratchFolder folder;
    const fs::path lrc = folder.path() / "周杰伦 - 夜曲.lrc";
    EXPECT_EQ(write_lyrics_file(lrc.string(), k_lyrics), LyricsFileStatus::written);
    EXPECT_EQ(read_bytes(lrc), k_lrc);
    // Only the .lrc name is in the folder, so no temporary file is left behind after the write.
    EXPECT_EQ(folder.entries(), std::set<std::string>{"周杰伦 - 夜曲.lrc"});
}

// The existing file holds other text. The write reports exists, leaves the file's bytes as they
// were, and adds no other entry.
TEST(WriteLyricsFile, NeverReplacesAnExistingFile) {
    ScratchFolder folder;
    const fs::path lrc = folder.path() / "周杰伦 - 夜曲.lrc";
    write_bytes(lrc, "the user's own lyrics");
    EXPECT_EQ(write_lyrics_file(lrc.string(), k_lyrics), LyricsFileStatus::exists);
    EXPECT_EQ(read_bytes(lrc), "the user's own lyrics");
    EXPECT_EQ(folder.entries(), std::set<std::string>{"周杰伦 - 夜曲.lrc"});
}

// "\r\n" holds no lyrics under lrc_text's rules, so no_lyrics comes back and no file is created.
TEST(WriteLyricsFile, NoLyricsNoFile) {
    ScratchFolder folder;
    const fs::path lrc = folder.path() / "a - b.lrc";
    EXPECT_EQ(write_lyrics_file(lrc.string(), "\r\n"), LyricsFileStatus::no_lyrics);
    EXPECT_TRUE(folder.entries().empty());
}

// The parent folder "gone" does not exist. The write reports failed, and nothing appears in the
// scratch folder.
TEST(WriteLyricsFile, MissingFolderFails) {
    ScratchFolder folder;
    EXPECT_EQ(write_lyrics_file((folder.path() / "gone" / "a - b.lrc").string(), k_lyrics), LyricsFileStatus::failed);
    EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
}  // namespace melkora
