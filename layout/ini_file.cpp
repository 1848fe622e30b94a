/*
 * Reads and rewrites single values in INI-style files of code page 936 text while keeping every
 * other line's bytes and line ends. The file is split into Line records, sections and keys are
 * matched with ASCII case folding, and two-byte characters are compared exactly. Edits go into the
 * line list, which is then joined back into bytes. Writes reject entries holding a line break,
 * read the whole current file first and replace it through a temporary file committed with the old
 * permission bits. A missing file reads as defaults and is created on write; an unreadable one
 * reads as defaults and makes writes fail.
 */
#include "layout/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "web/part_file.h"

namespace melkora {

namespace {

using web_detail::Descriptor;
using web_detail::UniqueFd;

// A line without its end, and the end itself: "\r\n", "\n", or nothing for an unterminated last line.
struct Line {
    Text content;
    std::string end;
};

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

struct ExistingFile {
    std::string bytes;
    std::optional<mode_t> mode;  // none when there is no file yet
};

constexpr std::size_t k_npos = std::string_view::npos;

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The second byte of a two-byte character may be "[", "]" or a letter; it never counts on its own.
std::size_t find_ascii(std::string_view text, char wanted) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == wanted) return i;
        // Steps over the trail byte so a trail byte equal to the wanted character is never
        // reported.
        if (byte_at(text, i) >= 0x80) ++i;
    }
    return k_npos;
}

unsigned char lower_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (byte_at(a, i) >= 0x80) {
            // A lead byte is compared exactly together with the byte after it; a lead byte that
            // ends the name is compared alone.
            if (a[i] != b[i] || (i + 1 < a.size() && a[i + 1] != b[i + 1])) return false;
            ++i;
        } else if (lower_ascii(byte_at(a, i)) != lower_ascii(byte_at(b, i))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string_view> section_name(std::string_view content) {
    content = trimmed(content);
    // Must start with "[" after trimming. Anything after the "]" is ignored, so "[a] ; note" names
    // the section a.
    if (content.empty() || content.front() != '[') return std::nullopt;
    content.remove_prefix(1);
    const std::size_t close = find_ascii(content, ']');
    if (close == k_npos) return std::nullopt;
    return trimmed(content.substr(0, close));
}

std::optional<KeyLine> key_line(std::string_view content) {
    // A header line is never a key line, even one such as "[a=b]".
    if (section_name(content)) return std::nullopt;
    content = trimmed(content);
    // Lines starting with ";" are comments. The split is at the first "=", so "k = a=b" gives the
    // key k and the value "a=b".
    if (content.empty() || content.front() == ';') return std::nullopt;
    const std::size_t equals = find_ascii(content, '=');
    if (equals == k_npos) return std::nullopt;
    return KeyLine{trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1))};
}

std::string_view unquoted(std::string_view value) {
    // Strips only one pair of quotes around the whole value: "\"x\"" gives x, while "\"x" is
    // returned unchanged.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

std::vector<Line> split_lines(std::string_view bytes) {
    std::vector<Line> lines;
    while (!bytes.empty()) {
        // Lines break only at LF; a CR just before it goes into end, so joined gives back the
        // exact bytes, and a lone CR stays in the content. Empty input gives no lines.
        const std::size_t lf = bytes.find('\n');
        if (lf == k_npos) {
            lines.push_back({Text(bytes), {}});
            break;
        }
        const std::size_t content_end = lf > 0 && bytes[lf - 1] == '\r' ? lf - 1 : lf;
        lines.push_back({Text(bytes.substr(0, content_end)), std::string(bytes.substr(content_end, lf + 1 - content_end))});
        bytes.remove_prefix(lf + 1);
    }
    return lines;
}

std::string joined(const std::vector<Line>& lines) {
    std::string bytes;
    for (const Line& line : lines) bytes += line.content + line.end;
    return bytes;
}

// A file written on Windows gets CR LF in the lines added to it as well.
std::string line_end_of(const std::vector<Line>& lines) {
    // The first line's end decides; an empty file, or one with a single unterminated line, gets
    // "\n".
    if (!lines.empty() && !lines.front().end.empty()) return lines.front().end;
    return "\n";
}

std::optional<std::size_t> find_section(const std::vector<Line>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<std::string_view> name = section_name(lines[i].content);
        // The first matching header wins; later headers with the same name are never searched.
        if (name && same_name(*name, section)) return i;
    }
    return std::nullopt;
}

// One past the section's last line: the next section's header or the end of the file.
std::size_t section_end(const std::vector<Line>& lines, std::size_t header) {
    for (std::size_t i = header + 1; i < lines.size(); ++i) {
        if (section_name(lines[i].content)) return i;
    }
    return lines.size();
}

std::optional<std::size_t> find_key(const std::vector<Line>& lines, std::size_t header, std::string_view key) {
    // Keys are looked for only up to the next header, so a key of the same name in another section
    // never matches.
    const std::size_t end = section_end(lines, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const std::optional<KeyLine> found = key_line(lines[i].content);
        if (found && same_name(found->key, key)) return i;
    }
    return std::nullopt;
}

