#pragma once
// The batch download's rules on plain values: where a song's file goes, the suffix that keeps two
// songs of one batch apart, and the progress text of a row.
#include <cstdint>
#include <string_view>

#include "catalogue/song_details.h"
#include "download/download_engine.h"
#include "download/download_settings.h"
#include "extract/text.h"

namespace melkora {

// The directory as typed, a "/" when it does not end in one, the file's base name and ".mp3".
Text save_path(std::string_view directory, std::string_view file_base);

// What the engine makes of a song beyond its bytes: the extension of its content, and as the
// settings say, the tags of the details answer with the cover's bytes, and the lyrics file.
void set_song_finish(TaskParams& task, const SongDetails& details, const ByteArray& cover,
                     const DownloadSettings& settings);

// The song name, with "(_" n ")" appended when it occurs anywhere in the names this batch used
// so far (their text joined by ","), so a second song of the same name gets a file of its own.
Text name_for_batch(std::string_view names_so_far, std::string_view song_name, int random_number);
// A number from 123 to 9999 inclusive.
int random_suffix_number();

// "<percent>% + <speed>KB": the share received, rounded half away from zero, and the KB counted
// since the previous reading with two decimals. With no total known, the KB received so far
// stand in for the share.
Text progress_text(std::int64_t done_bytes, std::int64_t total_bytes, std::int64_t speed_bytes);

}  // namespace melkora
