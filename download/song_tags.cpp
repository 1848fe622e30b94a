/*
 * Writes title, artist, cover and other tags into a downloaded song. For MP3, mpeg_audio_range
 * finds the audio between the leading ID3v2 tags and their zero padding, and the trailing ID3v1,
 * APE, Lyrics3 v2 or footed ID3v2 tags. write_mpeg then writes a fresh ID3v2 tag from the tag
 * library followed by that range, so the old tags are dropped. FLAC, M4A and Ogg (Vorbis, Opus or
 * FLAC inside) are copied whole and tagged by the library. tag_song_file builds the copy in a
 * PartFile and commits it to the song's path with the song's permission bits. finish_tag_in_front
 * instead fixes up, in place, a file that starts with an mpeg_tag tag followed by the served body.
 * The library is loaded once and may be missing, which turns every write into write_failed.
 */
#include "download/song_tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "download/tag_library.h"
#include "shell/program_modules.h"
#include "web/part_file.h"

namespace melkora {

namespace {

using web_detail::Descriptor;
using web_detail::PartFile;
using web_detail::UniqueFd;

// An ID3v2 header is "ID3", two version bytes, a flags byte and four syncsafe size bytes; an
// optional footer has the same size.
constexpr std::size_t k_id3_header_bytes = 10;
constexpr unsigned k_id3_footer_flag = 0x10;
constexpr std::size_t k_id3v1_bytes = 128;
constexpr std::size_t k_ape_footer_bytes = 32;
// APEv2 flags bit for a header in front of the items. The footer's size counts the items and the
// footer but not that header.
constexpr std::uint32_t k_ape_has_header = 0x80000000u;
constexpr std::size_t k_lyrics3_trailer_bytes = 15;  // six digits of size and "LYRICS200"
// Some taggers pad after the tag instead of inside it; zeros are never MPEG audio.
constexpr std::size_t k_padding_window = 4096;
// More tags than this around one song is no song.
constexpr int k_most_tags = 8;

// Goes through unsigned char so that bytes of 0x80 and above do not turn negative when shifted.
unsigned byte_at(std::string_view bytes, std::size_t index) { return static_cast<unsigned char>(bytes[index]); }

// For example, bytes 20 00 00 00 give 32.
std::uint32_t little_endian32(std::string_view bytes, std::size_t at) {
    return byte_at(bytes, at) | (byte_at(bytes, at + 1) << 8) | (byte_at(bytes, at + 2) << 16) |
           (static_cast<std::uint32_t>(byte_at(bytes, at + 3)) << 24);
}

// The 28-bit size of an ID3v2 header or footer; none when a byte has its top bit set.
std::optional<std::uint32_t> syncsafe_size(std::string_view bytes, std::size_t at) {
    // Seven bits per byte, most significant first: 00 00 02 01 gives (2 << 7) | 1 = 257.
    std::uint32_t size = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        if (byte_at(bytes, i) & 0x80) return std::nullopt;
        size = (size << 7) | byte_at(bytes, i);
    }
    return size;
}

// An ID3v2 header ("ID3") or footer ("3DI"): the whole tag's size, header and footer included.
std::optional<std::uint64_t> id3v2_size(std::string_view bytes, std::string_view mark) {
    if (bytes.size() < k_id3_header_bytes || bytes.substr(0, 3) != mark) return std::nullopt;
    // ID3v2 version bytes are never 0xFF, so such a header is taken as no tag.
    if (byte_at(bytes, 3) == 0xFF || byte_at(bytes, 4) == 0xFF) return std::nullopt;
    const std::optional<std::uint32_t> body = syncsafe_size(bytes, 6);
    if (!body) return std::nullopt;
    const bool footer = (byte_at(bytes, 5) & k_id3_footer_flag) != 0;
    // For example, a body of 257 with the footer flag set gives 10 + 257 + 10 = 277.
    return k_id3_header_bytes + *body + (footer ? k_id3_header_bytes : 0);
}

// Returns fewer bytes than asked for at the end of the file or on an error. Callers compare sizes
// or signatures, so a short read counts as no tag.
std::string read_at(int fd, std::uint64_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const ssize_t read = ::pread(fd, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    bytes.resize(got);
    return bytes;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Used when the kernel cannot copy the range. It reads at most 1 MiB at a time at explicit
// offsets, and a source that ends early gives false.
bool copy_by_reading(int from, int to, std::uint64_t offset, std::uint64_t length) {
    std::vector<char> buffer(1 << 20);
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        const ssize_t got = ::pread(from, buffer.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return false;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// Appends a range of one file to another; the kernel copies it without a trip through user
// space, or shares the blocks where the file system can.
bool copy_range(int from, int to, std::uint64_t offset, std::uint64_t length) {
    // copy_file_range advances `in`. With a null output offset it writes at, and advances, the
    // target's own file position, so the range lands after whatever was already written there,
    // such as a tag.
    loff_t in = static_cast<loff_t>(offset);
    while (length > 0) {
        const ssize_t copied = ::copy_file_range(from, &in, to, nullptr, static_cast<std::size_t>(length), 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            return copy_by_reading(from, to, static_cast<std::uint64_t>(in), length);
        // Zero means the source ended before the range did.
        if (copied <= 0) return false;
        length -= static_cast<std::uint64_t>(copied);
    }
    return true;
}

UniqueFd open_fd(const std::string& path, int flags) {
    // Files this code creates are readable only by their owner until a commit sets other
    // permission bits.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    return UniqueFd(fd >= 0 ? Descriptor(fd) : Descriptor());
}

// Releases the descriptor before closing it, so UniqueFd does not close it a second time. The
// result of close counts as part of the write.
bool close_fd(UniqueFd& fd) { return ::close(fd.release().fd) == 0; }

// Where the audio of an MPEG file lies between the tags in front of it and behind it.
struct AudioRange {
    // Half-open range [begin, end). The default {0, 0} means no audio, since end <= begin.
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Skips up to k_most_tags ID3v2 tags, each followed by zero bytes. For example, a 277-byte tag at
// 0 followed by 100 zeros gives 377. A window that is all zeros is skipped whole, and the next tag
// is looked for after it.
std::uint64_t after_leading_tags(int fd, std::uint64_t offset, std::uint64_t size) {
    for (int tag = 0; tag < k_most_tags && offset < size; ++tag) {
        const std::optional<std::uint64_t> length = id3v2_size(read_at(fd, offset, k_id3_header_bytes), "ID3");
        if (!length) break;
        offset += *length;
        const std::string padding = read_at(fd, offset, k_padding_window);
        const std::size_t zeros = padding.find_first_not_of('\0');
        offset += zeros == std::string::npos ? padding.size() : zeros;
    }
    return offset;
}

// The size of the tag that ends at `end`, if one does: ID3v1, APE, Lyrics3 v2 or an appended
// ID3v2 with its footer.
std::optional<std::uint64_t> trailing_tag_size(int fd, std::uint64_t begin, std::uint64_t end) {
    // The tags are tried in a fixed order: ID3v1, APE, Lyrics3 v2, then an ID3v2 footer. A
    // candidate only counts if it fits between begin and end.
    const std::uint64_t room = end - begin;
    if (room >= k_id3v1_bytes && read_at(fd, end - k_id3v1_bytes, 3) == "TAG") return k_id3v1_bytes;
    if (room >= k_ape_footer_bytes) {
        const std::string footer = read_at(fd, end - k_ape_footer_bytes, k_ape_footer_bytes);
        if (footer.size() == k_ape_footer_bytes && footer.starts_with("APETAGEX")) {
            // APEv2 footer layout: the tag size is at byte 12 and the flags are at byte 20, both
            // little-endian.
            const std::uint64_t size = little_endian32(footer, 12);
            const bool header = (little_endian32(footer, 20) & k_ape_has_header) != 0;
            const std::uint64_t whole = size + (header ? k_ape_footer_bytes : 0);
            // A size below 32 cannot even hold the footer it counts.
            if (size >= k_ape_footer_bytes && whole <= room) return whole;
        }
    }
    if (room >= k_lyrics3_trailer_bytes) {
        const std::string trailer = read_at(fd, end - k_lyrics3_trailer_bytes, k_lyrics3_trailer_bytes);
        if (trailer.size() == k_lyrics3_trailer_bytes && trailer.ends_with("LYRICS200")) {
            std::uint64_t size = 0;
            bool digits = true;
            // All six characters are folded into size; the digits flag then throws away a trailer
            // that holds a non-digit. For example, "000120LYRICS200" gives 120 + 15 = 135.
            for (std::size_t i = 0; i < 6; ++i) {
                digits = digits && trailer[i] >= '0' && trailer[i] <= '9';
                size = size * 10 + static_cast<std::uint64_t>(trailer[i] - '0');
            }
            if (digits && size + k_lyrics3_trailer_bytes <= room) return size + k_lyrics3_trailer_bytes;
        }
    }
    if (room >= k_id3_header_bytes) {
        // The "3DI" footer repeats the header's fields, so id3v2_size gives the whole tag, ending
        // at `end`.
        const std::optional<std::uint64_t> whole = id3v2_size(read_at(fd, end - k_id3_header_bytes, k_id3_header_bytes), "3DI");
        if (whole && *whole <= room) return whole;
    }
    return std::nullopt;
}

AudioRange mpeg_audio_range(int fd, std::uint64_t from, std::uint64_t size) {
    AudioRange range{after_leading_tags(fd, from, size), size};
    // Only tags and padding, no audio: the empty range makes write_mpeg report unreadable.
    if (range.begin >= size) return {};
    // Tags are peeled one at a time from the end. For example, an ID3v1 behind an APE tag takes
    // two passes: 128 bytes, then the APE size.
    for (int tag = 0; tag < k_most_tags; ++tag) {
        const std::optional<std::uint64_t> length = trailing_tag_size(fd, range.begin, range.end);
        if (!length) break;
        range.end -= *length;
    }
    return range;
}

OggCodec ogg_codec(int fd, std::uint64_t from) {
    // The first page holds only the codec's identification packet.
    const std::string page = read_at(fd, from, 64);
    if (page.size() < 28 || !page.starts_with("OggS")) return OggCodec::other;
    // Byte 26 is the page's segment count, and the packet follows the 27-byte header and that many
    // table bytes. The min() keeps substr in range; a large table leaves too little of the 64
    // bytes, which gives other.
    const std::string_view packet = std::string_view(page).substr(std::min<std::size_t>(page.size(), 27 + byte_at(page, 26)));
    if (packet.starts_with("\x01vorbis")) return OggCodec::vorbis;
    if (packet.starts_with("OpusHead")) return OggCodec::opus;
    if (packet.starts_with("\x7F" "FLAC")) return OggCodec::flac;
    return OggCodec::other;
}

TagStatus write_mpeg(int source, std::uint64_t from, std::uint64_t size, const SongTags& tags,
                     std::string_view cover_mime, const std::string& tagged_path) {
    const AudioRange audio = mpeg_audio_range(source, from, size);
    if (audio.end <= audio.begin) return TagStatus::unreadable;
    const TagLibrary* const library = tag_library();
    if (library == nullptr) return TagStatus::write_failed;
    const std::string tag = library->id3v2_tag(tags, cover_mime);
    // O_TRUNC makes the new tag start the file, even over earlier bytes at that path.
    UniqueFd target = open_fd(tagged_path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!target) return TagStatus::write_failed;
    if (!write_all(target.get().fd, tag) ||
        !copy_range(source, target.get().fd, audio.begin, audio.end - audio.begin) || !close_fd(target))
        return TagStatus::write_failed;
    // The write only counts when the library reads the expected tags back from the new file.
    return library->mpeg_reads_back(tagged_path, tags) ? TagStatus::written : TagStatus::write_failed;
}

TagStatus write_by_taglib(int source, std::uint64_t from, std::uint64_t size, AudioContainer container,
                          const SongTags& tags, std::string_view cover_mime, const std::string& tagged_path) {
    const OggCodec codec = container == AudioContainer::ogg ? ogg_codec(source, from) : OggCodec::other;
    // An Ogg stream of another codec is refused before anything is written.
    if (container == AudioContainer::ogg && codec == OggCodec::other) return TagStatus::unsupported;
    const TagLibrary* const library = tag_library();
    if (library == nullptr) return TagStatus::write_failed;
    {
        UniqueFd target = open_fd(tagged_path, O_WRONLY | O_CREAT | O_TRUNC);
        // Copies everything from `from` to the end. write_tagged_copy has already made sure size >
        // from.
        if (!target || !copy_range(source, target.get().fd, from, size - from) || !close_fd(target))
            return TagStatus::write_failed;
    }
    return library->tag_copy(tagged_path, container, codec, tags, cover_mime);
}

bool starts_with_at(std::string_view bytes, std::size_t at, std::string_view signature) {
    return bytes.size() >= at + signature.size() && bytes.substr(at, signature.size()) == signature;
}

}  // namespace

const TagLibrary* tag_library() {
    // Initialised once, even with several threads, as a function-local static. A missing module or
    // entry stays null for the rest of the run.
    static const TagLibrary* const library = [] () -> const TagLibrary* {
        const auto entry = reinterpret_cast<TagLibraryEntry>(module_entry("melkora_tags.so", k_tag_library_entry));
        return entry != nullptr ? entry() : nullptr;
    }();
    return library;
}

std::string_view tag_status_name(TagStatus status) {
    switch (status) {
        case TagStatus::written: return "written";
        case TagStatus::unsupported: return "unsupported";
        case TagStatus::unreadable: return "unreadable";
        case TagStatus::write_failed: return "write_failed";
    }
    return "unknown";
}

std::string_view cover_mime_type(std::string_view bytes) {
    if (starts_with_at(bytes, 0, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with_at(bytes, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts_with_at(bytes, 0, "GIF87a") || starts_with_at(bytes, 0, "GIF89a")) return "image/gif";
    // WebP needs both "RIFF" at 0 and "WEBP" at 8, since RIFF alone also starts other formats.
    if (starts_with_at(bytes, 0, "RIFF") && starts_with_at(bytes, 8, "WEBP")) return "image/webp";
    // "BM" alone would take any text that starts so; the header's size field must fit too.
    if (starts_with_at(bytes, 0, "BM") && bytes.size() >= 26 && little_endian32(bytes, 2) == bytes.size()) return "image/bmp";
    // An empty type when no signature matches.
    return {};
}

TagStatus write_tagged_copy(const std::string& audio_path, AudioContainer container, const SongTags& tags,
                            const std::string& tagged_path, std::uint64_t from) {
    // Unsupported containers are refused before the song is even opened.
    if (container != AudioContainer::mp3 && container != AudioContainer::flac && container != AudioContainer::ogg &&
        container != AudioContainer::m4a)
        return TagStatus::unsupported;
    const UniqueFd source = open_fd(audio_path, O_RDONLY);
    struct stat info {};
    // The start offset must lie inside the file: a file of exactly `from` bytes has no audio and
    // is unreadable.
    if (!source || ::fstat(source.get().fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)) <= from)
        return TagStatus::unreadable;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::string_view cover_mime = cover_mime_type(tags.cover);
    if (container == AudioContainer::mp3) return write_mpeg(source.get().fd, from, size, tags, cover_mime, tagged_path);
    return write_by_taglib(source.get().fd, from, size, container, tags, cover_mime, tagged_path);
}

std::string mpeg_tag(const SongTags& tags) {
    const TagLibrary* const library = tag_library();
    return library != nullptr ? library->id3v2_tag(tags, cover_mime_type(tags.cover)) : std::string();
}

TagStatus finish_tag_in_front(const std::string& path, std::uint64_t body_offset, const SongTags& tags) {
    const UniqueFd file = open_fd(path, O_RDWR);
    struct stat info {};
    if (!file || ::fstat(file.get().fd, &info) != 0 || !S_ISREG(info.st_mode)) return TagStatus::unreadable;
    const int fd = file.get().fd;
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    const std::string header = read_at(fd, 0, k_id3_header_bytes);
    const std::optional<std::uint64_t> ours = id3v2_size(header, "ID3");
    // Only a file whose first tag is exactly body_offset bytes long, and has no footer, is taken.
    // Only the header's size field is rewritten below.
    if (size <= body_offset || !ours || *ours != body_offset || (byte_at(header, 5) & k_id3_footer_flag) != 0)
        return TagStatus::unreadable;
    // Starting at body_offset skips the song's own leading ID3v2 tags and padding, and drops its
    // trailing tags from end.
    const AudioRange audio = mpeg_audio_range(fd, body_offset, size);
    // The tag's size is 28 bits wide; a song's own tags beyond that are no song.
    const std::uint64_t tag_body = audio.begin - k_id3_header_bytes;
    if (audio.end <= audio.begin || tag_body >= (1u << 28)) return TagStatus::unreadable;

    // From here on the file is no longer as served.
    const std::vector<char> zeros(static_cast<std::size_t>(std::min<std::uint64_t>(audio.begin - body_offset, 1 << 16)));
    // Overwrites the song's own tags with zeros, so they become padding inside our tag once its
    // size grows.
    for (std::uint64_t at = body_offset; at < audio.begin;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(audio.begin - at, zeros.size()));
        const ssize_t put = ::pwrite(fd, zeros.data(), want, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return TagStatus::write_failed;
        at += static_cast<std::uint64_t>(put);
    }
    std::array<char, 4> syncsafe{};
    // Encodes tag_body as syncsafe, seven bits per byte: 1367 = 10 * 128 + 87 gives 00 00 0A 57.
    for (std::size_t i = 0; i < syncsafe.size(); ++i)
        syncsafe[i] = static_cast<char>((tag_body >> (7 * (syncsafe.size() - 1 - i))) & 0x7F);
    // Truncates only when trailing tags were found. Otherwise the file keeps its length.
    if (::pwrite(fd, syncsafe.data(), syncsafe.size(), 6) != static_cast<ssize_t>(syncsafe.size()) ||
        (audio.end < size && ::ftruncate(fd, static_cast<off_t>(audio.end)) != 0))
        return TagStatus::write_failed;
    const TagLibrary* const library = tag_library();
    return library != nullptr && library->mpeg_reads_back(path, tags) ? TagStatus::written : TagStatus::write_failed;
}

bool copy_song_body(const std::string& path, std::uint64_t from, const std::string& copy_path) {
    const UniqueFd source = open_fd(path, O_RDONLY);
    struct stat info {};
    if (!source || ::fstat(source.get().fd, &info) != 0 || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) < from)
        return false;
    // Lets a start equal to the file size through, which gives an empty copy, unlike
    // write_tagged_copy.
    UniqueFd target = open_fd(copy_path, O_WRONLY | O_CREAT | O_TRUNC);
    return target && copy_range(source.get().fd, target.get().fd, from, static_cast<std::uint64_t>(info.st_size) - from) &&
           close_fd(target);
}

TagStatus tag_song_file(const std::string& path, AudioContainer container, const SongTags& tags) {
    struct stat info {};
    // stat follows links; its mode gives the permission bits the tagged copy takes over at commit.
    if (::stat(path.c_str(), &info) != 0) return TagStatus::unreadable;
    // The tagged copy is built in a PartFile beside the song, so a failure leaves the song as it
    // was.
    PartFile tagged(path);
    if (!tagged.is_open()) return TagStatus::write_failed;
    const TagStatus status = write_tagged_copy(path, container, tags, tagged.path());
    if (status != TagStatus::written) return status;
    // Only a done commit counts as written. The & 07777 keeps the permission and special bits and
    // leaves out the file type.
    return tagged.commit(path, {.mode = info.st_mode & 07777}) == PartFile::Commit::done ? TagStatus::written
                                                                                       : TagStatus::write_failed;
}

}  // namespace melkora
