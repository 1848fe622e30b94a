#pragma once
// What the player shows while a song plays: times as "mm:ss", the progress bar, the lyric lines
// the song has reached, the time and volume captions, and the temporary copy's path.
#include <cstddef>
#include <string_view>
#include <vector>

#include "extract/text.h"

namespace melkora {

// Minutes (floor of seconds / 60, unlimited) and the remainder (with the sign of the seconds),
// each padded to two characters with a leading "0": 185 -> "03:05", 6005 -> "100:05", -5 -> "-1:-5".
Text format_mmss(long long seconds);

// The lyric lines: pieces between CR LF pairs, empty ones kept but none after a trailing CR LF.
std::vector<Text> split_lyrics(std::string_view lyrics);

// Position as a share of the total, in whole percent truncated toward zero; 0 when the device
// cannot tell the position (-1) or the total is unknown (<= 0).
int progress_percent(long long position_ms, long long total_ms);

// The second of the song the position stands for, scaled to the song's listed length; 0 when the
// total is unknown.
double elapsed_seconds(long long position_ms, long long total_ms, long long length_s);

// A lyric's lines that carry a time tag ("[mm:ss.xx]", "[mm:ss]" or "[mm:ss.xxx]"; a line may
// start with several), in the order the song reaches them, and how far the song has got through
// them. Lines without a time tag ("[ar:...]", "[ti:...]") are no lyric lines: they never show.
// Read once when a song starts, so that a clock tick only looks at the lines it writes.
class TimedLyrics {
public:
    struct Line {
        long long ms;  // the time its tag names
        Text text;     // what follows the tags
        bool operator==(const Line&) const = default;
    };

    TimedLyrics() = default;
    // The lyrics as the details answer gives them, lines separated by CR LF.
    explicit TimedLyrics(std::string_view lyrics);

    // Every line whose time lies after the second the previous call reached and at or before
    // second x, each followed by CR LF, in order; the first call reaches back to the song's
    // start. A line is given once, however the calls fall, until a seek.
    Text due_until(double x);
    // The song moved to second x: from there on lines are due again as the song reaches them.
    void restart_at(double x);

    const std::vector<Line>& lines() const { return lines_; }

private:
    std::vector<Line> lines_;  // by time; lines of the same time as the lyric lists them
    std::size_t next_ = 0;     // the first line not yet due
};

// True for an address the player may stream or copy: "http://" or "https://" in any case, then a
// host; no control characters. Anything else (a path, "file:", "ftp:", a bare word) could make
// the player read a local file or device.
bool is_web_address(std::string_view address);

// "总时间[mm:ss] - 剩余时间[mm:ss]" and "总时间[mm:ss]".
Text remaining_time_caption(long long length_s, double x);
Text total_time_caption(long long length_s);

// "<volume>%", six CR LF and "音量"; the volume bar runs upside down, so its top means 100.
Text volume_caption(int volume);
int volume_from_bar(int bar_position);

// The temporary directory (ending in "/"), the song name made safe as a file name, ".mp3".
Text temp_copy_path(std::string_view temp_directory, std::string_view song_name);

}  // namespace melkora
