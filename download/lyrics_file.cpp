#include "download/lyrics_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "web/part_file.h"

namespace melkora {

namespace {

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

bool holds_text(std::string_view text) { return text.find_first_not_of(" \t\r\n") != std::string_view::npos; }

}  // namespace

std::string lrc_text(std::string_view lyrics) {
    if (lyrics.starts_with(k_byte_order_mark)) lyrics.remove_prefix(k_byte_order_mark.size());
    if (!holds_text(lyrics)) return {};
    std::string text;
    text.reserve(lyrics.size() + lyrics.size() / 16 + 2);
    for (std::size_t i = 0; i < lyrics.size(); ++i) {
        const char c = lyrics[i];
        if (c == '\r') {
            if (i + 1 < lyrics.size() && lyrics[i + 1] == '\n') ++i;
            text += "\r\n";
        } else if (c == '\n') {
            text += "\r\n";
        } else {
            text += c;
        }
    }
    // An editor or a player may drop a last line that has no end.
    if (!text.ends_with("\r\n")) text += "\r\n";
    return text;
}

std::string lyrics_file_path(const std::string& song_path) {
    std::filesystem::path path(song_path);
    // A name that is nothing but an extension, such as ".mp3", keeps it and gains ".lrc".
    if (path.has_stem() && path.has_extension()) path.replace_extension(".lrc");
    else path += ".lrc";
    return path.string();
}

LyricsFileStatus write_lyrics_file(const std::string& lrc_path, std::string_view lyrics) {
    const std::string text = lrc_text(lyrics);
    if (text.empty()) return LyricsFileStatus::no_lyrics;
    // Spares the write when the answer is known; the no-replace rename decides in the end.
    struct stat info {};
    if (::lstat(lrc_path.c_str(), &info) == 0) return LyricsFileStatus::exists;
    web_detail::PartFile part(lrc_path);
    if (!part.is_open() || !part.write(text)) return LyricsFileStatus::failed;
    switch (part.commit(lrc_path, {.mode = std::nullopt, .durable = false, .replace = false})) {
        case web_detail::PartFile::Commit::done: return LyricsFileStatus::written;
        case web_detail::PartFile::Commit::name_taken: return LyricsFileStatus::exists;
        default: return LyricsFileStatus::failed;
    }
}

}  // namespace melkora
