/*
 * Provides code page 936 text helpers: byte-wise marker searches that step over two-byte
 * characters, and conversions between code page 936, UTF-8 and UTF-16LE through iconv. Searches
 * visit only character starts through walk_candidates and report 1-based positions. Every
 * conversion goes through convert, which takes a descriptor cached per thread, grows its output
 * buffer on demand and writes a replacement for input it cannot convert. Most entry points first
 * cut their input at its first zero byte, or zero unit for UTF-16. In cp936_to_utf8, utf8_to_cp936
 * and utf8_to_ansi, ASCII input bypasses iconv altogether.
 */
#include "extract/text.h"

#include <climits>

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "extract/encoding.h"

namespace melkora {
namespace {

// ---- character-wise marker search -------------------------------------------------------------

// A Text ends at its first zero byte, as the zero-terminated strings it stands for do.
std::string_view up_to_zero(std::string_view text) {
    // find gives npos when there is no zero byte, and substr(0, npos) then keeps the whole view.
    return text.substr(0, text.find('\0'));
}

bool is_lead_byte(char c) {
    // Any byte of 0x80 or more is taken as a lead byte; the walkers then skip the byte after it,
    // whatever that byte is.
    return static_cast<unsigned char>(c) >= 0x80;
}

char fold_ascii(char c) {
    // Only bytes in A..Z change; matches_at applies this to every byte of the window without
    // regard to character boundaries.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The caller must ensure pos + marker.size() <= text.size(); walk_candidates visits only positions
// where the whole marker fits.
bool matches_at(std::string_view text, std::size_t pos, std::string_view marker, bool ignore_case) {
    for (std::size_t i = 0; i < marker.size(); ++i) {
        char a = text[pos + i];
        char b = marker[i];
        if (ignore_case ? fold_ascii(a) != fold_ascii(b) : a != b) {
            return false;
        }
    }
    return true;
}

// Visits every character start from `pos` at which the marker could still fit, in order, until
// `visit` returns true; a lead byte with nothing after it ends the walk. Returns the position at
// which the walk stopped with true, or npos.
template <typename Visit>
std::size_t walk_candidates(std::string_view text, std::size_t pos, std::size_t marker_size, Visit visit) {
    const std::size_t n = text.size();
    // The second test keeps pos + marker_size inside the text, so matches_at never reads past its
    // end: a 5-byte text and a 3-byte marker visit index 2 at most.
    while (pos < n && n - pos >= marker_size) {
        const bool lead = is_lead_byte(text[pos]);
        // A lead byte as the last byte is an incomplete character, so the walk ends rather than
        // visiting it.
        if (lead && pos + 1 >= n) {
            break;
        }
        if (visit(pos)) {
            return pos;
        }
        // Stepping two over a lead byte means a match can only begin at a character start: for the
        // bytes 0xB0 0x41 and the marker "A", index 1 is never visited and find_marker returns -1.
        pos += lead ? 2 : 1;
    }
    return std::string_view::npos;
}

// ---- iconv ------------------------------------------------------------------------------------

struct IconvCloser {
    // Runs only for a non-null handle, and descriptor stores a handle only after iconv_open
    // succeeded.
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

enum class Charset { cp936, utf8, utf16le };

const char* iconv_name(Charset c) {
    switch (c) {
        case Charset::cp936: return "GB18030";
        case Charset::utf8: return "UTF-8";
        case Charset::utf16le: return "UTF-16LE";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

// What a character that cannot be converted becomes: U+FFFD when decoding into Unicode, the
// converter's default character "?" when encoding into a code page.
std::string_view replacement_in(Charset c) {
    switch (c) {
        case Charset::cp936: return "?";
        case Charset::utf8: return "\xEF\xBF\xBD";
        // Little-endian, matching the byte order of Charset::utf16le.
        case Charset::utf16le: return std::string_view("\xFD\xFF", 2);
    }
    return "?";
}

// This is the number of input bytes one EILSEQ skip drops: two for a UTF-16 unit, one otherwise.
std::size_t unit_size(Charset c) {
    return c == Charset::utf16le ? 2 : 1;
}

// Opening a descriptor costs far more than a short conversion, and JsonDoc converts every text it
// hands out; each thread keeps one descriptor per direction.
iconv_t descriptor(Charset from, Charset to) {
    // The cache is indexed [from][to] by the enumerators' values, and each thread's handles are
    // closed by IconvCloser when the thread ends.
    thread_local std::array<std::array<IconvHandle, 3>, 3> cache;
    IconvHandle& slot = cache[static_cast<int>(from)][static_cast<int>(to)];
    if (!slot) {
        iconv_t cd = iconv_open(iconv_name(to), iconv_name(from));
        // A failed open is not cached, so the next call for this direction tries iconv_open again.
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            return cd;
        }
        slot.reset(cd);
    }
    iconv_t cd = static_cast<iconv_t>(slot.get());
    // This resets whatever conversion state the descriptor's previous use left, so each conversion
    // starts from the initial state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
}

// Gives an empty string when no descriptor can be opened. The output starts at twice the input
// size plus 16 bytes and doubles each time iconv reports E2BIG.
std::string convert(std::string_view input, Charset from, Charset to) {
    iconv_t cd = descriptor(from, to);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return {};
    }
    std::string out(input.size() * 2 + 16, '\0');
    // iconv's signature takes a non-const char**, even though the input is only read through it.
    char* in_ptr = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    std::size_t used = 0;
    while (in_left > 0) {
        char* out_ptr = out.data() + used;
        std::size_t out_left = out.size() - used;
        const std::size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        // This is recomputed after every call, whatever the outcome, because iconv advances
        // out_ptr over whatever it did convert.
        used = out.size() - out_left;
        // A result other than -1 means the whole input was consumed, so the loop ends.
        if (rc != static_cast<std::size_t>(-1)) {
            break;
        }
        if (errno == E2BIG) {
            // The converted bytes are kept in used; the next pass resumes where iconv stopped,
            // with twice the room.
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ: skip one unit of the bad sequence; EINVAL: the input ends inside a character.
        out.resize(used);
        out.append(replacement_in(to));
        used = out.size();
        // UTF-16LE input skips its two-byte bad unit, code page 936 or UTF-8 input skips one byte,
        // and the min keeps an odd trailing byte from making in_left wrap. EINVAL skips everything
        // left, so the loop ends after that one replacement.
        const std::size_t skip = errno == EILSEQ ? std::min(unit_size(from), in_left) : in_left;
        in_ptr += skip;
        in_left -= skip;
        // This restores room for the rest of the input before the next pass recomputes out_left.
        out.resize(used + in_left * 2 + 16);
        // Clears any shift state the failed sequence left.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Drops the unused tail of the buffer.
    out.resize(used);
    return out;
}

// Empty text counts as ASCII.
bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (is_lead_byte(c)) {
            return false;
        }
    }
    return true;
}

// ---- UTF-16 helpers ---------------------------------------------------------------------------

std::string_view up_to_zero_unit(std::string_view utf16le) {
    // An odd trailing byte is ignored; only whole two-byte units are scanned and kept.
    const std::size_t units = utf16le.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        if (utf16le[2 * i] == '\0' && utf16le[2 * i + 1] == '\0') {
            return utf16le.substr(0, 2 * i);
        }
    }
    return utf16le.substr(0, units * 2);
}

char16_t unit_at(std::string_view utf16le, std::size_t i) {
    // Low byte first, as UTF-16LE stores it.
    return static_cast<char16_t>(static_cast<unsigned char>(utf16le[2 * i]) |
                                 (static_cast<unsigned char>(utf16le[2 * i + 1]) << 8));
}

void put_unit(std::string& out, char16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
}

// The precomposed letters code page 936 holds (the pinyin vowels and a few more), by base letter
// and combining mark: a decomposed letter must come out as the one the code page has.
struct Composition {
    char16_t base;
    char16_t mark;
    char16_t composed;
};
constexpr Composition k_compositions[] = {
    {u'a', 0x0304, 0x0101}, {u'a', 0x0301, 0x00E1}, {u'a', 0x030C, 0x01CE}, {u'a', 0x0300, 0x00E0},
    {u'e', 0x0304, 0x0113}, {u'e', 0x0301, 0x00E9}, {u'e', 0x030C, 0x011B}, {u'e', 0x0300, 0x00E8},
    {u'e', 0x0302, 0x00EA}, {u'i', 0x0304, 0x012B}, {u'i', 0x0301, 0x00ED}, {u'i', 0x030C, 0x01D0},
    {u'i', 0x0300, 0x00EC}, {u'o', 0x0304, 0x014D}, {u'o', 0x0301, 0x00F3}, {u'o', 0x030C, 0x01D2},
    {u'o', 0x0300, 0x00F2}, {u'u', 0x0304, 0x016B}, {u'u', 0x0301, 0x00FA}, {u'u', 0x030C, 0x01D4},
    {u'u', 0x0300, 0x00F9}, {u'u', 0x0308, 0x00FC}, {0x00FC, 0x0304, 0x01D6}, {0x00FC, 0x0301, 0x01D8},
    {0x00FC, 0x030C, 0x01DA}, {0x00FC, 0x0300, 0x01DC}, {u'm', 0x0301, 0x1E3F}, {u'n', 0x0301, 0x0144},
    {u'n', 0x030C, 0x0148}, {u'n', 0x0300, 0x01F9},
};

// 0 means "no such letter"; no composed entry in the table is 0, so callers can test for it.
char16_t composed(char16_t base, char16_t mark) {
    for (const Composition& c : k_compositions) {
        if (c.base == base && c.mark == mark) {
            return c.composed;
        }
    }
    return 0;
}

// Folds a base letter with every combining mark after it that the table pairs with it. For
// example, u, U+0308, U+0304 becomes U+00FC and then U+01D6. Units that form no pair are copied
// unchanged.
std::string compose_for_code_page(std::string_view utf16le) {
    std::string out;
    out.reserve(utf16le.size());
    const std::size_t units = utf16le.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        char16_t u = unit_at(utf16le, i);
        // Each pass takes in one more mark, so the result of one composition can serve as the base
        // for the next.
        while (i + 1 < units) {
            const char16_t c = composed(u, unit_at(utf16le, i + 1));
            if (c == 0) {
                break;
            }
            u = c;
            ++i;
        }
        put_unit(out, u);
    }
    return out;
}

}  // namespace

// ---- encoding.h -------------------------------------------------------------------------------

std::string cp936_to_utf8(std::string_view text) {
    // ASCII bytes read the same in both encodings, so only non-ASCII text goes through iconv.
    return is_ascii(text) ? std::string(text) : convert(text, Charset::cp936, Charset::utf8);
}

Text utf8_to_cp936(std::string_view utf8) {
    return is_ascii(utf8) ? Text(utf8) : convert(utf8, Charset::utf8, Charset::cp936);
}

// ---- text.h -----------------------------------------------------------------------------------

int find_marker(std::string_view text, std::string_view marker, int start, bool ignore_case) {
    // start is 1-based, and values below 1 search from the beginning. For example, the text
    // "abcabc" with the marker "c" and start 4 searches from index 3 and returns 6.
    text = up_to_zero(text);
    marker = up_to_zero(marker);
    const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start - 1);
    if (from >= text.size()) {
        return -1;
    }
    if (marker.empty()) {
        return 1;
    }
    // The lambda only tests one position; walk_candidates supplies the character starts and stops
    // at the first true.
    const std::size_t at = walk_candidates(text, from, marker.size(), [&](std::size_t pos) {
        return matches_at(text, pos, marker, ignore_case);
    });
    return at == std::string_view::npos ? -1 : static_cast<int>(at + 1);
}

