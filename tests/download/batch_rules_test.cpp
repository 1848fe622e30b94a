// Where a batch's files go, how two songs of one name are kept apart, and the progress text.
#include <gtest/gtest.h>

#include "tests/web/case_name.h"

#include "download/batch_rules.h"

namespace melkora {
namespace {

// Byte counts; speed is shown as speed/1024 with two decimals and a "KB" unit.
struct ProgressCase {
    const char* name;
    std::int64_t done;
    std::int64_t total;
    std::int64_t speed;
    Text expected;
};

class ProgressText : public testing::TestWithParam<ProgressCase> {};

// The share is done*100/total, rounded half away from zero: 1/200 is 0.5% and shows 1, 1/400 is
// 0.25% and shows 0, 5/200 is 2.5% and shows 3. With a total of 0, done is shown in KB instead of
// a percentage.
TEST_P(ProgressText, ShowsShareAndSpeed) {
    const ProgressCase& c = GetParam();
    EXPECT_EQ(progress_text(c.done, c.total, c.speed), c.expected);
}

// BeyondFourGigabytes needs 64-bit arithmetic: 3000000000*100 cannot fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressText,
    testing::Values(
        ProgressCase{"HalfWithTwoKilobytes", 50, 100, 2048, "50% + 2.00KB"},
        ProgressCase{"HalfPercentRoundsUp", 1, 200, 0, "1% + 0.00KB"},
        ProgressCase{"QuarterPercentRoundsDown", 1, 400, 0, "0% + 0.00KB"},
        ProgressCase{"TwoAndAHalfRoundsAwayFromZero", 5, 200, 0, "3% + 0.00KB"},
        // 128 bytes are exactly 0.125 KB: half away from zero, where printf would round to even.
        ProgressCase{"HalfHundredthRoundsUp", 0, 100, 128, "0% + 0.13KB"},
        ProgressCase{"ZerosKept", 0, 100, 1536, "0% + 1.50KB"},
        ProgressCase{"NoGrouping", 100, 100, 10485760, "100% + 10240.00KB"},
        ProgressCase{"BeyondFourGigabytes", 3000000000, 4000000000, 0, "75% + 0.00KB"},
        ProgressCase{"UnknownTotalShowsKilobytes", 2048, 0, 1024, "2.00KB + 1.00KB"}),
    test::CaseName{});

struct PathCase {
    const char* name;
    Text directory;
    Text base;
    Text expected;
};

class SavePath : public testing::TestWithParam<PathCase> {};

// A slash is added only when the directory lacks one. An empty directory gives the bare file name.
// ".mp3" is appended in every case.
TEST_P(SavePath, PutsTheFileInsideTheDirectory) {
    const PathCase& c = GetParam();
    EXPECT_EQ(save_path(c.directory, c.base), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavePath,
    testing::Values(PathCase{"WithSlash", ansi("/home/u/抖音歌曲cc/"), ansi("晚风"), ansi("/home/u/抖音歌曲cc/晚风.mp3")},
                    PathCase{"WithoutSlash", "/home/u/songs", "a", "/home/u/songs/a.mp3"},
                    PathCase{"EmptyDirectoryIsTheCurrentOne", "", "a", "a.mp3"}),
    test::CaseName{});

struct BatchNameCase {
    const char* name;
    Text names_so_far;
    Text song;
    Text expected;
};

class NameForBatch : public testing::TestWithParam<BatchNameCase> {};

// names_so_far is a list of comma-terminated names. A song counts as used when its name appears
// anywhere in the list, even inside a longer earlier name, matching case. A used name gets "(_N)",
// where N is the number passed in (4321 here).
TEST_P(NameForBatch, AddsSuffixWhenTheNameWasUsed) {
    const BatchNameCase& c = GetParam();
    EXPECT_EQ(name_for_batch(c.names_so_far, c.song, 4321), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameForBatch,
    testing::Values(BatchNameCase{"FirstOfTheBatch", "", ansi("晚风"), ansi("晚风")},
                    BatchNameCase{"UnusedName", ansi("星河,"), ansi("晚风"), ansi("晚风")},
                    BatchNameCase{"SameNameAgain", ansi("晚风,星河,"), ansi("晚风"), ansi("晚风(_4321)")},
                    BatchNameCase{"InsideAnEarlierName", ansi("晴天乐队 - 晴天,"), ansi("晴天"), ansi("晴天(_4321)")},
                    BatchNameCase{"CaseCounts", "Mira - Blues,", "mira", "mira"},
                    // The names are compared before they are made safe as file names.
                    BatchNameCase{"BeforeSanitising", "AC/DC,", "AC_DC", "AC_DC"}),
    test::CaseName{});

// 2000 draws, each required to fall within 123..9999 inclusive.
TEST(RandomSuffixNumber, StaysWithinItsRange) {
    for (int k = 0; k < 2000; ++k) {
        const int number = random_suffix_number();
        ASSERT_GE(number, 123);
        ASSERT_LE(number, 9999);
    }
}

}  // namespace
}  // namespace melkora
