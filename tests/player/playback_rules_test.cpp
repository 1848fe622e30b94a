// The player's times, progress, lyric lines and captions, and the temporary copy's path.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "tests/web/case_name.h"

#include "player/playback_rules.h"

namespace melkora {
namespace {

const Text k_six_crlf = "\r\n\r\n\r\n\r\n\r\n\r\n";
constexpr long long k_max = std::numeric_limits<long long>::max();

// ---- format_mmss ------------------------------------------------------------------------------

struct MmssCase {
    const char* name;
    long long seconds;
    Text expected;
};

class FormatMmss : public testing::TestWithParam<MmssCase> {};

TEST_P(FormatMmss, PadsMinutesAndSecondsToTwoCharacters) {
    EXPECT_EQ(format_mmss(GetParam().seconds), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatMmss,
    testing::Values(MmssCase{"Zero", 0, "00:00"},
                    MmssCase{"LastSecondOfAMinute", 59, "00:59"},
                    MmssCase{"OneMinute", 60, "01:00"},
                    MmssCase{"MinutesAndSeconds", 185, "03:05"},
                    MmssCase{"MinutesAreNotLimited", 6005, "100:05"},
                    MmssCase{"NegativeSecondsKeepTheirSign", -5, "-1:-5"},
                    MmssCase{"NegativeMinutesRoundDown", -65, "-2:-5"},
                    MmssCase{"NegativeWholeMinuteShowsNoNegativeZero", -60, "-1:00"},
                    MmssCase{"LargestCount", k_max, "153722867280912930:07"}),
    test::CaseName());

// ---- split_lyrics -----------------------------------------------------------------------------

struct SplitCase {
    const char* name;
    Text lyrics;
    std::vector<Text> lines;
};

class SplitLyrics : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitLyrics, BreaksAtCrLfOnly) {
    EXPECT_EQ(split_lyrics(GetParam().lyrics), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLyrics,
    testing::Values(
        SplitCase{"CrLfLines", ansi("[00:01.00]第一行\r\n[00:02.00]第二行"),
                  {ansi("[00:01.00]第一行"), ansi("[00:02.00]第二行")}},
        SplitCase{"TrailingCrLfAddsNoLine", "a\r\nb\r\n", {"a", "b"}},
        SplitCase{"EmptyLinesAtStartAndBetweenKept", "\r\na\r\n\r\nb", {"", "a", "", "b"}},
        SplitCase{"OnlyCrLf", "\r\n", {""}},
        SplitCase{"EmptyText", "", {}},
        SplitCase{"LfOnlyIsOneLine", "a\nb\n", {"a\nb\n"}},
        SplitCase{"LoneCrIsNoBreak", "a\rb", {"a\rb"}},
        SplitCase{"CutCharacterDoesNotSwallowTheBreak", "a\xB5\r\nb", {"a\xB5", "b"}}),
    test::CaseName());

// ---- progress_percent and elapsed_seconds -----------------------------------------------------

struct ProgressCase {
    const char* name;
    long long position_ms;
    long long total_ms;
    int percent;
};

class ProgressPercent : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressPercent, TruncatesTheShare) {
    EXPECT_EQ(progress_percent(GetParam().position_ms, GetParam().total_ms), GetParam().percent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressPercent,
    testing::Values(ProgressCase{"Half", 92'750, 185'500, 50},
                    ProgressCase{"Start", 0, 185'500, 0},
                    ProgressCase{"End", 185'500, 185'500, 100},
                    ProgressCase{"TruncatedNotRounded", 185'499, 185'500, 99},
                    ProgressCase{"UnknownPosition", -1, 1, 0},
                    ProgressCase{"UnknownTotal", 1'000, 0, 0},
                    ProgressCase{"NegativeTotal", 1'000, -5, 0},
                    ProgressCase{"PastTheEndKept", 371'000, 185'500, 200},
                    ProgressCase{"BeyondIntClampedHigh", k_max, 1, 100},
                    ProgressCase{"BeyondIntClampedLow", -k_max, 1, 0}),
    test::CaseName());

struct ElapsedCase {
    const char* name;
    long long position_ms;
    long long total_ms;
    long long length_s;
    double seconds;
};

class ElapsedSeconds : public testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedSeconds, ScalesTheShareToTheListedLength) {
    const ElapsedCase& c = GetParam();
    EXPECT_DOUBLE_EQ(elapsed_seconds(c.position_ms, c.total_ms, c.length_s), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElapsedSeconds,
    testing::Values(ElapsedCase{"HalfwayIsNotRounded", 92'750, 185'500, 185, 92.5},
                    ElapsedCase{"ListedLengthDiffersFromDevice", 100'000, 200'000, 240, 120.0},
                    ElapsedCase{"UnknownTotal", 92'750, 0, 185, 0.0}),
    test::CaseName());

// ---- the lyric rule ---------------------------------------------------------------------------

struct LyricCase {
    const char* name;
    Text line;
    double x;
    std::optional<Text> contribution;
};

class LyricContribution : public testing::TestWithParam<LyricCase> {};

TEST_P(LyricContribution, WritesMatchingLinesWithoutTheirTag) {
    EXPECT_EQ(lyric_contribution(GetParam().line, GetParam().x), GetParam().contribution);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LyricContribution,
    testing::Values(
        LyricCase{"TagMatches", ansi("[01:32.50]第二行"), 92.5, ansi("第二行\r\n")},
        LyricCase{"OtherSecond", "[01:31.00]x", 92.5, std::nullopt},
        LyricCase{"SecondsAreTruncated", "[01:32.00]x", 92.99, "x\r\n"},
        LyricCase{"TimeOutsideTheTagMatches", "[00:10.00]at 01:32 again", 92.5, "at 01:32 again\r\n"},
        LyricCase{"TagOnlyLineGivesBreak", "[01:32.50]", 92.5, "\r\n"},
        LyricCase{"ShortLineGivesBreak", "01:32", 92.5, "\r\n"},
        LyricCase{"EmptyLine", "", 92.5, std::nullopt}),
    test::CaseName());

TEST(LyricTick, HalfwayThroughASongShowsItsLineAndRemainingTime) {
    const Text lyrics = ansi("[00:00.00]第一行\r\n[01:31.00]x\r\n[01:32.50]第二行\r\n[02:00.00]01:32 的歌\r\n");
    const double x = elapsed_seconds(92'750, 185'500, 185);
    EXPECT_DOUBLE_EQ(x, 92.5);
    EXPECT_EQ(due_lyrics(split_lyrics(lyrics), x), ansi("第二行\r\n01:32 的歌\r\n"));
    EXPECT_EQ(remaining_time_caption(185, x), ansi("总时间[03:05] - 剩余时间[01:32]"));
}

TEST(LyricTick, NoLineDueGivesEmptyText) {
    EXPECT_EQ(due_lyrics({"[00:01.00]a", "[00:02.00]b"}, 10.0), "");
}

// ---- captions ---------------------------------------------------------------------------------

struct CaptionCase {
    const char* name;
    long long length_s;
    double x;
    Text caption;
};

class RemainingTimeCaption : public testing::TestWithParam<CaptionCase> {};

TEST_P(RemainingTimeCaption, ShowsTotalAndTruncatedRemainder) {
    EXPECT_EQ(remaining_time_caption(GetParam().length_s, GetParam().x), GetParam().caption);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemainingTimeCaption,
    testing::Values(CaptionCase{"AtStart", 185, 0.0, ansi("总时间[03:05] - 剩余时间[03:05]")},
                    CaptionCase{"RemainderTruncated", 185, 0.4, ansi("总时间[03:05] - 剩余时间[03:04]")},
                    CaptionCase{"JustPastTheEndShowsZero", 185, 185.7, ansi("总时间[03:05] - 剩余时间[00:00]")},
                    CaptionCase{"FarPastTheEndGoesNegative", 185, 200.0, ansi("总时间[03:05] - 剩余时间[-1:-15]")}),
    test::CaseName());

TEST(TotalTimeCaption, ShowsTheLength) {
    EXPECT_EQ(total_time_caption(185), ansi("总时间[03:05]"));
}

struct VolumeCase {
    const char* name;
    int bar_position;
    Text caption;
};

class VolumeCaption : public testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeCaption, ShowsTheVolumeTheUpsideDownBarStandsFor) {
    EXPECT_EQ(volume_caption(volume_from_bar(GetParam().bar_position)), GetParam().caption);
}

INSTANTIATE_TEST_SUITE_P(Cases, VolumeCaption,
                         testing::Values(VolumeCase{"Middle", 60, "40%" + k_six_crlf + ansi("音量")},
                                         VolumeCase{"Top", 0, "100%" + k_six_crlf + ansi("音量")},
                                         VolumeCase{"Bottom", 100, "0%" + k_six_crlf + ansi("音量")}),
                         test::CaseName());

// ---- temp_copy_path ---------------------------------------------------------------------------

struct PathCase {
    const char* name;
    Text song_name;
    Text path;
};

class TempCopyPath : public testing::TestWithParam<PathCase> {};

TEST_P(TempCopyPath, PutsTheSafeNameInTheTemporaryDirectory) {
    EXPECT_EQ(temp_copy_path("/tmp/melkora/", GetParam().song_name), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TempCopyPath,
    testing::Values(PathCase{"SlashesReplaced", ansi("AC/DC 乐队 - 高速/公路"),
                             ansi("/tmp/melkora/AC_DC 乐队 - 高速_公路.mp3")},
                    PathCase{"DotsStayInTheDirectory", "..", "/tmp/melkora/...mp3"},
                    PathCase{"EmptyName", "", "/tmp/melkora/.mp3"}),
    test::CaseName());

}  // namespace
}  // namespace melkora
