// Reading and writing INI files: name matching, line keeping and atomic replacement.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <optional>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "tests/web/case_name.h"

#include "layout/ini_file.h"

namespace melkora {
namespace {

using test::read_bytes;
using test::write_bytes;
namespace fs = std::filesystem;

// Each test gets a scratch folder with the file settings.ini in it. expect_untouched demands the
// old bytes and settings.ini as the folder's only entry, so a failed write may leave neither a
// changed file nor an extra file.
class IniFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

    std::string path() const { return (folder_.path() / "settings.ini").string(); }

    void expect_untouched(std::string_view before) const {
        EXPECT_EQ(read_bytes(path()), before);
        EXPECT_EQ(folder_.entries(), std::set<std::string>{"settings.ini"});
    }

    test::ScratchFolder folder_;
};

// ---- Reading ----

struct ReadCase {
    const char* name;
    std::optional<std::string> file;  // none: there is no file
    Text section;
    Text key;
    Text expected;
};

class IniRead : public IniFileTest, public testing::WithParamInterface<ReadCase> {};

// The default is returned when the file, section or key is missing; the file is written only when
// the case gives contents.
TEST_P(IniRead, GivesValueOrDefault) {
    const ReadCase& c = GetParam();
    if (c.file) write_bytes(path(), *c.file);
    EXPECT_EQ(read_ini_value(path(), c.section, c.key, "default"), c.expected);
}

// Section and key names ignore ASCII case and surrounding blanks and tabs. The value is split at
// the first =, trimmed, and loses one pair of outer quotes. Lines starting with ; and lines
// without = are no keys. The first matching section and key win, and keys before any section
// belong to none. An empty value comes back empty, not as the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    testing::Values(
        ReadCase{"NoFile", std::nullopt, "a", "k", "default"},
        ReadCase{"EmptyFile", "", "a", "k", "default"},
        ReadCase{"SectionAndKeyInOtherLetterCase", "[Window]\nWidth=10\n", "wINDOW", "WIDTH", "10"},
        ReadCase{"BlanksAndTabsAroundNamesAndValue", "  [ Window\t]\n \tWidth \t=  10 \t\n", "window", "width", "10"},
        ReadCase{"CrLfLineEnds", "[a]\r\nk=1\r\n", "a", "k", "1"},
        ReadCase{"SplitAtFirstEquals", "[a]\nk=x=y\n", "a", "k", "x=y"},
        ReadCase{"OnePairOfQuotesRemoved", "[a]\nk=\"\"x y\"\"\n", "a", "k", "\"x y\""},
        ReadCase{"LoneQuoteKept", "[a]\nk=\"\n", "a", "k", "\""},
        ReadCase{"CommentIsNoKey", "[a]\n;k=1\n  ; k=2\nk=3\n", "a", "k", "3"},
        ReadCase{"FirstKeyWins", "[a]\nk=1\nK=2\n", "a", "k", "1"},
        ReadCase{"FirstSectionWins", "[a]\nk=1\n[A]\nk=2\n", "a", "k", "1"},
        ReadCase{"KeyOfNextSectionIsNotRead", "[a]\nx=1\n[b]\nk=2\n", "a", "k", "default"},
        ReadCase{"KeyBeforeAnySectionIsNotRead", "k=1\n[a]\n", "a", "k", "default"},
        ReadCase{"LineWithoutEqualsIsNoKey", "[a]\nk\n", "a", "k", "default"},
        ReadCase{"MissingSection", "[a]\nk=1\n", "b", "k", "default"},
        ReadCase{"EmptyValueIsNoDefault", "[a]\nk=\n", "a", "k", ""},
        ReadCase{"ChineseNamesMatchByteForByte", ansi("[位置]\n图片框_image={1,2}\n"), ansi("位置"), ansi("图片框_image"),
                 "{1,2}"},
        // 81 41 and 81 61 are two characters whose second bytes read as "A" and "a".
        ReadCase{"SecondByteOfCharacterIsNoLetter", "[\x81\x41]\nk=1\n", "\x81\x61", "k", "default"},
        // The second byte of 81 5D reads as "]" but does not close the section name.
        ReadCase{"SecondByteOfCharacterIsNoBracket", "[\x81\x5Dx]\nk=1\n", "\x81\x5Dx", "k", "1"}),
    test::CaseName());

