#include "download/file_names.h"

namespace melkora {
namespace {

constexpr std::string_view k_forbidden = "/\\?*:\"<>|";

bool is_lead(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}

// Second bytes a code page 936 character can have: 0x40..0xFE but 0x7F, or a digit for the
// halves of a four-byte sequence.
bool is_trail(unsigned char byte) {
    return (byte >= 0x30 && byte <= 0x39) || (byte >= 0x40 && byte <= 0xFE && byte != 0x7F);
}

// Bytes of the character at index i. A lead byte before a byte no character can end with stands
// alone: swallowing a "/" there would let it reach the file system, where the converter drops
// the stray lead byte and keeps the slash.
std::size_t char_size(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (is_lead(byte) && i + 1 < text.size() && is_trail(static_cast<unsigned char>(text[i + 1]))) {
        return 2;
    }
    return 1;
}

}  // namespace

Text sanitize_file_name(std::string_view name, std::string_view replacement) {
    Text out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t step = char_size(name, i);
        if (step == 1 && k_forbidden.find(name[i]) != std::string_view::npos) {
            out.append(replacement);
        } else {
            out.append(name.substr(i, step));
        }
        i += step;
    }
    return out;
}

}  // namespace melkora
