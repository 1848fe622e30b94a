#pragma once
// What a download does to the served bytes, read from the user's settings file: for a user who
// wants the service's bytes untouched. The program only reads the file; the user writes it.
//
//   [download]
//   tags=true|false          title, artist, album, cover and lyrics written into the song
//   lyrics_file=true|false   "歌手 - 歌名.lrc" written beside the song
#include <ostream>
#include <string>

namespace melkora {

struct DownloadSettings {
    bool tags = true;
    bool lyrics_file = true;

    friend bool operator==(const DownloadSettings&, const DownloadSettings&) = default;
};

// $XDG_CONFIG_HOME/melkora/melkora.conf, else ~/.config/melkora/melkora.conf.
std::string download_settings_path();

// The settings in the INI file at `path`; the defaults when it is absent. A file that cannot be
// read, or holds a line that is neither a section, a "key=value" nor a comment, or gives either
// key a value other than true or false, gives the defaults and one line on `complaints`. Keys and
// sections of other uses are passed over.
DownloadSettings read_download_settings(const std::string& path, std::ostream& complaints);

// From the usual place, complaining on standard error.
DownloadSettings read_download_settings();

}  // namespace melkora
