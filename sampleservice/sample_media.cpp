/*
 * Makes the audio files the service plays by running sox or a GStreamer pipeline as child
 * processes, keeps them in a media directory for reuse, and builds an ID3-tagged MP3 copy and a
 * BMP cover in memory. Each file is written under a ".part" name and renamed only after the tool
 * exits with 0, and a mutex held across the check and the making stops concurrent callers building
 * one file twice. song_audio picks the file by the song's SongAudio and returns its bytes.
 */
#include "sampleservice/sample_media.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "sampleservice/sample_catalogue.h"

extern char** environ;

namespace melkora::sample {

namespace {

// mkdtemp writes the generated name into its argument, so the pattern is copied into a writable,
// NUL-terminated buffer; an empty path means failure.
std::filesystem::path make_private_directory() {
    auto pattern = (std::filesystem::temp_directory_path() / "melkora-sample-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return {};
    return buffer.data();
}

// Runs a program directly, without a shell, and reports whether it exited with 0.
bool run_program(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // waitpid is retried when a signal interrupts it; a child killed by a signal counts as
    // failure, like a non-zero exit.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> sox_tone(const std::string& type, const std::string& file, int seconds, int frequency) {
    const auto length = std::to_string(seconds);
    // "-n" gives sox no input, so synth makes the whole tone; "-t" names the output type because
    // the file written ends in ".part", which names no format.
    std::vector<std::string> command = {"sox", "-q", "-n", "-r", "22050", "-c", "1", "-t", type};
    if (type == "mp3") command.insert(command.end(), {"-C", "64"});
    command.insert(command.end(), {file, "synth", length, "sine", std::to_string(frequency), "fade", "0.05", length,
                                   "0.05", "vol", "0.5"});
    return command;
}

// Runs `command`, where "{}" stands for the file to make, and gives it the target's name.
bool make_file(const std::filesystem::path& target, std::vector<std::string> command) {
    // Written under a temporary name first, so a broken run never leaves a half file under the real one.
    auto partial = target;
    partial += ".part";
    for (auto& argument : command) {
        // A bare "{}" serves sox commands and "location={}" the filesink of the GStreamer
        // pipeline.
        if (argument == "{}") argument = partial.string();
        else if (argument == "location={}") argument = "location=" + partial.string();
    }
    bool made = run_program(std::move(command));
    std::error_code error;
    if (made) std::filesystem::rename(partial, target, error);
    // After a failed run or rename the part file is removed, and an error from that removal is
    // ignored.
    if (!made || error) std::filesystem::remove(partial, error);
    return made && !error;
}

void put_le(std::string& out, unsigned value, int bytes) {
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

void put_be(std::string& out, unsigned value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

}  // namespace

SampleMedia::SampleMedia(std::filesystem::path directory) : directory_(std::move(directory)) {
    if (directory_.empty()) {
        directory_ = make_private_directory();
        // Only a directory made here is owned and removed by the destructor; a given one is
        // created if missing, errors ignored, and its files stay between runs.
        owns_directory_ = !directory_.empty();
    } else {
        std::error_code error;
        std::filesystem::create_directories(directory_, error);
    }
}

SampleMedia::~SampleMedia() {
    std::error_code error;
    if (owns_directory_) std::filesystem::remove_all(directory_, error);
}

std::optional<std::filesystem::path> SampleMedia::tone_file(int tone) {
    if (tone < 0 || tone >= k_tone_count || directory_.empty()) return std::nullopt;
    auto seconds = k_tone_seconds[tone];
    // Tone 2 lasts 8 seconds and is written as tone_8s.mp3 at 330 + 220 = 550 Hz.
    auto path = directory_ / ("tone_" + std::to_string(seconds) + "s.mp3");
    std::lock_guard lock(mutex_);
    std::error_code error;
    if (std::filesystem::exists(path, error)) return path;
    if (!make_file(path, sox_tone("mp3", "{}", seconds, 330 + 110 * tone))) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> SampleMedia::made_file(const std::string& name,
                                                            const std::vector<std::string>& command) {
    if (directory_.empty()) return std::nullopt;
    auto path = directory_ / name;
    std::lock_guard lock(mutex_);
    std::error_code error;
    // A file already under name is returned as is, even one left by an earlier run, so each name
    // must stand for one command.
    if (std::filesystem::exists(path, error)) return path;
    if (!make_file(path, command)) return std::nullopt;
    return path;
}

std::optional<std::string> SampleMedia::song_audio(const SampleSong& song) {
    std::optional<std::filesystem::path> file;
    switch (song.audio) {
        case SongAudio::mp3:
        case SongAudio::tagged_mp3: file = tone_file(song.tone); break;
        case SongAudio::flac:
            file = made_file("tone_" + std::to_string(song.seconds) + "s.flac", sox_tone("flac", "{}", song.seconds, 550));
            break;
        case SongAudio::m4a:
            file = made_file("tone_1s.m4a", {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=40", "!", "audioconvert",
                                              "!", "audioresample", "!", "avenc_aac", "!", "mp4mux", "!", "filesink",
                                              "location={}"});
            break;
    }
    auto bytes = file ? read_file(*file) : std::nullopt;
    // mp3 and tagged_mp3 read the same tone file; only the tagged kind is wrapped on the way out.
    if (bytes && song.audio == SongAudio::tagged_mp3) return with_service_tags(*bytes);
    return bytes;
}

std::string with_service_tags(const std::string& mp3) {
    const auto frame = [](const std::string& id, const std::string& body) {
        // An ID3v2.3 frame: four-byte id, size as plain big-endian 32 bits, two zero flag bytes,
        // then the body.
        std::string out = id;
        put_be(out, static_cast<unsigned>(body.size()), 4);
        return out + std::string(2, '\0') + body;
    };
    // Text frames in ISO-8859-1 (encoding byte 0); the comment has a language and an empty description.
    const std::string frames = frame("TIT2", std::string(1, '\0') + "Service title") +
                               frame("TPE1", std::string(1, '\0') + "Service artist") +
                               frame("COMM", std::string(1, '\0') + "eng" + std::string(1, '\0') + "from the service");
    const std::string body = frames + std::string(64, '\0');  // padding, as taggers leave
    std::string tag = "ID3" + std::string{3, 0, 0};
    // The header size excludes the header and is synchsafe, seven bits per byte: the body is 24 +
    // 25 + 31 + 64 = 144 bytes, written as 0, 0, 1, 16.
    for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((body.size() >> shift) & 0x7F);
    // ID3v1 trailer of 128 bytes: "TAG", title and artist NUL-padded to 30 bytes, then album, year
    // and comment left zero.
    std::string trailer = "TAG" + std::string("Service title").append(30 - 13, '\0') +
                          std::string("Service artist").append(30 - 14, '\0') + std::string(30 + 4 + 30, '\0');
    trailer += static_cast<char>(255);  // no genre
    return tag + body + mp3 + trailer;
}

std::string cover_bitmap(unsigned seed) {
    constexpr int size = 48;
    constexpr int row_bytes = size * 3;  // a multiple of 4, so rows need no padding
    constexpr int pixel_bytes = row_bytes * size;
    std::string out = "BM";
    // 54 is the 14-byte file header plus the 40-byte info header, so the whole file is 54 + 6912 =
    // 6966 bytes.
    put_le(out, 54 + pixel_bytes, 4);
    put_le(out, 0, 4);
    put_le(out, 54, 4);
    put_le(out, 40, 4);
    put_le(out, size, 4);
    put_le(out, size, 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4);
    put_le(out, pixel_bytes, 4);
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    std::array<unsigned, 3> base = {seed * 53 % 256, seed * 97 % 256, seed * 151 % 256};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            for (unsigned channel : base) out += static_cast<char>((channel + static_cast<unsigned>(x + y) * 2) % 256);
    return out;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives nullopt; otherwise every byte is read in binary mode.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace melkora::sample
