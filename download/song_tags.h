#pragma once
// Title, artist, album, cover and lyrics written into a downloaded song, so that a music library
// shows what Melkora showed. The audio is never touched: the tagged song is a new file made beside
// it, so a failure at any point leaves the served file as it was, or, for an MP3 downloaded behind
// its tag, the tag is finished in place and only the bytes around the audio change.
#include <cstdint>
#include <string>
#include <string_view>

#include "download/audio_container.h"

namespace melkora {

// All texts are UTF-8; an empty text or cover leaves its field out.
struct SongTags {
    std::string title;
    std::string artist;
    std::string album;
    std::string cover;   // the bytes behind the cover address, whatever they turned out to be
    std::string lyrics;  // as served, time tags and line ends included
};

enum class TagStatus {
    written,       // the tagged song is complete
    unsupported,   // a container this writer leaves alone (WAV, Ogg with neither Vorbis nor Opus...)
    unreadable,    // the audio file could not be opened or is not what its container says
    write_failed,  // the tagged song could not be written or did not read back
};

std::string_view tag_status_name(TagStatus status);

// "image/jpeg", "image/png", "image/gif", "image/webp" or "image/bmp" by the bytes' signature;
// empty for anything else (an error page served in place of a picture).
std::string_view cover_mime_type(std::string_view bytes);

// Writes the song at `audio_path` with `tags` into the file at `tagged_path` (made or emptied).
// MP3 gets one ID3v2.4 tag in front of the audio frames, and no ID3v2, ID3v1, APE or Lyrics3 tag
// the file came with survives; FLAC gets Vorbis comments and a PICTURE block; Ogg Vorbis and Opus
// get Vorbis comments with the picture in METADATA_BLOCK_PICTURE; M4A gets iTunes-style atoms.
// The file at `audio_path` is only read. Unless the result is `written`, `tagged_path` holds
// nothing worth keeping. The song starts `from` bytes into `audio_path`.
TagStatus write_tagged_copy(const std::string& audio_path, AudioContainer container, const SongTags& tags,
                            const std::string& tagged_path, std::uint64_t from = 0);

// The ID3v2.4 tag that write_tagged_copy puts in front of an MP3, for a writer that lets the song
// arrive behind it instead of copying it afterwards.
std::string mpeg_tag(const SongTags& tags);

// Completes the MP3 at `path` that holds mpeg_tag(tags) in its first `body_offset` bytes and the
// served song after them: the tags the song came with in front of its audio become zeroed padding
// of ours, and those behind it are cut off, so the audio stays where it is. `unreadable`: the
// file is untouched (no audio behind the tags, or not our tag in front); `write_failed`: the file
// may be half changed and is worth nothing.
TagStatus finish_tag_in_front(const std::string& path, std::uint64_t body_offset, const SongTags& tags);

// Copies the file at `path` from `from` on into the file at `copy_path` (made or emptied).
bool copy_song_body(const std::string& path, std::uint64_t from, const std::string& copy_path);

// The same in place: the tagged song is made in a hidden file beside `path` and then takes its
// name, keeping its mode. Unless the result is `written`, `path` holds the untouched audio.
TagStatus tag_song_file(const std::string& path, AudioContainer container, const SongTags& tags);

}  // namespace melkora
