#include "shell/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace melkora {

namespace {

// The base directory rules ignore a relative path in these variables.
std::string xdg_folder(const char* variable, const char* below_home) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    return home_directory() + below_home;
}

}  // namespace

std::string home_directory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : ".";
}

std::string config_home() { return xdg_folder("XDG_CONFIG_HOME", "/.config"); }

std::string data_home() { return xdg_folder("XDG_DATA_HOME", "/.local/share"); }

std::string cache_home() { return xdg_folder("XDG_CACHE_HOME", "/.cache"); }

bool folder_writable(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

}  // namespace melkora