// Walks the whole text forward and keeps the last match, because a scan from the end could not
// tell lead bytes from trail bytes. Overlapping matches count: "aaa" with "aa" gives 2.
int find_marker_last(std::string_view text, std::string_view marker) {
    text = up_to_zero(text);
    marker = up_to_zero(marker);
    int last = -1;
    walk_candidates(text, 0, marker.size(), [&](std::size_t pos) {
        if (matches_at(text, pos, marker, false)) {
            last = static_cast<int>(pos + 1);
        }
        // Always returning false keeps the walk going to the end of the text.
        return false;
    });
    return last;
}

// Each search starts right after the previous marker, so markers never overlap. find_marker stops
// at the first zero byte, so any bytes after a zero are copied through unchanged.
Text replace_quote_markers(std::string_view text) {
    Text out;
    std::size_t from = 0;
    int found;
    // from is 0-based, and the +1 converts it to find_marker's 1-based start.
    while ((found = find_marker(text, k_quote_marker, static_cast<int>(from) + 1)) != -1) {
        const std::size_t at = static_cast<std::size_t>(found - 1);
        out.append(text.substr(from, at - from));
        out.push_back('"');
        from = at + k_quote_marker.size();
    }
    out.append(text.substr(from));
    return out;
}

Text text_left_of(std::string_view text, std::string_view marker, int start, bool ignore_case) {
    const int p = find_marker(text, marker, start, ignore_case);
    // The result is the text before the marker's first occurrence at or after start. It is empty
    // both when the marker is missing and when the marker opens the text.
    return p == -1 ? Text() : Text(text.substr(0, static_cast<std::size_t>(p - 1)));
}

