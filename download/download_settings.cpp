/*
 * Reads the download settings from a small INI-style file, accepting only the keys tags and
 * lyrics_file, each true or false, in a [download] section. read_download_settings reads the bytes
 * with read_file, hands them to parse, and turns any problem into one line on the complaints
 * stream. Every problem, even a single bad line, gives the default settings as a whole, and a
 * missing file gives them silently.
 */
#include "download/download_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

#include "shell/user_folders.h"
#include "web/part_file.h"

namespace melkora {

namespace {

using web_detail::Descriptor;
using web_detail::UniqueFd;

// A settings file is a few lines; anything far larger is not one.
constexpr std::size_t k_largest_file = 64 * 1024;

// Strips spaces and tabs only, so a line holding only blanks comes back empty.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Folds only A to Z, so "TRUE" matches "true" while any other byte must match exactly.
bool same_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Only true and false, in any case, are accepted: "1" or "yes" gives nullopt, which parse reports
// as a bad line.
std::optional<bool> truth(std::string_view value) {
    if (same_ascii(value, "true")) return true;
    if (same_ascii(value, "false")) return false;
    return std::nullopt;
}

enum class ReadResult { read, absent, failed, too_large };

// A missing file or a path through a non-directory counts as absent, not as failed, so no
// complaint follows. The size check comes after each append: a file of exactly 65536 bytes is read
// whole, while one byte more stops it.
ReadResult read_file(const std::string& path, std::string& bytes, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::absent : ReadResult::failed;
    }
    const UniqueFd file(Descriptor{fd});
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            return ReadResult::failed;
        }
        if (got == 0) return ReadResult::read;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > k_largest_file) return ReadResult::too_large;
    }
}

// The settings, or the number of the first line that cannot be understood.
struct Parsed {
    DownloadSettings settings;
    // Zero means every line was understood, since parse counts lines from 1.
    std::size_t bad_line = 0;
};

// Blank and comment lines still count toward the line number. A key=value line outside [download]
// must still have a key, or it is bad. Unknown keys are skipped, and a repeated key keeps its last
// value. For example, "[Download]\ntags = Yes" gives bad_line 2.
Parsed parse(std::string_view text) {
    Parsed parsed;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    bool in_download = false;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still read, and a final newline adds no empty line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return {{}, number};
            in_download = same_ascii(trimmed(line.substr(1, line.size() - 2)), "download");
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)).empty()) return {{}, number};
        if (!in_download) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        bool* target = same_ascii(key, "tags") ? &parsed.settings.tags
                       : same_ascii(key, "lyrics_file") ? &parsed.settings.lyrics_file
                                                        : nullptr;
        if (target == nullptr) continue;
        const std::optional<bool> value = truth(trimmed(line.substr(equals + 1)));
        if (!value) return {{}, number};
        *target = *value;
    }
    return parsed;
}

}  // namespace

std::string download_settings_path() { return config_home() + "/melkora/melkora.conf"; }

// Settings parsed before a bad line are dropped along with the rest: the result is all defaults.
DownloadSettings read_download_settings(const std::string& path, std::ostream& complaints) {
    std::string bytes;
    int error = 0;
    switch (read_file(path, bytes, error)) {
        case ReadResult::absent:
            return {};
        case ReadResult::failed:
            complaints << "melkora: cannot read " << path << " (" << std::strerror(error)
                       << "); downloads keep their default settings\n";
            return {};
        case ReadResult::too_large:
            complaints << "melkora: " << path << " is too large for a settings file; downloads keep their default settings\n";
            return {};
        case ReadResult::read:
            break;
    }
    const Parsed parsed = parse(bytes);
    if (parsed.bad_line != 0) {
        complaints << "melkora: " << path << " line " << parsed.bad_line
                   << " is not understood; downloads keep their default settings\n";
        return {};
    }
    return parsed.settings;
}

DownloadSettings read_download_settings() { return read_download_settings(download_settings_path(), std::cerr); }

}  // namespace melkora
