#pragma once
// The part of tagging that TagLib does, in the tag module (download/tag_module.cpp), which alone
// links TagLib: it is opened with the first song tagged, so that a start does not load it.
#include <string>
#include <string_view>

#include "download/audio_container.h"
#include "download/song_tags.h"

namespace melkora {

enum class OggCodec { vorbis, opus, flac, other };

struct TagLibrary {
    // The ID3v2.4 tag for an MP3, as its bytes.
    std::string (*id3v2_tag)(const SongTags& tags, std::string_view cover_mime);
    // The MP3 at `path` read back: our names, and no ID3v1 or APE tag behind the audio.
    bool (*mpeg_reads_back)(const std::string& path, const SongTags& tags);
    // Writes `tags` into the copy of a FLAC, M4A or Ogg song at `tagged_path`, and reads it back.
    TagStatus (*tag_copy)(const std::string& tagged_path, AudioContainer container, OggCodec codec,
                          const SongTags& tags, std::string_view cover_mime);
};

// The module's one entry point: `const TagLibrary* melkora_tag_library()`.
inline constexpr const char* k_tag_library_entry = "melkora_tag_library";
using TagLibraryEntry = const TagLibrary* (*)();

// The tag module's functions, opened on the first call; null when the module cannot be opened.
const TagLibrary* tag_library();

}  // namespace melkora
