#include "layout/layout_rules.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "shell/user_folders.h"

namespace melkora {

namespace {

// The text before the first ",", and the text after it when there is one.
std::pair<std::string_view, std::optional<std::string_view>> cut_at_comma(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return {text, std::nullopt};
    return {text.substr(0, comma), text.substr(comma + 1)};
}

}  // namespace

std::string layout_file_path() { return layout_file_path(program_directory()); }

// The file is replaced by a rename, which needs a folder this user may write to. An installed
// program keeps its layout in the user's configuration, even in a prefix this user owns, so that
// the prefix holds only what the install put there.
std::string layout_file_path(const std::string& program_directory) {
    if (!installed_program(program_directory) && folder_writable(program_directory))
        return program_directory + "/" + std::string(k_layout_file_name);
    return config_home() + "/melkora/" + std::string(k_layout_file_name);
}

bool prepare_layout_directory(const std::string& file_path) {
    const std::filesystem::path folder = std::filesystem::path(file_path).parent_path();
    if (folder.empty()) return true;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}

Text layout_value(int first, int second) {
    Text value = "{";
    value += std::to_string(first);
    value += ',';
    value += std::to_string(second);
    value += '}';
    return value;
}

std::optional<LayoutPair> parse_layout_value(std::string_view value) {
    const Text inside = text_between_outer(value, "{", "}");
    const auto [first, rest] = cut_at_comma(inside);
    if (!rest) return std::nullopt;
    return LayoutPair{leading_integer(first), leading_integer(cut_at_comma(*rest).first)};
}

LayoutPlan plan_layout_load(const std::function<Text(std::string_view section, std::string_view key)>& read) {
    LayoutPlan plan;
    const Text places = ansi(k_layout_place_section);
    for (std::size_t i = 0; i < k_layout_controls.size(); ++i) {
        const Text value = read(places, ansi(k_layout_controls[i]));
        if (value.empty()) return plan;
        plan.places[i] = parse_layout_value(value);
    }
    const Text size = read(ansi(k_layout_size_section), ansi(k_layout_size_key));
    if (!size.empty()) plan.size = parse_layout_value(size);
    return plan;
}

std::vector<IniEntry> layout_entries(const std::array<LayoutPair, 8>& places, int width, int height) {
    std::vector<IniEntry> entries;
    const Text section = ansi(k_layout_place_section);
    for (std::size_t i = 0; i < places.size(); ++i) {
        entries.push_back({section, ansi(k_layout_controls[i]), layout_value(places[i].first, places[i].second)});
    }
    entries.push_back({ansi(k_layout_size_section), ansi(k_layout_size_key), layout_value(width, height)});
    return entries;
}

}  // namespace melkora
