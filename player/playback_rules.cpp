#include "player/playback_rules.h"

#include <cmath>
#include <limits>
#include <string>

#include "download/file_names.h"

namespace melkora {
namespace {

constexpr std::string_view k_crlf = "\r\n";
// The width of a lyric line's time tag, "[mm:ss.xx]".
constexpr std::size_t k_time_tag_width = 10;

Text two_wide(Text digits) {
    return digits.size() == 1 ? "0" + digits : digits;
}

// x truncated toward zero; a value beyond long long's range saturates instead of being undefined.
long long whole_seconds(double x) {
    constexpr double limit = 9.2e18;  // just inside long long's range
    if (std::isnan(x)) return 0;
    if (x >= limit) return std::numeric_limits<long long>::max();
    if (x <= -limit) return std::numeric_limits<long long>::min();
    return static_cast<long long>(x);
}

double share_in_percent(long long position_ms, long long total_ms) {
    return static_cast<double>(position_ms) / static_cast<double>(total_ms) * 100.0;
}

}  // namespace

Text format_mmss(long long seconds) {
    // Integer floor division and a remainder with the dividend's sign: what floor and fmod give,
    // without a double's rounding for very long counts. A zero remainder never shows a sign.
    long long minutes = seconds / 60;
    const long long rest = seconds % 60;
    if (rest != 0 && seconds < 0) --minutes;
    return two_wide(std::to_string(minutes)) + ":" + two_wide(std::to_string(rest));
}

std::vector<Text> split_lyrics(std::string_view lyrics) {
    // Byte by byte rather than character by character: a line cut short inside a two-byte
    // character must not swallow the CR LF after it and run into the next line.
    std::vector<Text> lines;
    std::size_t from = 0;
    for (std::size_t at = lyrics.find(k_crlf); at != std::string_view::npos; at = lyrics.find(k_crlf, from)) {
        lines.emplace_back(lyrics.substr(from, at - from));
        from = at + k_crlf.size();
    }
    if (from < lyrics.size()) lines.emplace_back(lyrics.substr(from));
    return lines;
}

int progress_percent(long long position_ms, long long total_ms) {
    if (position_ms == -1 || total_ms <= 0) return 0;
    const double percent = std::trunc(share_in_percent(position_ms, total_ms));
    if (percent > std::numeric_limits<int>::max()) return 100;
    if (percent < std::numeric_limits<int>::min()) return 0;
    return static_cast<int>(percent);
}

double elapsed_seconds(long long position_ms, long long total_ms, long long length_s) {
    if (total_ms <= 0) return 0.0;
    return share_in_percent(position_ms, total_ms) / 100.0 * static_cast<double>(length_s);
}

std::optional<Text> lyric_contribution(std::string_view line, double x) {
    if (line.find(format_mmss(whole_seconds(x))) == std::string_view::npos) return std::nullopt;
    const std::string_view text = line.size() > k_time_tag_width ? line.substr(k_time_tag_width) : "";
    return Text(text) + Text(k_crlf);
}

Text due_lyrics(const std::vector<Text>& lines, double x) {
    Text due;
    for (const Text& line : lines) {
        if (auto contribution = lyric_contribution(line, x)) due += *contribution;
    }
    return due;
}

Text remaining_time_caption(long long length_s, double x) {
    const double remaining = static_cast<double>(length_s) - x;
    return total_time_caption(length_s) + ansi(" - 剩余时间[") + format_mmss(whole_seconds(remaining)) + "]";
}

Text total_time_caption(long long length_s) {
    return ansi("总时间[") + format_mmss(length_s) + "]";
}

Text volume_caption(int volume) {
    Text caption = std::to_string(volume) + "%";
    for (int i = 0; i < 6; ++i) caption += k_crlf;
    return caption + ansi("音量");
}

int volume_from_bar(int bar_position) {
    return 100 - bar_position;
}

Text temp_copy_path(std::string_view temp_directory, std::string_view song_name) {
    return Text(temp_directory) + sanitize_file_name(song_name) + ".mp3";
}

}  // namespace melkora
