#pragma once
// The program's modules: parts that the first view does not need (the media back-end, the tag
// writer), built as shared objects of their own and opened when first needed, so that a start
// loads neither them nor the libraries they link.
#include <string>
#include <string_view>

namespace melkora {

// Where the module `file_name` is looked for: where the install puts it, seen from the program's
// folder (the build tree puts it at the same place seen from its program's folder); else, for a
// test or a copy of the program run elsewhere, its place in the build tree, where the build has
// one.
std::string module_path(std::string_view file_name);

// Opens the module `file_name` once and for the rest of the process (what it made may outlive
// any point where closing it would be safe), and returns its entry point `entry`; null, with one
// line on the error output, when the module or its entry point cannot be found.
void* module_entry(std::string_view file_name, const char* entry);

}  // namespace melkora