// ---- Writing ----

struct WriteCase {
    const char* name;
    std::optional<std::string> before;  // none: there is no file
    // Applied in order by one write_ini_values call; a later entry for the same key overwrites an
    // earlier one.
    std::vector<IniEntry> entries;
    std::string after;
};

class IniWrite : public IniFileTest, public testing::WithParamInterface<WriteCase> {};

// Whole-file bytes are compared, so any change to a line not written, or any leftover file, fails
// the case.
TEST_P(IniWrite, ChangesOnlyWhatItWrites) {
    const WriteCase& c = GetParam();
    if (c.before) write_bytes(path(), *c.before);
    ASSERT_TRUE(write_ini_values(path(), c.entries));
    EXPECT_EQ(read_bytes(path()), c.after);
    EXPECT_EQ(folder_.entries(), std::set<std::string>{"settings.ini"});
}

// A replaced line becomes key=value with the file's spelling of the key and no blanks. A new key
// goes after the last non-blank line of its section, so blank lines stay before the next header. A
// missing section is appended after the last line is ended. A commented key counts as absent. In
// SeveralValuesInOneWrite, k in a ends as 6, y joins b, and c is created once for both p and q.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWrite,
    testing::Values(
        WriteCase{"MissingFileIsCreatedWithLf", std::nullopt, {{"a", "k", "1"}}, "[a]\nk=1\n"},
        WriteCase{"MissingSectionIsAppended", "[a]\nk=1\n", {{"b", "x", "2"}}, "[a]\nk=1\n[b]\nx=2\n"},
        WriteCase{"UnterminatedLastLineIsEndedFirst", "[a]\nk=1", {{"b", "x", "2"}}, "[a]\nk=1\n[b]\nx=2\n"},
        WriteCase{"ReplacedValueKeepsKeySpellingAndEveryOtherLine",
                  "; settings\n[Window]\n  Width \t= 10 \nheight=5\nno equals here\n\n[Other]\nwidth=1\n",
                  {{"window", "WIDTH", "20"}},
                  "; settings\n[Window]\nWidth=20\nheight=5\nno equals here\n\n[Other]\nwidth=1\n"},
        WriteCase{"NewKeyFollowsLastNonBlankLineOfSection", "[a]\nk=1\n\n\n[b]\nx=2\n", {{"A", "n", "3"}},
                  "[a]\nk=1\nn=3\n\n\n[b]\nx=2\n"},
        WriteCase{"NewKeyInEmptySectionFollowsHeader", "[a]\n\n[b]\n", {{"a", "k", "1"}}, "[a]\nk=1\n\n[b]\n"},
        WriteCase{"CommentedKeyIsNotReplaced", "[a]\n;k=1\n", {{"a", "k", "2"}}, "[a]\n;k=1\nk=2\n"},
        WriteCase{"SeveralValuesInOneWrite",
                  "[a]\nk=1\n[b]\nx=1\n",
                  {{"a", "k", "2"}, {"b", "y", "3"}, {"c", "p", "4"}, {"c", "q", "5"}, {"a", "k", "6"}},
                  "[a]\nk=6\n[b]\nx=1\ny=3\n[c]\np=4\nq=5\n"}),
    test::CaseName());

