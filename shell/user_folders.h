#pragma once
// The folders of the user running the program, after the XDG base directory rules: where files go
// that belong to the user rather than beside the program, which may be installed read-only.
#include <string>

namespace melkora {

std::string home_directory();    // $HOME, else the password database's entry, else "."
std::string config_home();       // $XDG_CONFIG_HOME when absolute, else ~/.config
std::string data_home();         // $XDG_DATA_HOME when absolute, else ~/.local/share
std::string cache_home();        // $XDG_CACHE_HOME when absolute, else ~/.cache

// True when this user may create files in the folder.
bool folder_writable(const std::string& folder);

}  // namespace melkora
