// The layout file: where it lives, how its values read, what a load applies and what a save writes.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <optional>

#include "tests/support/scratch_folder.h"
#include "tests/web/case_name.h"

#include "layout/ini_file.h"
#include "layout/layout_rules.h"
#include "shell/user_folders.h"

namespace melkora {
namespace {

namespace fs = std::filesystem;

using Place = std::optional<LayoutPair>;
// A short name for an absent place, so the case tables below read as place lists with gaps.
constexpr std::nullopt_t none = std::nullopt;

// ---- Values ----

struct ValueCase {
    const char* name;
    Text value;
    // Empty when the text is not accepted as a value; the test compares presence and numbers
    // together, so a case passes only if both match.
    std::optional<LayoutPair> expected;
};

class LayoutValue : public testing::TestWithParam<ValueCase> {};

TEST_P(LayoutValue, ParsesIntoTwoNumbersOrNothing) {
    EXPECT_EQ(parse_layout_value(GetParam().value), GetParam().expected);
}

// Worked cases: "{12px,34 56}" reads digits up to the first non-digit in each part, giving 12 and
// 34; "x{1,2}y{3,4}z" takes the text between the first "{" and the last "}", "1,2}y{3,4", whose
// parts start with 1 and 2, and any third part is dropped; 99999999999 is past INT_MAX
// (2147483647), so it is clamped rather than wrapped.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutValue,
    testing::Values(ValueCase{"Plain", "{100,200}", LayoutPair{100, 200}},
                    ValueCase{"BlanksAroundNumbersAndComma", "{ 100 , 200}", LayoutPair{100, 200}},
                    ValueCase{"Signs", "{-5,+7}", LayoutPair{-5, 7}},
                    ValueCase{"TextAfterDigitsIgnored", "{12px,34 56}", LayoutPair{12, 34}},
                    ValueCase{"NoDigitsIsZero", "{a,}", LayoutPair{0, 0}},
                    ValueCase{"ThirdPartIgnored", "{1,2,3}", LayoutPair{1, 2}},
                    ValueCase{"FirstOpeningAndLastClosingBrace", "x{1,2}y{3,4}z", LayoutPair{1, 2}},
                    ValueCase{"HugeNumberSaturates", "{99999999999,-99999999999}", LayoutPair{INT_MAX, INT_MIN}},
                    ValueCase{"NoBraces", "100,200", none},
                    ValueCase{"OneNumber", "{100}", none},
                    ValueCase{"EmptyBraces", "{}", none},
                    ValueCase{"Empty", "", none}),
    test::CaseName());

TEST(LayoutValueText, ParsesBackToItsNumbers) {
    // The extremes check that the text form carries the full int range both ways.
    for (const LayoutPair& pair : {LayoutPair{0, 0}, LayoutPair{-12, 345}, LayoutPair{INT_MIN, INT_MAX}}) {
        EXPECT_EQ(parse_layout_value(layout_value(pair.first, pair.second)), pair);
    }
    EXPECT_EQ(layout_value(-12, 345), "{-12,345}");
}

// ---- Loading ----

// The eight place values in control order, then the size; nullptr leaves the line out of the file.
using FileValues = std::array<const char*, 9>;
// One value per file line in file order: indexes 0 to 7 follow k_layout_controls, index 8 is the
// window size.
constexpr FileValues k_full = {"{1,2}", "{3,4}", "{5,6}", "{7,8}", "{9,10}", "{11,12}", "{13,14}", "{15,16}", "{800,600}"};
// The places a full file yields; the size, {800,600}, is checked apart.
constexpr std::array<Place, 8> k_all_places = {LayoutPair{1, 2},   LayoutPair{3, 4},   LayoutPair{5, 6},
                                               LayoutPair{7, 8},   LayoutPair{9, 10},  LayoutPair{11, 12},
                                               LayoutPair{13, 14}, LayoutPair{15, 16}};

struct LoadCase {
    const char* name;
    // When false, nothing is written and `values` goes unused, so every read returns the empty
    // default.
    bool file_exists;
    FileValues values;
    std::array<Place, 8> places;
    Place size;
};

// Empty strings are still written as "key=" lines, which read back as empty just like an absent
// key; only nullptr leaves the line out.
std::string layout_file_text(const FileValues& values) {
    std::string text = "[位置]\n";
    for (std::size_t i = 0; i < k_layout_controls.size(); ++i) {
        if (values[i] != nullptr) text += std::string(k_layout_controls[i]) + "=" + values[i] + "\n";
    }
    text += "[宽高]\n";
    if (values[8] != nullptr) text += std::string("窗口=") + values[8] + "\n";
    return ansi(text);
}

class LayoutLoad : public testing::TestWithParam<LoadCase> {};

// An empty read stops the load: the places from there on and the size stay unset. Text that reads
// but does not parse only leaves its own slot empty.
TEST_P(LayoutLoad, AppliesPlacesUpToFirstMissingOne) {
    const LoadCase& c = GetParam();
    const test::ScratchFolder folder;
    const std::string path = (folder.path() / "自由排版.ini").string();
    if (c.file_exists) test::write_bytes(path, layout_file_text(c.values));

    // The rules take a reader rather than a path; here it returns "" for a missing key, which the
    // plan treats as the end of the file's values.
    const LayoutPlan plan = plan_layout_load(
        [&](std::string_view section, std::string_view key) { return read_ini_value(path, section, key, ""); });
    EXPECT_EQ(plan.places, c.places);
    EXPECT_EQ(plan.size, c.size);
}

// In MissingEntryStopsEverythingAfterIt the fourth line is absent, so places 4 to 8 and the size
// stay empty although their lines exist. In UnparsableValuesAreSkipped "3,4" and "{5}" fail alone
// and the rest, size included, still apply.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutLoad,
    testing::Values(
        LoadCase{"NoFile", false, k_full, {}, none},
        LoadCase{"FullFile", true, k_full, k_all_places, LayoutPair{800, 600}},
        LoadCase{"MissingEntryStopsEverythingAfterIt",
                 true,
                 {"{1,2}", "{3,4}", "{5,6}", nullptr, "{9,10}", "{11,12}", "{13,14}", "{15,16}", "{800,600}"},
                 {LayoutPair{1, 2}, LayoutPair{3, 4}, LayoutPair{5, 6}, none, none, none, none, none},
                 none},
        LoadCase{"EmptyFirstValueStopsAtOnce",
                 true,
                 {"", "{3,4}", "{5,6}", "{7,8}", "{9,10}", "{11,12}", "{13,14}", "{15,16}", "{800,600}"},
                 {},
                 none},
        LoadCase{"UnparsableValuesAreSkipped",
                 true,
                 {"{1,2}", "3,4", "{5}", "{7,8}", "{9,10}", "{11,12}", "{13,14}", "{15,16}", "{800,600}"},
                 {LayoutPair{1, 2}, none, none, LayoutPair{7, 8}, LayoutPair{9, 10}, LayoutPair{11, 12},
                  LayoutPair{13, 14}, LayoutPair{15, 16}},
                 LayoutPair{800, 600}},
        LoadCase{"BlanksAndNegativeNumbers",
                 true,
                 {"{ -1 , -2}", "{3,4}", "{5,6}", "{7,8}", "{9,10}", "{11,12}", "{13,14}", "{15,16}", "{ 800 ,600 }"},
                 {LayoutPair{-1, -2}, LayoutPair{3, 4}, LayoutPair{5, 6}, LayoutPair{7, 8}, LayoutPair{9, 10},
                  LayoutPair{11, 12}, LayoutPair{13, 14}, LayoutPair{15, 16}},
                 LayoutPair{800, 600}},
        LoadCase{"EmptySizeLeavesSize",
                 true,
                 {"{1,2}", "{3,4}", "{5,6}", "{7,8}", "{9,10}", "{11,12}", "{13,14}", "{15,16}", ""},
                 k_all_places,
                 none},
        LoadCase{"UnparsableSizeIsSkipped",
                 true,
                 {"{1,2}", "{3,4}", "{5,6}", "{7,8}", "{9,10}", "{11,12}", "{13,14}", "{15,16}", "800x600"},
                 k_all_places,
                 none}),
    test::CaseName());

