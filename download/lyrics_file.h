#pragma once
// The lyrics file saved beside a song, for players that read lyrics from a ".lrc" of the song's
// name rather than from its tags.
#include <string>
#include <string_view>

namespace melkora {

// The file's text: UTF-8 without a byte-order mark, every line ended by CR LF whatever ended it
// as served (CR LF, LF or a lone CR), the lines themselves, time tags and header lines such as
// "[ar:…]" included, kept as they came. Empty when the lyrics hold nothing but blanks and line ends.
std::string lrc_text(std::string_view lyrics);

// The song's path with its extension replaced by ".lrc" ("歌手 - 歌名.mp3" → "歌手 - 歌名.lrc").
std::string lyrics_file_path(const std::string& song_path);

enum class LyricsFileStatus { written, no_lyrics, exists, failed };

// Writes `lrc_text(lyrics)` under `lrc_path` at once, or not at all: a file already under that
// name, even one that appears while this one is written, is never replaced.
LyricsFileStatus write_lyrics_file(const std::string& lrc_path, std::string_view lyrics);

}  // namespace melkora
