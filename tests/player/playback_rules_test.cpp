// The player's times, progress, lyric lines and captions, and the temporary copy's path.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

#include "tests/web/case_name.h"

#include "player/playback_rules.h"

namespace melkora {

// Found by the name lookup of the tests' messages: a line reads as its time and its text.
void PrintTo(const TimedLyrics::Line& line, std::ostream* out) { *out << line.ms << " \"" << line.text << '"'; }

namespace {

// Six CR LF pairs, which the volume caption puts between its percentage and its label; every
// expected volume caption is built from this one constant.
const Text k_six_crlf = "\r\n\r\n\r\n\r\n\r\n\r\n";
// The largest long long, used to push format_mmss and progress_percent to the far edge of their
// input range.
constexpr long long k_max = std::numeric_limits<long long>::max();

// ---- format_mmss ------------------------------------------------------------------------------

struct MmssCase {
    const char* name;
    // A count of seconds, negative ones included; format_mmss takes it as it is.
    long long seconds;
    Text expected;
};

class FormatMmss : public testing::TestWithParam<MmssCase> {};

// Each case compares the whole string, so the separator and the padding of both fields are pinned
// down.
TEST_P(FormatMmss, PadsMinutesAndSecondsToTwoCharacters) {
    EXPECT_EQ(format_mmss(GetParam().seconds), GetParam().expected);
}

// Worked numbers: 185 s is 3 min 5 s, giving 03:05, and 6005 s gives 100 minutes, so minutes grow
// past two digits. The negative rows expect the minutes rounded down while the seconds keep the
// sign of the count: -65 reads as -2 and -5. The largest count splits into 153722867280912930
// minutes and 7 seconds, since 153722867280912930 × 60 is 9223372036854775800.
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
    // Lyric text as given, and the lines expected from it, in order.
    const char* name;
    Text lyrics;
    std::vector<Text> lines;
};

class SplitLyrics : public testing::TestWithParam<SplitCase> {};

// Only the two-byte CR LF pair splits. A lone LF or CR stays inside its line, a final CR LF opens
// no empty last line, and empty text gives no lines at all.
TEST_P(SplitLyrics, BreaksAtCrLfOnly) {
    EXPECT_EQ(split_lyrics(GetParam().lyrics), GetParam().lines);
}

// In the last row, the lone high byte before CR LF must not take the CR with it: the break still
// falls right after that byte.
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

// Worked: 92750 of 185500 is exactly half, so 50. 185499 of 185500 is 99.9995 %, which truncates
// to 99. A total of zero or below, or a negative position, gives 0.
TEST_P(ProgressPercent, TruncatesTheShare) {
    EXPECT_EQ(progress_percent(GetParam().position_ms, GetParam().total_ms), GetParam().percent);
}

// A position past the end is not capped (371000 of 185500 gives 200). A share too large for an int
// gives 100, and a hugely negative one gives 0.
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

// Device position and total in ms, the song's length in seconds as the list states it, and the
// elapsed seconds expected.
struct ElapsedCase {
    const char* name;
    long long position_ms;
    long long total_ms;
    long long length_s;
    double seconds;
};

class ElapsedSeconds : public testing::TestWithParam<ElapsedCase> {};

// The device's share is applied to the listed length. 100000 of 200000 is half, and half of the
// listed 240 s is 120 s, even though the device reports 200 s. A total of 0 gives 0.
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

// ---- timed lyrics -----------------------------------------------------------------------------

// Laid out as a published details answer lays out its lyrics: a byte-order mark, the tags that
// describe the song, a first line before the first second, two lines sharing their time.
Text published_lyric() {
    // The raw mark bytes come before the converted text. Ten tag lines precede six timed lines:
    // one at 0.78 s, before the first whole second, and two sharing 3.89 s. One line's text holds
    // a time of its own, which must not be read as a tag.
    return "\xEF\xBB\xBF" + ansi("[id:$00000000]\r\n[ar:周杰伦]\r\n[ti:安静]\r\n[by:]\r\n"
                                 "[hash:b2f5e3ca5e8e6e1d2a1c5c0b3ce9e8a1]\r\n[al:]\r\n[sign:]\r\n[qq:]\r\n"
                                 "[total:334000]\r\n[offset:0]\r\n"
                                 "[00:00.78]周杰伦 - 安静\r\n"
                                 "[00:03.89]词：周杰伦\r\n"
                                 "[00:03.89]曲：周杰伦\r\n"
                                 "[00:05.12]编曲：钟兴民\r\n"
                                 "[00:09.40]只剩下钢琴陪我弹了一天 00:09\r\n"
                                 "[00:14.02]\r\n");
}

// Expected lines in time order, each with its time in ms and its text without the tag.
struct ParseCase {
    const char* name;
    Text lyrics;
    std::vector<TimedLyrics::Line> lines;
};

// gtest prints a failing parameter through this overload; printing only the name keeps the long
// lyric text out of the test's messages.
void PrintTo(const ParseCase& row, std::ostream* out) { *out << row.name; }

class TimedLyricsParse : public testing::TestWithParam<ParseCase> {};

// Comparing the whole vector checks order too: lines sharing a time keep their order in the text.
TEST_P(TimedLyricsParse, KeepsTimedLinesByTimeWithoutTheirTags) {
    EXPECT_EQ(TimedLyrics(GetParam().lyrics).lines(), GetParam().lines);
}

// Fractions are read as decimal parts of a second, so .5 is 500 ms, .25 is 250 ms and .125 is 125
// ms, and [01:02] alone is 62000 ms; the result is sorted by time, not by input order. A tag must
// start the line. A bad digit, an empty field, four fraction digits or a missing closing bracket
// gives no time. A line with several tags appears once per tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimedLyricsParse,
    testing::Values(
        ParseCase{"PublishedLyricDropsItsDescribingTags",
                  published_lyric(),
                  {{780, ansi("周杰伦 - 安静")},
                   {3890, ansi("词：周杰伦")},
                   {3890, ansi("曲：周杰伦")},
                   {5120, ansi("编曲：钟兴民")},
                   {9400, ansi("只剩下钢琴陪我弹了一天 00:09")},
                   {14020, ""}}},
        ParseCase{"ThreeTagWidths", "[01:02]a\r\n[01:02.5]b\r\n[01:02.25]c\r\n[01:02.125]d",
                  {{62000, "a"}, {62125, "d"}, {62250, "c"}, {62500, "b"}}},
        ParseCase{"MinutesBeyondTwoDigits", "[100:05.00]x", {{6005000, "x"}}},
        ParseCase{"ByteOrderMarkAsCodePageText", "\x84\x31\x95\x33[00:01.00]x\r\n\x84\x31\x95\x33[ar:y]",
                  {{1000, "x"}}},
        ParseCase{"SeveralTagsShowTheLineAtEach", "[00:30.00][00:10.00]chorus\r\n[00:20.00]verse",
                  {{10000, "chorus"}, {20000, "verse"}, {30000, "chorus"}}},
        ParseCase{"TagMustStandFirst", " [00:01.00]a\r\nb [00:02.00]\r\n[00:03.00]c", {{3000, "c"}}},
        ParseCase{"BrokenTagsAreNoTime",
                  "[0a:01.00]a\r\n[00:01.]b\r\n[00:01.1234]c\r\n[:01.00]d\r\n[00:01.00e\r\n[00:]f\r\n[offset:500]g",
                  {}},
        ParseCase{"LinesNotSeparatedByCrLfAreOne", "[00:01.00]a\n[00:02.00]b", {{1000, "a\n[00:02.00]b"}}},
        ParseCase{"Empty", "", {}}),
    test::CaseName());

