#pragma once
// Where the free layout is kept and how its entries read and write, apart from any window.
//
// The file holds the places of eight controls in the section "位置" and the window's size under
// "宽高"/"窗口", each as "{first,second}". Section and key names in the file are code page 936.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/text.h"
#include "layout/ini_file.h"

namespace melkora {

// UTF-8 literals; `ansi` turns them into the names the file holds.
inline constexpr std::string_view k_layout_file_name = "自由排版.ini";
inline constexpr std::string_view k_layout_place_section = "位置";
inline constexpr std::string_view k_layout_size_section = "宽高";
inline constexpr std::string_view k_layout_size_key = "窗口";
// The controls whose places the layout keeps, in the order they are read and written; the names
// are the controls' object names.
inline constexpr std::array<std::string_view, 8> k_layout_controls = {
    "图片框_image", "编辑框_歌词", "标签_name", "滑块条_进度", "标签_音量", "滑块条_音量", "按钮_停止", "标签_时间",
};

using LayoutPair = std::pair<int, int>;

// What a load changes; an empty place or size keeps what the window has.
struct LayoutPlan {
    std::array<std::optional<LayoutPair>, 8> places;  // left, top; in the order of k_layout_controls
    std::optional<LayoutPair> size;                    // width, height
};

// The UTF-8 path of the layout file: in the program's folder when this user may write there and
// the program does not run from an installed prefix, otherwise "melkora/自由排版.ini" in the user's
// configuration folder ($XDG_CONFIG_HOME when it is absolute, else $HOME/.config).
std::string layout_file_path();
std::string layout_file_path(const std::string& program_directory);

// Makes the folder that will hold `file_path`; true when it is there.
bool prepare_layout_directory(const std::string& file_path);

// "{first,second}".
Text layout_value(int first, int second);

// The first two numbers between the first "{" and the last "}", read as C's atoi reads them;
// nothing when there are fewer than two parts.
std::optional<LayoutPair> parse_layout_value(std::string_view value);

// `read` gets code page 936 section and key names and answers "" for a missing entry. A missing
// place ends the load where it is: no later place and no size change. A value that does not parse
// is passed over.
LayoutPlan plan_layout_load(const std::function<Text(std::string_view section, std::string_view key)>& read);

// The nine entries of a save, in the file's order: the eight places, then the size.
std::vector<IniEntry> layout_entries(const std::array<LayoutPair, 8>& places, int width, int height);

}  // namespace melkora
