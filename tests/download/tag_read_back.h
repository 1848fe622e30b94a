/*
 * Test cases fill a ReadBack once through read_with_taglib, which opens the file with the TagLib
 * class that matches the container, and once through read_with_mutagen, which runs an external
 * script and parses its output into the same fields. Both results are compared with the same
 * expected tags. audio_payload walks each container's layout by hand, so the audio before and
 * after tagging can be compared byte for byte. Every helper is inline in the header, and the
 * mutagen reader needs the two macros to be defined at compile time.
 */
#pragma once
// Reading a tagged song back, for tests: the fields as TagLib and as mutagen (an independent
// reader, run by the system's Python) find them, and the audio of each container, where tagging
// must not reach. Needs MELKORA_SYSTEM_PYTHON and MELKORA_READ_TAGS_SCRIPT.
#include <stdio.h>

#include <attachedpictureframe.h>
#include <flacfile.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <unsynchronizedlyricsframe.h>
#include <vorbisfile.h>
#include <xiphcomment.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "download/audio_container.h"

namespace melkora::test {

namespace tag_read_back_detail {
namespace fs = std::filesystem;
}
using namespace tag_read_back_detail;

// What a reader found in a tagged song. Counts show a field that came twice.
struct ReadBack {
    // The order of these seven strings is what the positional initializers in read_xiph,
    // read_with_taglib and read_with_mutagen rely on: title, artist, album, lyrics, comment,
    // cover, cover_mime.
    std::string title, artist, album, lyrics, comment, cover, cover_mime;
    int lyrics_count = 0;
    int cover_count = 0;
    int cover_type = -1;     // of the first cover; 3 is the front cover
    int id3_version = 0;     // the major version of an MP3's ID3v2 tag, as TagLib read it
    bool known = true;       // false: mutagen did not take the file
};

// The script marks an empty field as "-". Otherwise each pair of hex digits becomes one byte, so
// "4142" gives "AB". A trailing odd digit is skipped because the loop needs i + 1 < size.
inline std::string hex_decoded(const std::string& hex) {
    if (hex == "-") return {};
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// to8Bit(true) asks TagLib for UTF-8, which is how the expected tags are written.
inline std::string text_of(const TagLib::String& text) { return text.to8Bit(true); }
inline std::string bytes_of(const TagLib::ByteVector& bytes) { return std::string(bytes.data(), bytes.size()); }

// Only the first LYRICS value is kept, but all values are counted, so a duplicated field shows as
// a count of 2. Pictures are left to the caller.
inline ReadBack read_xiph(const TagLib::Ogg::XiphComment& comment) {
    ReadBack read{text_of(comment.title()), text_of(comment.artist()), text_of(comment.album()), {}, {}, {}, {}};
    const TagLib::Ogg::FieldListMap& fields = comment.fieldListMap();
    if (fields.contains("LYRICS")) {
        read.lyrics_count = static_cast<int>(fields["LYRICS"].size());
        read.lyrics = text_of(fields["LYRICS"].front());
    }
    if (fields.contains("COMMENT")) read.comment = text_of(fields["COMMENT"].front());
    return read;
}

// All pictures are counted, but only the first one's type, data and MIME are kept. With no
// pictures, cover_type stays at -1 and cover stays empty.
inline void take_flac_pictures(ReadBack& read, const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
    read.cover_count = static_cast<int>(pictures.size());
    if (pictures.isEmpty()) return;
    read.cover_type = static_cast<int>(pictures.front()->type());
    read.cover = bytes_of(pictures.front()->data());
    read.cover_mime = text_of(pictures.front()->mimeType());
}

// Each case opens the file with readProperties false, so only the tags are parsed. An unhandled
// container returns a default ReadBack, whose known is still true.
inline ReadBack read_with_taglib(const fs::path& path, AudioContainer container) {
    const std::string name = path.string();
    switch (container) {
        case AudioContainer::mp3: {
            TagLib::MPEG::File file(name.c_str(), false);
            const TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
            // A file without an ID3v2 tag reads as all-empty fields, with id3_version 0.
            if (tag == nullptr) return {};
            ReadBack read{text_of(tag->title()), text_of(tag->artist()), text_of(tag->album()), {}, text_of(tag->comment()), {}, {}};
            read.id3_version = static_cast<int>(tag->header()->majorVersion());
            // All USLT frames are counted so a duplicate shows, and the text of the first one is
            // kept.
            const TagLib::ID3v2::FrameList lyrics = tag->frameList("USLT");
            read.lyrics_count = static_cast<int>(lyrics.size());
            if (!lyrics.isEmpty()) read.lyrics = text_of(lyrics.front()->toString());
            const TagLib::ID3v2::FrameList pictures = tag->frameList("APIC");
            read.cover_count = static_cast<int>(pictures.size());
            if (!pictures.isEmpty()) {
                // TagLib parses frames with the APIC id as AttachedPictureFrame, which is what
                // makes this cast hold.
                const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
                read.cover_type = static_cast<int>(picture->type());
                read.cover = bytes_of(picture->picture());
                read.cover_mime = text_of(picture->mimeType());
            }
            return read;
        }
        case AudioContainer::flac: {
            TagLib::FLAC::File file(name.c_str(), false);
            // Passing true makes TagLib create an empty comment when there is none, so the
            // dereference always has an object.
            ReadBack read = read_xiph(*file.xiphComment(true));
            take_flac_pictures(read, file.pictureList());
            return read;
        }
        case AudioContainer::ogg: {
            // The owning pointer to the base class keeps the file open while its comment, which
            // belongs to the file, is read below. Whether Opus or Vorbis is used depends only on
            // the extension.
            std::unique_ptr<TagLib::Ogg::File> file;
            TagLib::Ogg::XiphComment* comment = nullptr;
            if (path.extension() == ".opus") {
                auto opus = std::make_unique<TagLib::Ogg::Opus::File>(name.c_str(), false);
                comment = opus->tag();
                file = std::move(opus);
            } else {
                auto vorbis = std::make_unique<TagLib::Ogg::Vorbis::File>(name.c_str(), false);
                comment = vorbis->tag();
                file = std::move(vorbis);
            }
            ReadBack read = read_xiph(*comment);
            take_flac_pictures(read, comment->pictureList());
            return read;
        }
        case AudioContainer::m4a: {
            TagLib::MP4::File file(name.c_str(), false);
            const TagLib::MP4::Tag* tag = file.tag();
            ReadBack read{text_of(tag->title()), text_of(tag->artist()), text_of(tag->album()), {}, text_of(tag->comment()), {}, {}};
            // "\251lyr" is the 0xA9 byte followed by "lyr", the MP4 lyrics atom. Only the first
            // value is kept, but all values are counted.
            if (tag->contains("\251lyr")) {
                const TagLib::StringList lyrics = tag->item("\251lyr").toStringList();
                read.lyrics_count = static_cast<int>(lyrics.size());
                read.lyrics = text_of(lyrics.front());
            }
            if (tag->contains("covr")) {
                const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
                read.cover_count = static_cast<int>(covers.size());
                // The front-cover code 3 is set so that MP4 results compare the same way as the
                // other containers.
                read.cover_type = 3;  // MP4 has no picture types: its cover is the front cover
                read.cover = bytes_of(covers.front().data());
                const auto format = covers.front().format();
                // Only the JPEG and PNG format codes are mapped. Any other format leaves
                // cover_mime empty.
                read.cover_mime = format == TagLib::MP4::CoverArt::JPEG ? "image/jpeg"
                                  : format == TagLib::MP4::CoverArt::PNG ? "image/png"
                                                                          : "";
            }
            return read;
        }
        default:
            return {};
    }
}

// mutagen, run by the system's Python: it is Debian's python3-mutagen that the tests rely on.
inline ReadBack read_with_mutagen(const fs::path& path) {
    // The path is wrapped in single quotes so that spaces and non-ASCII names reach the script as
    // one argument.
    const std::string command = std::string(MELKORA_SYSTEM_PYTHON) + " " + MELKORA_READ_TAGS_SCRIPT + " '" + path.string() + "'";
    // pclose is the deleter, so the pipe is closed and the child waited for on every return.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string output;
    std::array<char, 65536> buffer{};
    // The script's whole output is collected before parsing, 64 KiB at a time until fread returns
    // 0.
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) output.append(buffer.data(), got);
    std::map<std::string, std::string> fields;
    std::istringstream lines(output);
    // Each record is a name followed by its hex value. A repeated name keeps the last value.
    for (std::string name, hex; lines >> name >> hex;) fields[name] = hex_decoded(hex);
    // The counts arrive as hex-encoded decimal text. A missing or "-" count reads as 0.
    const auto count = [&fields](const std::string& name) { return fields[name].empty() ? 0 : std::stoi(fields[name]); };
    ReadBack read{fields["title"], fields["artist"], fields["album"], fields["lyrics"], fields["comment"], fields["cover"], fields["cover_mime"]};
    read.lyrics_count = count("lyrics_count");
    read.cover_count = count("cover_count");
    // The script prints "kind" only for a file it could identify, so its absence sets known to
    // false.
    read.known = fields.contains("kind");
    // cover_type is parsed only when a cover was reported, otherwise it stays at -1.
    if (read.cover_count > 0) read.cover_type = std::stoi(fields["cover_type"]);
    return read;
}

// Reads four bytes starting at at, most significant first, so 00 00 00 20 gives 32. Callers check
// the range before calling.
inline std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The audio of each container, where tagging must not reach: MPEG frames after the one ID3v2 tag,
// FLAC frames after the metadata blocks, the Ogg audio packets and their granule positions, the
// MP4 "mdat" box. Empty when the file is not laid out as expected.
inline std::string audio_payload(const std::string& bytes, AudioContainer container) {
    switch (container) {
        case AudioContainer::mp3: {
            // Without a leading tag, the whole file is taken as audio. The ID3v2 size is syncsafe:
            // bytes 6 to 9 each give 7 bits. For example, 00 00 02 01 is 2*128+1 = 257, so the
            // audio starts at 10 + 257 = 267. If the payload itself starts with "ID3", the file
            // had a second tag.
            if (!bytes.starts_with("ID3")) return bytes;
            std::uint32_t size = 0;
            for (std::size_t i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(bytes[i]) & 0x7F);
            return bytes.substr(10 + size);
        }
        case AudioContainer::flac: {
            // This skips the 4-byte "fLaC" marker, then walks the metadata block headers. The top
            // bit of a header's first byte marks the last block, and its low 24 bits give the
            // block length. std::min keeps a walk that overshoots the end from starting past it.
            std::size_t at = 4;
            for (bool last = false; !last && at + 4 <= bytes.size();) {
                last = (static_cast<unsigned char>(bytes[at]) & 0x80) != 0;
                at += 4 + (big_endian32(bytes, at) & 0xFFFFFF);
            }
            return bytes.substr(std::min(at, bytes.size()));
        }
        case AudioContainer::ogg: {
            // Tagging may renumber the pages after the comment packet; their packets stay.
            const std::size_t headers = bytes.find("OpusHead") != std::string::npos ? 2 : 3;
            std::size_t packets = 0;
            std::string audio;
            // An Ogg page has a 27-byte header whose byte 26 gives the number of lacing values.
            // The values that follow are summed to get the body length.
            for (std::size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0;) {
                const std::size_t segments = static_cast<unsigned char>(bytes[at + 26]);
                std::size_t body = 0;
                for (std::size_t s = 0; s < segments; ++s) body += static_cast<unsigned char>(bytes[at + 27 + s]);
                // Only the 8-byte granule position and the body are kept. Sequence numbers and
                // checksums are left out because tagging may renumber the pages.
                if (packets >= headers) audio += bytes.substr(at + 6, 8) + bytes.substr(at + 27 + segments, body);
                // A lacing value below 255 ends a packet, so each one adds one to the packet
                // count.
                for (std::size_t s = 0; s < segments; ++s) packets += static_cast<unsigned char>(bytes[at + 27 + s]) < 255;
                at += 27 + segments + body;
            }
            return audio;
        }
        case AudioContainer::m4a:
            // This walks the top-level boxes: a big-endian size, then a four-letter type. The
            // whole mdat box is returned, header included. A size below 8 (0 for "to the end", 1
            // for a 64-bit size) stops the walk and gives an empty result.
            for (std::size_t at = 0; at + 8 <= bytes.size();) {
                const std::uint32_t size = big_endian32(bytes, at);
                if (bytes.compare(at + 4, 4, "mdat") == 0) return bytes.substr(at, size);
                if (size < 8) break;
                at += size;
            }
            return {};
        default:
            return {};
    }
}

}  // namespace melkora::test