// One clock tick at second x, or a seek to it, and what the tick writes.
struct Step {
    // tick checks what due_until writes at x. seek calls restart_at(x) and checks nothing, so its
    // written stays empty.
    enum { tick, seek } kind;
    double x;
    Text written;
};

struct TickCase {
    const char* name;
    Text lyrics;
    std::vector<Step> steps;
};

void PrintTo(const TickCase& row, std::ostream* out) { *out << row.name; }

class TimedLyricsTicks : public testing::TestWithParam<TickCase> {};

// All steps run in order on one object, so each tick sees what the earlier ticks and seeks left
// behind.
TEST_P(TimedLyricsTicks, WriteEachLineOnceAsTheSongReachesIt) {
    TimedLyrics lyrics(GetParam().lyrics);
    for (std::size_t k = 0; k < GetParam().steps.size(); ++k) {
        const Step& step = GetParam().steps[k];
        if (step.kind == Step::seek) {
            lyrics.restart_at(step.x);
        } else {
            EXPECT_EQ(lyrics.due_until(step.x), step.written) << "step " << k << " at " << step.x;
        }
    }
}

constexpr auto tick = Step::tick;
constexpr auto seek = Step::seek;

// A tick at x writes every line timed at or before x that has not been written yet, each followed
// by CR LF. So a tick at 6.0 after one at 0.5 writes the four lines from 0.78 s to 5.12 s at once.
// A seek to x counts the lines before x as passed: after a seek back to 2.0, the 0.78 s line is
// not written again, while the 3.89 s pair comes with the tick at 4.0. The empty line at 14.02 s
// writes a bare CR LF.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimedLyricsTicks,
    testing::Values(
        TickCase{"FirstTickWritesTheLineBeforeTheFirstSecond",
                 published_lyric(),
                 {{tick, 1.01, ansi("周杰伦 - 安静\r\n")}, {tick, 2.0, ""}}},
        TickCase{"TwoTicksInOneSecondWriteItsLinesOnce",
                 published_lyric(),
                 {{tick, 1.0, ansi("周杰伦 - 安静\r\n")},
                  {tick, 3.5, ""},
                  {tick, 3.9, ansi("词：周杰伦\r\n曲：周杰伦\r\n")},
                  {tick, 3.99, ""},
                  {tick, 4.0, ""}}},
        TickCase{"SkippedSecondsLinesComeWithTheNextTick",
                 published_lyric(),
                 {{tick, 0.5, ""}, {tick, 6.0, ansi("周杰伦 - 安静\r\n词：周杰伦\r\n曲：周杰伦\r\n编曲：钟兴民\r\n")}}},
        TickCase{"TimeInTheTextIsNotItsTime",
                 published_lyric(),
                 {{tick, 9.0, ansi("周杰伦 - 安静\r\n词：周杰伦\r\n曲：周杰伦\r\n编曲：钟兴民\r\n")},
                  {tick, 9.3, ""},
                  {tick, 9.4, ansi("只剩下钢琴陪我弹了一天 00:09\r\n")},
                  {tick, 14.5, "\r\n"},
                  {tick, 400.0, ""}}},
        TickCase{"SeekBackWritesTheLinesAgainAsTheSongReachesThem",
                 published_lyric(),
                 {{tick, 6.0, ansi("周杰伦 - 安静\r\n词：周杰伦\r\n曲：周杰伦\r\n编曲：钟兴民\r\n")},
                  {seek, 2.0, ""},
                  {tick, 3.0, ""},
                  {tick, 4.0, ansi("词：周杰伦\r\n曲：周杰伦\r\n")},
                  {tick, 5.0, ""}}},
        TickCase{"SeekForwardPassesTheLinesBetween",
                 published_lyric(),
                 {{tick, 1.0, ansi("周杰伦 - 安静\r\n")},
                  {seek, 5.0, ""},
                  {tick, 5.1, ""},
                  {tick, 6.0, ansi("编曲：钟兴民\r\n")},
                  {seek, 9.4, ""},
                  {tick, 9.4, ansi("只剩下钢琴陪我弹了一天 00:09\r\n")}}},
        TickCase{"UnknownPositionWritesNothing", "[00:00.00]a\r\n[00:01.00]b",
                 {{tick, -0.5, ""}, {tick, 1.0, "a\r\nb\r\n"}}},
        TickCase{"NoTimedLinesNoText", "[ar:x]\r\nplain words 00:01",
                 {{tick, 1.0, ""}, {tick, 2.0, ""}}}),
    test::CaseName());

