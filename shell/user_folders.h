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

// The folder of the running program; "." when it cannot be told.
std::string program_directory();

// True when the program in `program_directory` runs from an installed prefix, which the menu
// entry that the install puts beside its bin folder shows. An installed program keeps the user's
// files in the folders above, never in its prefix, even where this user may write there.
bool installed_program(const std::string& program_directory);
// The file whose presence installed_program looks for.
std::string installed_program_entry(const std::string& program_directory);

}  // namespace melkora