// ---- Saving ----

TEST(LayoutSave, WritesNineEntriesInFileOrder) {
    const std::array<LayoutPair, 8> places = {LayoutPair{1, 2},   LayoutPair{3, 4},   LayoutPair{5, 6},
                                              LayoutPair{7, 8},   LayoutPair{9, 10},  LayoutPair{11, 12},
                                              LayoutPair{13, 14}, LayoutPair{-15, 16}};
    const std::vector<IniEntry> entries = layout_entries(places, 800, 600);
    // Stops here if the count is wrong, so the indexing below stays in range.
    ASSERT_EQ(entries.size(), 9u);
    for (std::size_t i = 0; i < k_layout_controls.size(); ++i) {
        EXPECT_EQ(entries[i].section, ansi("位置"));
        EXPECT_EQ(entries[i].key, ansi(k_layout_controls[i]));
        EXPECT_EQ(entries[i].value, layout_value(places[i].first, places[i].second));
    }
    EXPECT_EQ(entries[8].section, ansi("宽高"));
    EXPECT_EQ(entries[8].key, ansi("窗口"));
    EXPECT_EQ(entries[8].value, "{800,600}");

    // What a save writes, the next load applies in full.
    const test::ScratchFolder folder;
    const std::string path = (folder.path() / "自由排版.ini").string();
    // The same reader as in the load cases reads the written file, so this checks the two ends
    // against each other.
    ASSERT_TRUE(write_ini_values(path, entries));
    const LayoutPlan plan = plan_layout_load(
        [&](std::string_view section, std::string_view key) { return read_ini_value(path, section, key, ""); });
    for (std::size_t i = 0; i < places.size(); ++i) EXPECT_EQ(plan.places[i], places[i]);
    EXPECT_EQ(plan.size, (LayoutPair{800, 600}));
}