// ---- is_web_address ---------------------------------------------------------------------------

struct AddressCase {
    const char* name;
    Text address;
    bool web;
};

class IsWebAddress : public testing::TestWithParam<AddressCase> {};

// The scheme matches in any case and must be followed by two slashes and a non-empty host;
// anything before the scheme, a blank included, rejects the address.
TEST_P(IsWebAddress, AcceptsOnlyHttpAndHttpsWithAHost) {
    EXPECT_EQ(is_web_address(GetParam().address), GetParam().web);
}

// Rows that get as far as a host can still fail: a CR LF inside the address, a bracketed host that
// is empty or never closed, or a user part or port with no host. Paths, devices, and file or ftp
// addresses fail outright.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsWebAddress,
    testing::Values(AddressCase{"Http", "http://127.0.0.1:8080/audio/a.mp3", true},
                    AddressCase{"Https", "https://example.org/a.mp3?x=1", true},
                    AddressCase{"SchemeInAnyCase", "HtTpS://EXAMPLE.org/a.mp3", true},
                    AddressCase{"HostOnly", "http://example.org", true},
                    AddressCase{"UserPartAndPort", "http://u:p@example.org:81/a", true},
                    AddressCase{"BracketedHost", "http://[::1]:81/a", true},
                    AddressCase{"WordsBeyondAsciiInThePath", ansi("http://example.org/歌.mp3"), true},
                    AddressCase{"Empty", "", false},
                    AddressCase{"FileAddress", "file:///etc/hostname", false},
                    AddressCase{"Path", "/etc/hostname", false},
                    AddressCase{"Device", "/dev/zero", false},
                    AddressCase{"RelativePath", "audio/a.mp3", false},
                    AddressCase{"Ftp", "ftp://example.org/a.mp3", false},
                    AddressCase{"Garbage", "\x01\xFFzz::", false},
                    AddressCase{"SchemeWithoutSlashes", "http:example.org/a", false},
                    AddressCase{"NoHost", "http:///etc/hostname", false},
                    AddressCase{"PortWithoutHost", "http://:80/a", false},
                    AddressCase{"UserPartWithoutHost", "http://user@/a", false},
                    AddressCase{"EmptyBrackets", "http://[]/a", false},
                    AddressCase{"UnclosedBracket", "http://[::1/a", false},
                    AddressCase{"LeadingBlank", " http://example.org/a", false},
                    AddressCase{"LineBreakInside", "http://example.org/a\r\nHost: x", false},
                    AddressCase{"SchemeAlone", "https://", false},
                    AddressCase{"SchemeLookalike", "httpx://example.org", false}),
    test::CaseName());

