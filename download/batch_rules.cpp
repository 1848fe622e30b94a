/*
 * Holds the batch download's rules on plain values: file paths, name suffixes, engine finish
 * settings and the progress text. All rounding is done in integer hundredths, then printed with
 * two decimals.
 */
#include "download/batch_rules.h"

#include <random>
#include <string>

namespace melkora {

namespace {

// numerator / denominator rounded half away from zero, for non-negative values, in integers so
// that no binary fraction tips a half the wrong way.
std::int64_t rounded_quotient(std::int64_t numerator, std::int64_t denominator) {
    // For example, 100 / 8 gives (200 + 8) / 16 = 13, so 12.5 rounds up.
    return (2 * numerator + denominator) / (2 * denominator);
}

// Hundredths as "units.hh".
Text with_two_decimals(std::int64_t hundredths) {
    const std::int64_t fraction = hundredths % 100;
    // 105 hundredths print as "1.05"; a fraction under 10 gets the leading zero.
    return std::to_string(hundredths / 100) + (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
}

// Negative counts clamp to zero. 1536 bytes give 153600 / 1024 = 150 hundredths, which prints as
// "1.50".
Text kilobytes(std::int64_t bytes) { return with_two_decimals(rounded_quotient(std::max<std::int64_t>(bytes, 0) * 100, 1024)); }

}  // namespace

Text save_path(std::string_view directory, std::string_view file_base) {
    Text path(directory);
    // An empty directory leaves the bare file name.
    if (!path.empty() && path.back() != '/') path += '/';
    return path + Text(file_base) + ".mp3";
}

void set_song_finish(TaskParams& task, const SongDetails& details, const ByteArray& cover,
                     const DownloadSettings& settings) {
    task.extension_by_content = true;
    task.write_tags = settings.tags;
    task.write_lyrics_file = settings.lyrics_file;
    task.song_tags = SongTags{.title = ansi_to_utf8(details.title),
                              .artist = ansi_to_utf8(details.artist),
                              .album = ansi_to_utf8(details.album),
                              .cover = settings.tags ? cover : std::string(),
                              .lyrics = ansi_to_utf8(details.lyrics)};
}

Text name_for_batch(std::string_view names_so_far, std::string_view song_name, int random_number) {
    if (find_marker(names_so_far, song_name) == -1) return Text(song_name);
    return Text(song_name) + "(_" + std::to_string(random_number) + ")";
}

int random_suffix_number() {
    // Each thread seeds its own generator once, on its first call.
    static thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(123, 9999)(generator);
}

Text progress_text(std::int64_t done_bytes, std::int64_t total_bytes, std::int64_t speed_bytes) {
    const Text speed = kilobytes(speed_bytes) + "KB";
    if (total_bytes <= 0) return kilobytes(done_bytes) + "KB + " + speed;
    // 1 byte of 3 gives (200 + 3) / 6 = 33, so the text reads "33% + ...".
    return std::to_string(rounded_quotient(std::max<std::int64_t>(done_bytes, 0) * 100, total_bytes)) + "% + " + speed;
}

}  // namespace melkora