// ---- Where the file lives ----

// Sets an environment variable for one test and puts back what was there.
class ScopedEnv {
public:
    // Keeps the old value only if the variable was set; the final 1 makes setenv overwrite it.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Restores the old value, or removes the variable if it was unset, so later tests see the
    // environment as it was.
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // Copying is barred so the restore runs only once.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Points at the caller's string, which must outlive this object; every use here passes a
    // literal.
    const char* name_;
    // Empty means the variable was unset, which is kept apart from a variable set to "".
    std::optional<std::string> old_;
};

class LayoutFilePath : public testing::Test {
protected:
    // Every path below is built from the scratch folder, so a test cannot go on without one.
    void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
    std::string in_folder(const std::string& name) const { return (folder_.path() / name).string(); }

    test::ScratchFolder folder_;
};

TEST_F(LayoutFilePath, WritableProgramFolderHoldsTheFile) {
    EXPECT_EQ(layout_file_path(folder_.path().string()), folder_.path().string() + "/自由排版.ini");
}

// Read and execute bits only: without write permission the program folder cannot hold the file.
TEST_F(LayoutFilePath, ReadOnlyProgramFolderSendsFileToConfigFolder) {
    // Permission bits do not stop root from writing, so for root the folder would still count as
    // writable.
    if (test::running_as_root()) GTEST_SKIP() << "root writes into read-only folders";
    const std::string program = in_folder("program");
    fs::create_directory(program);
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // An absolute XDG_CONFIG_HOME receives the file under a melkora folder.
    const ScopedEnv config("XDG_CONFIG_HOME", in_folder("config"));
    EXPECT_EQ(layout_file_path(program), in_folder("config") + "/melkora/自由排版.ini");
}

// A prefix this user owns is still the install's: the layout goes where a read-only one sends it.
TEST_F(LayoutFilePath, InstalledProgramFolderSendsFileToConfigFolderEvenWhenWritable) {
    const std::string program = in_folder("prefix/bin");
    fs::create_directories(program);
    // Creating the file that installed_program_entry names is enough for the writable folder to be
    // treated as installed.
    const fs::path entry = fs::weakly_canonical(installed_program_entry(program));
    fs::create_directories(entry.parent_path());
    test::write_bytes(entry, "[Desktop Entry]\n");
    const ScopedEnv config("XDG_CONFIG_HOME", in_folder("config"));
    EXPECT_EQ(layout_file_path(program), in_folder("config") + "/melkora/自由排版.ini");
}

// Root may write anywhere, but not into a folder that is not there.
TEST_F(LayoutFilePath, MissingProgramFolderSendsFileToConfigFolder) {
    const ScopedEnv config("XDG_CONFIG_HOME", in_folder("config"));
    // The missing folder is not writable even for root, so this case runs under any user.
    const std::string path = layout_file_path(in_folder("missing"));
    EXPECT_EQ(path, in_folder("config") + "/melkora/自由排版.ini");

    // The config folder does not exist yet; preparing the directory must create <config>/melkora
    // before a save can succeed.
    ASSERT_TRUE(prepare_layout_directory(path));
    EXPECT_TRUE(fs::is_directory(in_folder("config") + "/melkora"));
    // Places left at {0,0}; only the write's success matters here.
    EXPECT_TRUE(write_ini_values(path, layout_entries({}, 800, 600)));
}

TEST_F(LayoutFilePath, RelativeConfigHomeFallsBackToHomeConfig) {
    // A relative XDG_CONFIG_HOME is passed over in favour of $HOME/.config.
    const ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
    const ScopedEnv home("HOME", in_folder("home"));
    EXPECT_EQ(layout_file_path(in_folder("missing")), in_folder("home") + "/.config/melkora/自由排版.ini");
}

TEST(LayoutFilePathOfProgram, IsBesideTheRunningProgramWhenWritable) {
    // The running test binary's folder, which the no-argument layout_file_path uses.
    const std::string folder = fs::read_symlink("/proc/self/exe").parent_path().string();
    // The case cannot hold in a read-only folder, so it is skipped rather than failed.
    if (::access(folder.c_str(), W_OK) != 0) GTEST_SKIP() << "the test program's folder is read-only";
    EXPECT_EQ(layout_file_path(), folder + "/自由排版.ini");
}

}  // namespace
}  // namespace melkora