// ---- captions ---------------------------------------------------------------------------------

struct CaptionCase {
    const char* name;
    long long length_s;
    // The position in seconds, which may run past the listed length.
    double x;
    Text caption;
};

class RemainingTimeCaption : public testing::TestWithParam<CaptionCase> {};

// The remainder is the listed length minus the position, with the fraction cut off. 185 - 0.4 =
// 184.6 shows as 03:04, and 185 - 185.7 = -0.7 cuts to 0 and shows as 00:00. At 200 s the
// remainder is -15, which format_mmss writes as -1:-15.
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

// With no position given, the caption holds only the total, the same part that opens the
// remaining-time caption.
TEST(TotalTimeCaption, ShowsTheLength) {
    EXPECT_EQ(total_time_caption(185), ansi("总时间[03:05]"));
}

struct VolumeCase {
    const char* name;
    // Slider value of an upside-down bar, so 0 is the top.
    int bar_position;
    Text caption;
};

class VolumeCaption : public testing::TestWithParam<VolumeCase> {};

// The volume is 100 minus the bar position: 60 gives 40 %, the top (0) gives 100 % and the bottom
// (100) gives 0 %. The caption is the percentage, six CR LF pairs, then the label.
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
    // The song's name as the list shows it; it may hold slashes or be empty.
    Text song_name;
    Text path;
};

class TempCopyPath : public testing::TestWithParam<PathCase> {};

// Every slash in the name becomes an underscore and .mp3 is appended, so the file sits directly in
// the given directory. AC/DC becomes AC_DC, and .. becomes ...mp3 rather than a step up. An empty
// name still gives a file named .mp3.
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