Text text_between(std::string_view text, std::string_view left, std::string_view right, int start,
                  bool ignore_case) {
    text = up_to_zero(text);
    // Quote markers in both markers are replaced before searching, and s counts the replaced left
    // marker's length, not the caller's.
    const Text left_marker = replace_quote_markers(up_to_zero(left));
    const Text right_marker = replace_quote_markers(up_to_zero(right));
    const int p = find_marker(text, left_marker, start, ignore_case);
    if (p == -1) {
        return {};
    }
    // s is the 1-based position just past the left marker. For example, "a[x]b" with the markers
    // "[" and "]" gives p 2, s 3 and q 4, and the substring of one byte from index 2: "x".
    const int s = p + static_cast<int>(left_marker.size());
    const int q = find_marker(text, right_marker, s, ignore_case);
    // An empty right marker is found at position 1, before the left marker's end; the length
    // q - s is then negative and must not reach substr as a huge unsigned count.
    if (q == -1 || q < s) {
        return {};
    }
    return Text(text.substr(static_cast<std::size_t>(s - 1), static_cast<std::size_t>(q - s)));
}

// Takes the first left marker and the last right marker, so nested pairs are kept whole: "(a(b)c)"
// with "(" and ")" gives "a(b)c".
Text text_between_outer(std::string_view text, std::string_view left, std::string_view right) {
    text = up_to_zero(text);
    left = up_to_zero(left);
    const int p = find_marker(text, left);
    const int q = find_marker_last(text, right);
    if (p == -1 || q == -1) {
        return {};
    }
    const int s = p + static_cast<int>(left.size());
    // Also rejects a last right marker that lies before or overlaps the end of the left marker;
    // "()" gives empty either way.
    if (q <= s) {
        return {};
    }
    return Text(text.substr(static_cast<std::size_t>(s - 1), static_cast<std::size_t>(q - s)));
}

