#pragma once
// A small INI-file reader and writer over code page 936 text.
//
// Section and key names match without regard to ASCII letter case; a character of two bytes is
// compared byte for byte, its second byte included, so Chinese names match exactly. Blanks and
// tabs around a section name, a key and a value do not count. A line is "key=value" split at its
// first "=", a line starting with ";" is a comment, and a line ends in CR LF or LF.
//
// Every write replaces the whole file at once: the new text goes to a temporary file beside it,
// reaches the disk and then takes the file's name, so the file holds the old text or the new one,
// never a mixture. Lines the write does not touch keep their bytes and line ends. New lines end
// the way the file's first line ends (CR LF or LF); a new file uses LF.
#include <string>
#include <string_view>
#include <vector>

#include "extract/text.h"

namespace melkora {

struct IniEntry {
    Text section;
    Text key;
    Text value;
};

// The value of the first matching key in the first matching section, without its blanks and
// without one pair of surrounding double quotes; `default_value` when the file, the section or
// the key is missing. `utf8_path` is a file-system path.
Text read_ini_value(const std::string& utf8_path, std::string_view section, std::string_view key,
                    std::string_view default_value);

// Sets one key: replaces its value in place, or adds "key=value" after the last non-blank line of
// the section, or adds the section and the line at the end, or creates the file. False when the
// file could not be read or replaced; the file is then exactly as it was.
bool write_ini_value(const std::string& utf8_path, std::string_view section, std::string_view key,
                     std::string_view value);

// Sets several keys, in order, with one replacement of the file. A section, key or value that
// holds a line break cannot be stored; such a call writes nothing and returns false.
bool write_ini_values(const std::string& utf8_path, const std::vector<IniEntry>& entries);

}  // namespace melkora
