/*
 * Carries a target path and an address to the downloader program, and puts that program on disk.
 * percent_encode escapes every byte outside "!".."z", and percent_decode turns the escapes back
 * into bytes. downloader_arguments splits at the first blank after one leading blank.
 * write_file_if_absent writes through a web_detail::PartFile, commits without replacing, and then
 * checks the path.
 */
#include "download/external_downloader.h"

#include <sys/stat.h>

#include <cerrno>

#include "web/part_file.h"

namespace melkora {

namespace {

// The range is inclusive and starts above the blank (0x20). An encoded path therefore never holds
// a blank, and downloader_arguments can split at the first one.
constexpr unsigned char k_first_kept = 0x21;  // "!"
constexpr unsigned char k_last_kept = 0x7A;   // "z"

int hex_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

bool regular_file_at(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// lstat does not follow a symbolic link, so a dangling link still counts as something at the path;
// regular_file_at then reports false for it.
bool anything_at(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

Text percent_encode(std::string_view text) {
    constexpr std::string_view k_digits = "0123456789ABCDEF";
    Text encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= k_first_kept && byte <= k_last_kept) {
            encoded += c;
            continue;
        }
        encoded += '%';
        // The high nibble comes first, then the low one: byte 0xE4 gives "%E4", and a blank gives
        // "%20".
        encoded += k_digits[byte >> 4];
        encoded += k_digits[byte & 0x0F];
    }
    return encoded;
}

Text percent_decode(std::string_view text) {
    Text decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The test i + 2 < size makes sure both digits exist, so a trailing "%4" is copied as it
        // stands.
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low < 0) {
            decoded += text[i];
            continue;
        }
        // For example, "%e4" gives 14 * 16 + 4 = 228, the byte 0xE4; i then skips the two digits.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::vector<std::string> downloader_arguments(std::string_view parameters) {
    if (parameters.starts_with(' ')) parameters.remove_prefix(1);
    if (parameters.empty()) return {};
    const std::size_t blank = parameters.find(' ');
    if (blank == std::string_view::npos) return {std::string(parameters)};
    // For example, " p a b" gives ["p", "a b"].
    return {std::string(parameters.substr(0, blank)), std::string(parameters.substr(blank + 1))};
}

bool write_file_if_absent(const std::string& utf8_path, std::span<const unsigned char> bytes, bool executable) {
    if (anything_at(utf8_path)) return regular_file_at(utf8_path);
    web_detail::PartFile file(utf8_path);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!file.is_open() || !file.write(text)) return false;
    const auto taken = file.commit(utf8_path, {.mode = executable ? 0755 : 0644, .durable = true, .replace = false});
    // Losing the race to another writer still leaves a file under the name, just not ours.
    if (taken != web_detail::PartFile::Commit::done && taken != web_detail::PartFile::Commit::name_taken) return false;
    // Checked again because a taken name may hold something other than a regular file.
    return regular_file_at(utf8_path);
}

}  // namespace melkora
