#include "shell/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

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

std::string program_directory() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : program.parent_path().string();
}

// MELKORA_INSTALLED_ENTRY is the entry's path relative to the installed program's folder, as the
// build's install directories place them (for example "../share/applications/<id>.desktop").
std::string installed_program_entry(const std::string& program_directory) {
    return program_directory + "/" + MELKORA_INSTALLED_ENTRY;
}

// A build tree or an unpacked copy has no menu entry there and keeps the files beside itself.
bool installed_program(const std::string& program_directory) {
    std::error_code error;
    return std::filesystem::is_regular_file(installed_program_entry(program_directory), error);
}

}  // namespace melkora
