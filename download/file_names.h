#pragma once
// File-name rules shared by the player's temporary copy and the downloader's saved files.
#include <string_view>

#include "extract/text.h"

namespace melkora {

// The name with every "/", "\", "?", "*", ":", double quote, "<", ">" and "|" replaced by
// `replacement`, which is inserted as it is. Two-byte characters are taken whole, so a character
// whose second byte reads as "\" or "|" (誠, 東) comes through intact.
Text sanitize_file_name(std::string_view name, std::string_view replacement = "_");

}  // namespace melkora
