// The user's download settings: defaults unless the file says otherwise in words it understands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "tests/support/scratch_folder.h"
#include "tests/web/case_name.h"

#include "download/download_settings.h"

namespace melkora {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using test::write_bytes;

struct SettingsCase {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    DownloadSettings expected;
    bool complains;
};

class ReadDownloadSettings : public testing::TestWithParam<SettingsCase> {};

// Writes the case's bytes to melkora.conf in a fresh scratch folder, or leaves no file when the
// case has none, then reads it back and checks both the settings returned and everything written
// to the complaint stream.
TEST_P(ReadDownloadSettings, GivesTheFileOrTheDefaults) {
    const SettingsCase& c = GetParam();
    ScratchFolder folder;
    const fs::path path = folder.path() / "melkora.conf";
    if (c.file) write_bytes(path, *c.file);
    std::ostringstream complaints;
    EXPECT_EQ(read_download_settings(path.string(), complaints), c.expected);
    const std::string said = complaints.str();
    // A complaint is exactly one line that ends in a newline and contains the full path of the
    // file that was refused.
    if (c.complains) {
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_TRUE(said.ends_with("\n")) << said;
        EXPECT_NE(said.find(path.string()), std::string::npos) << said;
    } else {
        // A read without trouble, including an absent or empty file, writes nothing at all to the
        // stream.
        EXPECT_EQ(said, "");
    }
}

// The first member is tags and the second lyrics_file: TagsOffOnly expects {false, true} and
// LyricsFileOffOnly expects {true, false}.
constexpr DownloadSettings k_defaults{true, true};

// Names and values match whatever their case. CRLF line ends, blanks, ; and # comments, a UTF-8
// byte order mark and spaces around brackets or values are all passed over. Keys outside
// [download], or keys it does not know, change nothing. Any bad line, or a file of about 100 kB,
// gives both defaults even beside a good line: in LineWithoutEquals the lyrics_file=false line is
// dropped too.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadDownloadSettings,
    testing::Values(
        SettingsCase{"AbsentFile", std::nullopt, k_defaults, false},
        SettingsCase{"EmptyFile", "", k_defaults, false},
        SettingsCase{"BothOff", "[download]\ntags=false\nlyrics_file=false\n", {false, false}, false},
        SettingsCase{"TagsOffOnly", "[download]\r\ntags = false\r\n", {false, true}, false},
        SettingsCase{"LyricsFileOffOnly", "[download]\nlyrics_file=false", {true, false}, false},
        SettingsCase{"BothOnSaidAloud", "[download]\ntags=true\nlyrics_file=true\n", k_defaults, false},
        SettingsCase{"CaseOfNamesAndValues", "[Download]\nTags=FALSE\nLYRICS_FILE=False\n", {false, false}, false},
        SettingsCase{"CommentsBlanksAndByteOrderMark",
                     "\xEF\xBB\xBF; mine\n# also mine\n\n  [ download ]  \n\ttags=false\t\n", {false, true}, false},
        SettingsCase{"OtherSectionsAndKeysPassedOver",
                     "[player]\ntags=false\nvolume=loud\n[download]\nspeed=fast\nlyrics_file=false\n[other]\ntags=false\n",
                     {true, false}, false},
        SettingsCase{"KeysBeforeAnySection", "tags=false\n", k_defaults, false},
        SettingsCase{"ValueNotTrueOrFalse", "[download]\ntags=no\nlyrics_file=false\n", k_defaults, true},
        SettingsCase{"EmptyValue", "[download]\ntags=\n", k_defaults, true},
        SettingsCase{"LineWithoutEquals", "[download]\nlyrics_file=false\ntags false\n", k_defaults, true},
        SettingsCase{"UnclosedSection", "[download\ntags=false\n", k_defaults, true},
        SettingsCase{"KeylessLine", "[download]\n=false\n", k_defaults, true},
        SettingsCase{"NotAnIniFile", std::string("\x89PNG\r\n\x1A\n\0\0", 10), k_defaults, true},
        SettingsCase{"HugeFile", "[download]\ntags=false\n" + std::string(100000, ';'), k_defaults, true}),
    test::CaseName());

// A directory at the settings path cannot be read as a file, so the read gives the defaults and
// exactly one complaint line.
TEST(ReadDownloadSettingsUnreadable, FolderInPlaceOfTheFileGivesDefaultsAndOneLine) {
    ScratchFolder folder;
    const fs::path path = folder.path() / "melkora.conf";
    fs::create_directory(path);
    std::ostringstream complaints;
    EXPECT_EQ(read_download_settings(path.string(), complaints), k_defaults);
    const std::string said = complaints.str();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST(ReadDownloadSettingsUnreadable, FileWithoutReadRightGivesDefaultsAndOneLine) {
    // Root can open a file whatever its permissions, so there the read would succeed and this case
    // could not hold.
    if (test::running_as_root()) GTEST_SKIP() << "root reads any file";
    ScratchFolder folder;
    const fs::path path = folder.path() / "melkora.conf";
    write_bytes(path, "[download]\ntags=false\n");
    // With perms::none, opening fails even though the file's content would have turned tags off.
    fs::permissions(path, fs::perms::none);
    std::ostringstream complaints;
    EXPECT_EQ(read_download_settings(path.string(), complaints), k_defaults);
    const std::string said = complaints.str();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// Reading a settings file that does not exist creates nothing, so the scratch folder must still
// have no entries afterwards.
TEST(ReadDownloadSettingsUnreadable, NeverWritesTheFile) {
    ScratchFolder folder;
    const fs::path path = folder.path() / "melkora.conf";
    std::ostringstream complaints;
    read_download_settings(path.string(), complaints);
    EXPECT_TRUE(folder.entries().empty());
}

// The environment is the test program's own; each case restores what it changed.
class DownloadSettingsPath : public testing::Test {
protected:
    void SetUp() override {
        // The optional stays empty only when the variable is unset, so TearDown can tell an unset
        // variable from one set to an empty value.
        if (const char* value = std::getenv("XDG_CONFIG_HOME")) saved_ = value;
    }
    void TearDown() override {
        // Puts back the saved value, or unsets the variable when none was saved, so later cases
        // see the environment the program started with.
        if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }
    std::optional<std::string> saved_;
};

TEST_F(DownloadSettingsPath, FollowsXdgConfigHome) {
    ::setenv("XDG_CONFIG_HOME", "/tmp/配置", 1);
    // The settings path is $XDG_CONFIG_HOME/melkora/melkora.conf, with the non-ASCII characters
    // passed through unchanged.
    EXPECT_EQ(download_settings_path(), "/tmp/配置/melkora/melkora.conf");
}

TEST_F(DownloadSettingsPath, FallsBackToDotConfigForARelativeOrMissingValue) {
    // A relative value counts the same as an absent one: both give
    // $HOME/.config/melkora/melkora.conf. With no HOME there is no fallback to check, so the case
    // is skipped.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    if (home.empty()) GTEST_SKIP() << "no HOME";
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(download_settings_path(), home + "/.config/melkora/melkora.conf");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(download_settings_path(), home + "/.config/melkora/melkora.conf");
}

}  // namespace
}  // namespace melkora
