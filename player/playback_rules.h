#pragma once
// What the player shows while a song plays: times as "mm:ss", the progress bar, the lyric lines
// due at the current second, the time and volume captions, and the temporary copy's path.
#include <optional>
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

// What one lyric line adds at second x: the line without its "[mm:ss.xx]" tag and a CR LF when
// it holds x's "mm:ss" anywhere, nothing otherwise.
std::optional<Text> lyric_contribution(std::string_view line, double x);
// The contributions of all lines, in order.
Text due_lyrics(const std::vector<Text>& lines, double x);

// "总时间[mm:ss] - 剩余时间[mm:ss]" and "总时间[mm:ss]".
Text remaining_time_caption(long long length_s, double x);
Text total_time_caption(long long length_s);

// "<volume>%", six CR LF and "音量"; the volume bar runs upside down, so its top means 100.
Text volume_caption(int volume);
int volume_from_bar(int bar_position);

// The temporary directory (ending in "/"), the song name made safe as a file name, ".mp3".
Text temp_copy_path(std::string_view temp_directory, std::string_view song_name);

}  // namespace melkora
