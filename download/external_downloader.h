#pragma once
// The Qt-free rules around the carried downloader program: how a target path travels in its
// parameter text, how that text becomes an argument list without a shell, and how the program
// reaches the disk without ever leaving half a file under its name.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/text.h"

namespace melkora {

// Every byte from "!" (0x21) to "z" (0x7A) is kept, "%" included; every other byte becomes "%"
// and two upper-case hex digits. A literal "%XX" in the input therefore decodes to one byte:
// the downloader's rule, kept as it is.
Text percent_encode(std::string_view text);

// "%" and two hex digits of either case become that byte; anything else, a "%" without two hex
// digits after it included, is copied.
Text percent_decode(std::string_view text);

// The parameter text " <encoded path> <address>" as the downloader's argument list, handed to
// the program directly and never to a shell. One leading blank is skipped; the first argument
// runs to the next blank (an encoded path has none); the second is all the rest, verbatim, so
// blanks, quotes, ";" or "$(...)" in an address stay data. " path " gives ["path", ""].
// Best effort for other texts: without the leading blank the text is taken from its first byte;
// without a blank after the path the list holds the path alone (the program reads a missing
// argument as empty); an empty text gives an empty list.
std::vector<std::string> downloader_arguments(std::string_view parameters);

// Writes the bytes to a new file at the UTF-8 path when nothing at all is there yet: through a
// temporary file beside it that takes the name only once complete (and never replaces what
// appeared meanwhile), mode 0755 when executable, 0644 otherwise. Anything already at the path
// is left alone. Returns whether a regular file is at the path afterwards, the one written or
// the one that was there; false on a write failure or when something else (a directory) is there.
bool write_file_if_absent(const std::string& utf8_path, std::span<const unsigned char> bytes, bool executable);

}  // namespace melkora
