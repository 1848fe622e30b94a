#include "player/playback_rules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "download/file_names.h"

namespace melkora {
namespace {

constexpr std::string_view k_crlf = "\r\n";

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

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        const char c = text[k];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[k]) return false;
    }
    return true;
}

// A byte-order mark may stand before the first tag: as UTF-8 bytes, or as the answer's text
// turned into code page 936 gives it.
std::string_view without_byte_order_mark(std::string_view line) {
    for (const std::string_view mark : {std::string_view("\xEF\xBB\xBF"), std::string_view("\x84\x31\x95\x33")}) {
        if (line.starts_with(mark)) return line.substr(mark.size());
    }
    return line;
}

// Up to `most` decimal digits at the start of `text`; their count goes to `width`.
long long leading_digits(std::string_view text, std::size_t most, std::size_t& width) {
    long long value = 0;
    width = 0;
    while (width < most && width < text.size() && text[width] >= '0' && text[width] <= '9') {
        value = value * 10 + (text[width] - '0');
        ++width;
    }
    return value;
}

struct TimeTag {
    long long ms;
    std::size_t width;
};

// "[m:ss]" with one to six digits of minutes, then optionally "." (or ":") and one to three
// digits of a second's fraction, then "]".
std::optional<TimeTag> time_tag_at_start(std::string_view line) {
    if (!line.starts_with('[')) return std::nullopt;
    std::size_t at = 1;
    std::size_t width = 0;
    const long long minutes = leading_digits(line.substr(at), 6, width);
    if (width == 0 || line.substr(at + width, 1) != ":") return std::nullopt;
    at += width + 1;
    const long long seconds = leading_digits(line.substr(at), 2, width);
    if (width == 0) return std::nullopt;
    at += width;
    long long fraction_ms = 0;
    if (line.substr(at, 1) == "." || line.substr(at, 1) == ":") {
        const long long fraction = leading_digits(line.substr(at + 1), 3, width);
        if (width == 0) return std::nullopt;
        fraction_ms = width == 1 ? fraction * 100 : width == 2 ? fraction * 10 : fraction;
        at += 1 + width;
    }
    if (line.substr(at, 1) != "]") return std::nullopt;
    return TimeTag{minutes * 60'000 + seconds * 1'000 + fraction_ms, at + 1};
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

TimedLyrics::TimedLyrics(std::string_view lyrics) {
    for (const Text& line : split_lyrics(lyrics)) {
        std::string_view rest = without_byte_order_mark(line);
        std::vector<long long> times;
        while (const std::optional<TimeTag> tag = time_tag_at_start(rest)) {
            times.push_back(tag->ms);
            rest.remove_prefix(tag->width);
        }
        for (const long long ms : times) lines_.push_back(Line{ms, Text(rest)});
    }
    std::stable_sort(lines_.begin(), lines_.end(), [](const Line& a, const Line& b) { return a.ms < b.ms; });
}

Text TimedLyrics::due_until(double x) {
    const double reached_ms = x * 1000.0;
    Text due;
    for (; next_ < lines_.size() && static_cast<double>(lines_[next_].ms) <= reached_ms; ++next_) {
        due += lines_[next_].text;
        due += k_crlf;
    }
    return due;
}

void TimedLyrics::restart_at(double x) {
    const double from_ms = x * 1000.0;
    next_ = static_cast<std::size_t>(
        std::partition_point(lines_.begin(), lines_.end(),
                             [from_ms](const Line& line) { return static_cast<double>(line.ms) < from_ms; }) -
        lines_.begin());
}

bool is_web_address(std::string_view address) {
    for (const char c : address) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    std::string_view rest;
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (starts_with_ignoring_case(address, scheme)) rest = address.substr(scheme.size());
    }
    if (rest.empty()) return false;
    // The authority ends at the path, the query or the fragment; the host follows any user
    // part and stands before any port.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(1, close - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return !host.empty() && host.find(' ') == std::string_view::npos;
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
