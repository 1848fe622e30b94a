/*
 * Works out which audio container a downloaded body holds by reading a few bytes at chosen offsets
 * through a caller-supplied reader. The reader first skips any chain of ID3v2 tags and the zero
 * padding after each one. It then matches fixed signatures, an MP4 box or an MPEG frame header at
 * the offset it reached. The name of the container found also sets the file's extension.
 */
#include "download/audio_container.h"

#include <optional>

namespace melkora {

namespace {

constexpr std::size_t k_head_bytes = 12;  // the longest signature: "RIFF", a size, "WAVE"
constexpr std::size_t k_id3_header_bytes = 10;
constexpr std::size_t k_id3_footer_bytes = 10;
// Bit in the flags byte (byte 5) that says a 10-byte footer follows the tag.
constexpr unsigned k_id3_footer_flag = 0x10;
// Some taggers pad after the tag instead of inside it.
constexpr std::size_t k_padding_window = 4096;
// A chain of tags longer than this is no song's.
constexpr int k_most_tags = 4;

// Reads through unsigned char so that bytes of 0x80 and above do not sign-extend before they are
// shifted or compared.
unsigned byte_at(std::string_view bytes, std::size_t index) { return static_cast<unsigned char>(bytes[index]); }

bool holds_at(std::string_view bytes, std::size_t offset, std::string_view signature) {
    return bytes.size() >= offset + signature.size() && bytes.substr(offset, signature.size()) == signature;
}

bool mpeg_frame_header(std::string_view head) {
    if (head.size() < 4) return false;
    const unsigned first = byte_at(head, 0);
    const unsigned second = byte_at(head, 1);
    const unsigned third = byte_at(head, 2);
    // The sync pattern is eleven set bits: all of byte 0 and the top three bits of byte 1.
    const bool sync = first == 0xFF && (second & 0xE0) == 0xE0;
    const unsigned version = (second >> 3) & 0x03;  // 1 is reserved
    const unsigned layer = (second >> 1) & 0x03;    // 0 is reserved
    const unsigned bitrate = third >> 4;            // 15 is invalid
    const unsigned sample_rate = (third >> 2) & 0x03;  // 3 is reserved
    return sync && version != 1 && layer != 0 && bitrate != 15 && sample_rate != 3;
}

bool mp4_file_type_box(std::string_view head) {
    if (!holds_at(head, 4, "ftyp")) return false;
    // The box size is big-endian. Anything under 8 cannot even hold its own size and type fields.
    const std::uint32_t size =
        (byte_at(head, 0) << 24) | (byte_at(head, 1) << 16) | (byte_at(head, 2) << 8) | byte_at(head, 3);
    return size >= 8;
}

AudioContainer container_of_head(std::string_view head) {
    // The fixed text signatures are tried before the MPEG test, which matches bit patterns rather
    // than text.
    if (holds_at(head, 0, "fLaC")) return AudioContainer::flac;
    if (holds_at(head, 0, "OggS")) return AudioContainer::ogg;
    if (holds_at(head, 0, "RIFF") && holds_at(head, 8, "WAVE")) return AudioContainer::wav;
    if (mp4_file_type_box(head)) return AudioContainer::m4a;
    if (mpeg_frame_header(head)) return AudioContainer::mp3;
    return AudioContainer::none;
}

// The whole length of the ID3v2 tag that opens `head`, header and footer included; nullopt when
// it opens with none. The size is "syncsafe": four bytes of seven bits each.
std::optional<std::uint64_t> id3_tag_length(std::string_view head) {
    if (!holds_at(head, 0, "ID3") || head.size() < k_id3_header_bytes) return std::nullopt;
    // A version or revision byte of 0xFF is not a valid tag header.
    if (byte_at(head, 3) == 0xFF || byte_at(head, 4) == 0xFF) return std::nullopt;
    std::uint64_t size = 0;
    for (std::size_t i = 6; i < k_id3_header_bytes; ++i) {
        // A syncsafe byte never has its top bit set; one that does means this is no tag.
        if ((byte_at(head, i) & 0x80) != 0) return std::nullopt;
        size = (size << 7) | byte_at(head, i);
    }
    const bool footer = (byte_at(head, 5) & k_id3_footer_flag) != 0;
    // Size bytes 00 00 02 01 give (2 << 7) | 1 = 257, so the tag spans 10 + 257 = 267 bytes, or
    // 277 with a footer.
    return k_id3_header_bytes + size + (footer ? k_id3_footer_bytes : 0);
}

}  // namespace

std::string_view container_name(AudioContainer container) {
    switch (container) {
        case AudioContainer::none: return "none";
        case AudioContainer::mp3: return "mp3";
        case AudioContainer::flac: return "flac";
        case AudioContainer::ogg: return "ogg";
        case AudioContainer::m4a: return "m4a";
        case AudioContainer::wav: return "wav";
    }
    return "none";
}

std::string path_for_container(std::string_view path, AudioContainer container) {
    if (container == AudioContainer::none) return std::string(path);
    // The suffix test is case-sensitive. For example, "a/b.mp3" with flac becomes "a/b.flac", and
    // "a/b" becomes "a/b.flac".
    if (path.ends_with(".mp3")) path.remove_suffix(4);
    return std::string(path) + "." + std::string(container_name(container));
}

AudioContainer audio_container(const HeadReader& read) {
    std::uint64_t offset = 0;
    std::string head = read(offset, k_head_bytes);
    for (int tags = 0;; ++tags) {
        const std::optional<std::uint64_t> tag = id3_tag_length(head);
        if (!tag) break;
        // With k_most_tags already skipped, a further tag makes the body count as none rather than
        // being skipped.
        if (tags == k_most_tags) return AudioContainer::none;
        offset += *tag;
        const std::string after = read(offset, k_padding_window);
        const std::size_t first = after.find_first_not_of('\0');
        // A tag that ends at or past the body's end reads back empty, and so does one followed
        // only by zeros within the window; both give none.
        if (first == std::string::npos) return AudioContainer::none;
        offset += first;
        head = read(offset, k_head_bytes);
    }
    return container_of_head(head);
}

AudioContainer audio_container(std::string_view body) {
    return audio_container([body](std::uint64_t offset, std::size_t length) {
        // substr clamps the length, so a read near the end returns whatever bytes remain.
        if (offset >= body.size()) return std::string();
        return std::string(body.substr(static_cast<std::size_t>(offset), length));
    });
}

}  // namespace melkora
