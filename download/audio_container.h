#pragma once
// What kind of audio file a body holds, told from its first bytes: a server that cannot give the
// song often answers 200 with a page instead ("Server busy", an expired address), and such a page
// must never be saved as a song.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace melkora {

enum class AudioContainer { none, mp3, flac, ogg, m4a, wav };

// "mp3", "flac", "ogg", "m4a", "wav"; "none" for none.
std::string_view container_name(AudioContainer container);

// The song's file name with the extension its content asks for: a trailing ".mp3", the name every
// download starts from, gives way to ".flac", ".ogg", ".m4a" or ".wav"; any other name gains the
// extension. For none the name stays as it is.
std::string path_for_container(std::string_view path, AudioContainer container);

// Up to `length` bytes of a body from `offset` on; fewer, or none, past its end.
using HeadReader = std::function<std::string(std::uint64_t offset, std::size_t length)>;

// The container whose signature opens the body: "fLaC", "OggS", an MP4 "ftyp" box, RIFF/WAVE, or
// an MPEG audio frame header (sync, version, layer, bitrate and sample rate all valid). ID3v2
// tags before it are passed over by their size, however large an embedded cover makes them, with
// any zero padding after them; a tag that runs past the end of the body hides no audio. A few
// bytes at a handful of offsets are read, never the whole body.
AudioContainer audio_container(const HeadReader& read);
AudioContainer audio_container(std::string_view body);

}  // namespace melkora
