// Tagging a finished 10 MB MP3 with a 500 KB cover and lyrics, plus writing its .lrc beside it,
// against a plain copy of the same file: the price a song pays for its tags beyond the transfer.
// Prints the median per song and the ratio to the copy.
//
//   build/bench-rel/bench/song_tags_bench [songs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "download/lyrics_file.h"
#include "download/song_tags.h"

namespace {

using namespace melkora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Decimal units, matching the printout, which divides by 1e6 and 1e3 to show 10.0 MB and 500 KB.
constexpr std::size_t k_song_bytes = 10 * 1000 * 1000;
constexpr std::size_t k_cover_bytes = 500 * 1000;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, which
// long_song treats as failure.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Twenty seconds of sox's MPEG frames, repeated up to 10 MB: a long song's size without encoding one.
std::string long_song(const fs::path& folder) {
    const fs::path tone = folder / "tone.mp3";
    const std::string command = "sox -q -n --comment '' -r 44100 -c 2 -t mp3 -C 320 '" + tone.string() +
                                "' synth 20 sine 440 vol 0.5";
    // A failing or missing sox yields an empty song, and main then stops with its message.
    if (std::system(command.c_str()) != 0) return {};
    const std::string frames = read_file(tone);
    if (frames.empty()) return {};
    std::string song;
    while (song.size() < k_song_bytes) song += frames;
    return song;
}

std::string cover() {
    std::string bytes = "\xFF\xD8\xFF\xE0";
    // The fixed seed makes every run build the same cover bytes after the four-byte start.
    unsigned seed = 12345;
    while (bytes.size() < k_cover_bytes) {
        seed = seed * 1103515245u + 12345u;
        // The char cast keeps only bits 16 to 23 of each new seed.
        bytes += static_cast<char>(seed >> 16);
    }
    return bytes;
}

std::string lyrics() {
    std::string text = "[ar:周杰伦]\r\n[ti:夜曲]\r\n[al:十一月的萧邦]\r\n";
    for (int line = 0; line < 60; ++line) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%02d:%02d.%02d]", line * 4 / 60, line * 4 % 60, line % 100);
        text += std::string(stamp) + "一群嗜血的蚂蚁被腐肉所吸引 我面无表情 看孤独的风景\r\n";
    }
    return text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle; the default 31 samples give index 15, the
    // true middle.
    return values[values.size() / 2];
}

double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric or zero argument reads as 0 from atoi and is raised to 1, so median never sees
    // an empty vector.
    const int songs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    std::string pattern = (fs::temp_directory_path() / "melkora-tags-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then names the new folder.
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path folder = pattern;
    const std::string song = long_song(folder);
    if (song.empty()) {
        std::fprintf(stderr, "sox could not make the song\n");
        return 1;
    }
    const fs::path served = folder / "served.mp3";
    write_file(served, song);
    const SongTags tags{"夜曲", "周杰伦", "十一月的萧邦", cover(), lyrics()};

    std::vector<double> copies;
    std::vector<double> tagged;
    for (int i = 0; i < songs; ++i) {
        const fs::path copy = folder / "copy.mp3";
        Clock::time_point start = Clock::now();
        fs::copy_file(served, copy);
        copies.push_back(elapsed_ms(start));
        // Removed each round because copy_file fails when the target already exists.
        fs::remove(copy);

        const fs::path part = folder / ".周杰伦 - 夜曲.mp3.XXXXXX.part";
        const fs::path lrc = folder / "周杰伦 - 夜曲.lrc";
        // The part file is copied before the clock starts, so only tagging and the .lrc write are
        // timed.
        fs::copy_file(served, part);
        start = Clock::now();
        const TagStatus status = tag_song_file(part.string(), AudioContainer::mp3, tags);
        const LyricsFileStatus lrc_status = write_lyrics_file(lrc.string(), tags.lyrics);
        tagged.push_back(elapsed_ms(start));
        // Only the tag status is named in the message, even when the .lrc write is what failed.
        if (status != TagStatus::written || lrc_status != LyricsFileStatus::written) {
            std::fprintf(stderr, "tagging failed: %s\n", std::string(tag_status_name(status)).c_str());
            return 1;
        }
        fs::remove(part);
        fs::remove(lrc);
    }
    fs::remove_all(folder);

    const double copy_ms = median(copies);
    const double tags_ms = median(tagged);
    std::printf("song %.1f MB, cover %.0f KB, %d songs\n", static_cast<double>(song.size()) / 1e6,
                static_cast<double>(k_cover_bytes) / 1e3, songs);
    std::printf("plain copy             median %.2f ms per song\n", copy_ms);
    std::printf("tags + .lrc            median %.2f ms per song\n", tags_ms);
    // Above 1 means tagging a song costs more than copying it once.
    std::printf("ratio tags+lrc / copy  %.2f\n", tags_ms / copy_ms);
    return 0;
}