// A file as a Windows editor leaves it: code page 936, CR LF, blanks around "=".
TEST_F(IniFileTest, HandWrittenChineseCrLfFileReadsAndKeepsCrLf) {
    const std::string chinese_path = (folder_.path() / "自由排版.ini").string();
    const std::string before = ansi("; 自由排版\r\n[位置]\r\n图片框_image = {10,20}\r\n标签_name\t=\t{30,40}\r\n\r\n"
                                    "[宽高]\r\n窗口={800,600}\r\n");
    write_bytes(chinese_path, before);

    EXPECT_EQ(read_ini_value(chinese_path, ansi("位置"), ansi("图片框_image"), ""), "{10,20}");
    EXPECT_EQ(read_ini_value(chinese_path, ansi("位置"), ansi("标签_NAME"), ""), "{30,40}");
    EXPECT_EQ(read_ini_value(chinese_path, ansi("宽高"), ansi("窗口"), ""), "{800,600}");

    // The replaced line and the new key both follow the file's CR LF endings, and the new key
    // lands before the blank line that ends the section.
    ASSERT_TRUE(write_ini_values(chinese_path, {{ansi("位置"), ansi("标签_name"), "{1,2}"},
                                                {ansi("位置"), ansi("按钮_停止"), "{3,4}"}}));
    EXPECT_EQ(read_bytes(chinese_path), ansi("; 自由排版\r\n[位置]\r\n图片框_image = {10,20}\r\n标签_name={1,2}\r\n"
                                             "按钮_停止={3,4}\r\n\r\n[宽高]\r\n窗口={800,600}\r\n"));
}

// After the write the mode must still be owner read and write plus group read, the same as before.
TEST_F(IniFileTest, WriteKeepsPermissionBits) {
    write_bytes(path(), "[a]\nk=1\n");
    fs::permissions(path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(write_ini_value(path(), "a", "k", "2"));
    EXPECT_EQ(fs::status(path()).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// ---- Failed writes leave the old file as it was ----

TEST_F(IniFileTest, ReadOnlyFolderLeavesFileAlone) {
    if (test::running_as_root()) GTEST_SKIP() << "root writes into read-only folders";
    const std::string before = "[a]\nk=1\n";
    write_bytes(path(), before);
    // With read and execute only, the file can still be read, but nothing can be created or
    // renamed in the folder.
    fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(write_ini_value(path(), "a", "k", "2"));
    fs::permissions(folder_.path(), fs::perms::owner_all);
    expect_untouched(before);
}

// Writing over a file that cannot be read would lose every line of it.
TEST_F(IniFileTest, UnreadableFileIsNotOverwritten) {
    if (test::running_as_root()) GTEST_SKIP() << "root reads unreadable files";
    const std::string before = "[a]\nk=1\n";
    write_bytes(path(), before);
    fs::permissions(path(), fs::perms::owner_write);
    EXPECT_FALSE(write_ini_value(path(), "b", "x", "2"));
    // Read permission comes back first because expect_untouched must read the file.
    fs::permissions(path(), fs::perms::owner_read | fs::perms::owner_write);
    expect_untouched(before);
}

TEST_F(IniFileTest, LineBreakInValueWritesNothing) {
    const std::string before = "[a]\nk=1\n";
    write_bytes(path(), before);
    // The second value holds a line break that would start a [b] line. The whole batch is refused,
    // so the valid first entry is not written either.
    EXPECT_FALSE(write_ini_values(path(), {{"a", "x", "2"}, {"a", "k", "1\n[b]"}}));
    expect_untouched(before);
}

// Lowers the file-size limit of the process and ignores SIGXFSZ, so that a write past the limit
// fails with EFBIG instead of ending the process; both come back on destruction. Root is held to
// this limit too.
class FileSizeLimit {
public:
    // The old limit and the old SIGXFSZ action are saved before only the soft limit is lowered, so
    // the destructor can put both back.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &old_action_);
        rlimit lowered = old_limit_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        ::sigaction(SIGXFSZ, &old_action_, nullptr);
    }
    // Not copyable, so only one object restores the saved settings.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_limit_{};
    struct sigaction old_action_ {};
};

// 4096 bytes of value push the file past the 1024-byte limit. The limit lives in its own block, so
// it is lifted before the checks run. written starts true, so the case passes only if the call
// really returned false.
TEST_F(IniFileTest, WriteCutShortByFileSizeLimitLeavesFileAlone) {
    const std::string before = "[a]\nk=1\n";
    write_bytes(path(), before);
    bool written = true;
    {
        const FileSizeLimit limit(1024);
        written = write_ini_value(path(), "a", "big", std::string(4096, 'x'));
    }
    EXPECT_FALSE(written);
    expect_untouched(before);
}

}  // namespace
}  // namespace melkora