void insert_line(std::vector<Line>& lines, std::size_t at, Text content, const std::string& line_end) {
    // An unterminated last line has to end before another line can follow it.
    if (at > 0 && lines[at - 1].end.empty()) lines[at - 1].end = line_end;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(content), line_end});
}

// After the section's last non-blank line, so that blank lines keep separating it from the next.
std::size_t insertion_point(const std::vector<Line>& lines, std::size_t header) {
    std::size_t after = header;
    const std::size_t end = section_end(lines, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        if (!trimmed(lines[i].content).empty()) after = i;
    }
    // A section holding only blank lines gets new keys right after its header. For example, a
    // header at 0, "a=1" at 1, a blank line at 2 and a header at 3 give 2, so the new key goes
    // before the blank line.
    return after + 1;
}

void set_value(std::vector<Line>& lines, const std::string& line_end, const IniEntry& entry) {
    // The key and value are written exactly as given: no quotes are added and no blanks are placed
    // around "=".
    const Text assignment = entry.key + "=" + entry.value;
    const std::optional<std::size_t> header = find_section(lines, entry.section);
    if (!header) {
        // A missing section is appended at the end of the file, followed by the key.
        insert_line(lines, lines.size(), "[" + entry.section + "]", line_end);
        insert_line(lines, lines.size(), assignment, line_end);
        return;
    }
    if (const std::optional<std::size_t> at = find_key(lines, *header, entry.key)) {
        // The key keeps the spelling the file gave it.
        lines[*at].content = Text(key_line(lines[*at].content)->key) + "=" + entry.value;
        return;
    }
    insert_line(lines, insertion_point(lines, *header), assignment, line_end);
}

bool holds_line_break(const IniEntry& entry) {
    const auto breaks = [](std::string_view text) { return text.find_first_of("\r\n") != k_npos; };
    return breaks(entry.section) || breaks(entry.key) || breaks(entry.value);
}

bool read_all(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as an error.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// Nothing when the file is there but cannot be read: writing over it would lose its lines.
std::optional<ExistingFile> load_existing(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file counts as empty and has no mode; any other open failure gives nothing.
    if (fd < 0) return errno == ENOENT ? std::optional<ExistingFile>(ExistingFile{}) : std::nullopt;
    const UniqueFd file(Descriptor{fd});
    struct stat info {};
    ExistingFile existing;
    if (::fstat(fd, &info) != 0 || !read_all(fd, existing.bytes)) return std::nullopt;
    // Only the permission bits are kept, to be handed to the commit for the new file.
    existing.mode = info.st_mode & 07777;
    return existing;
}

// The bytes and the mode reach the disk before the name does, so that after a crash the file
// holds the old settings or the whole new ones.
bool replace_file(const std::string& path, std::string_view bytes, std::optional<mode_t> mode) {
    web_detail::PartFile temporary(path);
    // Failing to open, write or commit the temporary gives false.
    return temporary.is_open() && temporary.write(bytes) &&
           temporary.commit(path, {.mode = mode, .durable = true}) == web_detail::PartFile::Commit::done;
}

}  // namespace

Text read_ini_value(const std::string& utf8_path, std::string_view section, std::string_view key,
                    std::string_view default_value) {
    const std::optional<ExistingFile> file = load_existing(utf8_path);
    // An unreadable file, like a missing section or key, yields the default value.
    if (!file) return Text(default_value);
    const std::vector<Line> lines = split_lines(file->bytes);
    const std::optional<std::size_t> header = find_section(lines, section);
    if (!header) return Text(default_value);
    const std::optional<std::size_t> at = find_key(lines, *header, key);
    if (!at) return Text(default_value);
    // The value is trimmed and unquoted before it is returned.
    return Text(unquoted(key_line(lines[*at].content)->value));
}

bool write_ini_value(const std::string& utf8_path, std::string_view section, std::string_view key,
                     std::string_view value) {
    return write_ini_values(utf8_path, {IniEntry{Text(section), Text(key), Text(value)}});
}

bool write_ini_values(const std::string& utf8_path, const std::vector<IniEntry>& entries) {
    // Entries are checked before the file is loaded, because a line break would split one entry
    // into extra lines; one bad entry rejects the whole batch.
    if (std::any_of(entries.begin(), entries.end(), holds_line_break)) return false;
    const std::optional<ExistingFile> file = load_existing(utf8_path);
    if (!file) return false;
    std::vector<Line> lines = split_lines(file->bytes);
    const std::string line_end = line_end_of(lines);
    // Entries are applied in order to the same line list, so a section created by one entry is
    // found by the next, and a later entry for the same key overwrites an earlier one.
    for (const IniEntry& entry : entries) set_value(lines, line_end, entry);
    // The old mode is passed along, so the rewritten file keeps its permissions; a new file has no
    // mode to keep.
    return replace_file(utf8_path, joined(lines), file->mode);
}

}  // namespace melkora
