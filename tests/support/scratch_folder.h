#pragma once
// Files for tests: a fresh folder under the test's temporary directory, removed with everything in
// it, whole-file reads and writes, and a song-like body.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace melkora::test {

namespace fs = std::filesystem;

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = testing::TempDir() + "melkora_XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        if (path_.empty()) return;
        // A test may have taken away the right to write, which removing the entries needs.
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(path_, error)) {
            if (entry.is_directory(error)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(path_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

    // Entry names: shows a leftover temporary file of any name.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) names.insert(entry.path().filename().string());
        return names;
    }

private:
    fs::path path_;
};

inline void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool running_as_root() { return ::geteuid() == 0; }

// The header of an MPEG-1 Layer III frame (128 kbit/s, 44.1 kHz): what a downloader looks for
// before it takes a body for a song.
inline constexpr std::string_view k_mpeg_frame_header = "\xFF\xFB\x90\x64";

// A frame header, then every byte value with long runs of zeros between them, so that a lost,
// added or altered byte (a C-string cut at the first zero above all) shows.
inline const std::string& song_like_bytes() {
    static const std::string song = [] {
        std::string bytes(2 * 1024 * 1024 + 123, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if ((i / 4096) % 3 != 0) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        }
        bytes.replace(0, k_mpeg_frame_header.size(), k_mpeg_frame_header);
        return bytes;
    }();
    return song;
}

}  // namespace melkora::test
