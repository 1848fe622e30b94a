#pragma once
// Audio and cover files of the sample service, made when first asked for: short sine tones
// encoded by sox, and small bitmaps drawn here.
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>
#include <string>

#include "sampleservice/sample_catalogue.h"

namespace melkora::sample {

class SampleMedia {
public:
    // An empty directory means a private temporary one, removed again by the destructor.
    explicit SampleMedia(std::filesystem::path directory = {});
    ~SampleMedia();
    SampleMedia(const SampleMedia&) = delete;
    SampleMedia& operator=(const SampleMedia&) = delete;

    // The MP3 file of a tone, made on first use; nullopt when sox could not make it.
    std::optional<std::filesystem::path> tone_file(int tone);

    // The bytes a song is served as, made on first use; nullopt when its tool could not make them.
    std::optional<std::string> song_audio(const SampleSong& song);

    const std::filesystem::path& directory() const { return directory_; }

private:
    std::optional<std::filesystem::path> made_file(const std::string& name, const std::vector<std::string>& command);

    std::filesystem::path directory_;
    bool owns_directory_ = false;
    std::mutex mutex_;
};

// A small 24-bit bitmap, coloured after the seed: a picture any image reader takes.
std::string cover_bitmap(unsigned seed);

// An MP3 as a service may tag it: an ID3v2.3 tag with a title and a comment in front, an ID3v1
// tag behind.
std::string with_service_tags(const std::string& mp3);

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace melkora::sample
