#include "shell/program_modules.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "shell/user_folders.h"

namespace melkora {

// MELKORA_MODULE_FOLDER is the modules' folder relative to the program's folder, installed or in
// the build tree; MELKORA_BUILD_MODULE_FOLDER, in builds that make tests or benchmarks, is that
// folder in the build tree, and empty otherwise: an installed program never loads code from the
// folder it was built in.
std::string module_path(std::string_view file_name) {
    const std::string beside = program_directory() + "/" + MELKORA_MODULE_FOLDER + "/" + std::string(file_name);
    const std::string build_folder = MELKORA_BUILD_MODULE_FOLDER;
    std::error_code error;
    if (std::filesystem::is_regular_file(beside, error) || build_folder.empty()) return beside;
    return build_folder + "/" + std::string(file_name);
}

void* module_entry(std::string_view file_name, const char* entry) {
    const std::string path = module_path(file_name);
    // RTLD_LOCAL: the libraries the module links stay out of the program's symbol look-ups.
    void* const module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* const found = module != nullptr ? ::dlsym(module, entry) : nullptr;
    if (found == nullptr) {
        const char* const why = ::dlerror();
        std::fprintf(stderr, "melkora: cannot open the module %s (%s)\n", path.c_str(), why != nullptr ? why : entry);
    }
    return found;
}

}  // namespace melkora