// Empty text gives an empty array with no terminator, even when drop_terminator is false;
// otherwise two zero bytes end the array as one UTF-16 zero unit.
ByteArray ansi_to_utf16(std::string_view text, bool drop_terminator) {
    text = up_to_zero(text);
    if (text.empty()) {
        return {};
    }
    ByteArray out = convert(text, Charset::cp936, Charset::utf16le);
    if (!drop_terminator) {
        out.append(2, '\0');
    }
    return out;
}

Text utf16_to_ansi(std::string_view utf16le) {
    // The input is cut at its first zero unit and its combining marks are folded, then it is
    // converted, and the result is cut again at a zero byte.
    const std::string units = compose_for_code_page(up_to_zero_unit(utf16le));
    return Text(up_to_zero(convert(units, Charset::utf16le, Charset::cp936)));
}

Text utf8_to_ansi(std::string_view utf8) {
    // ASCII reads the same in both encodings; a details answer is all ASCII.
    const std::string_view text = up_to_zero(utf8);
    if (is_ascii(text)) {
        return Text(text);
    }
    // Non-ASCII UTF-8 goes through UTF-16; the terminator that multibyte_to_utf16 appends is cut
    // off again by utf16_to_multibyte.
    return utf16_to_multibyte(multibyte_to_utf16(text, 65001), 936);
}

ByteArray multibyte_to_utf16(std::string_view text, int code_page) {
    text = up_to_zero(text);
    ByteArray out;
    // 65001 selects UTF-8, and 0 or 936 select code page 936; any other code page gives an empty
    // array without a terminator.
    if (code_page == 65001) {
        out = convert(text, Charset::utf8, Charset::utf16le);
    } else if (code_page == 0 || code_page == 936) {
        out = convert(text, Charset::cp936, Charset::utf16le);
    } else {
        return {};
    }
    // The terminator is appended even when the conversion produced nothing, so empty text gives
    // two zero bytes.
    out.append(2, '\0');
    return out;
}

Text utf16_to_multibyte(std::string_view utf16le, int code_page) {
    const std::string_view units = up_to_zero_unit(utf16le);
    Text out;
    if (code_page == 65001) {
        out = convert(units, Charset::utf16le, Charset::utf8);
    } else if (code_page == 0 || code_page == 936) {
        out = convert(units, Charset::utf16le, Charset::cp936);
    } else {
        return {};
    }
    // The result ends at its first zero byte, so a converted zero unit ends the text.
    return Text(up_to_zero(out));
}

Text ansi(std::string_view utf8_literal) {
    return utf8_to_ansi(utf8_literal);
}

std::string ansi_to_utf8(std::string_view text) {
    return cp936_to_utf8(up_to_zero(text));
}

// Blanks are a space or a byte from tab to carriage return. For example, "  -42x" returns -42, and
// "99999999999" passes INT_MAX at its tenth digit and returns INT_MAX.
int leading_integer(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // long long holds value * 10 + 9 for any value up to INT_MAX, so the check after each digit
    // comes before overflow could occur.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // "-2147483648" reaches 2147483648 here and returns INT_MIN, which is its exact value.
        if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace melkora
