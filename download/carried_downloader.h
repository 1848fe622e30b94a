#pragma once
// The downloader program Melkora carries inside itself, bytes fixed at build time, and how it is
// written out as "Qorvik.exe" in the working directory and started there. Where the user may not
// write in the working directory, or Melkora runs from an installed prefix, $XDG_DATA_HOME/melkora/
// takes its place.
#include <QtGlobal>

#include <span>
#include <string_view>

namespace melkora {

// The complete executable file of the carried downloader.
std::span<const unsigned char> carried_downloader_image();

// Writes "Qorvik.exe" into the current working directory, executable, unless a file of that name
// is already there (it is then left alone, whatever it holds). Returns whether one is there now.
bool ensure_downloader_file();

// Starts "Qorvik.exe" of the current working directory, detached, in that directory, with the
// parameter text " <encoded path> <address>" split by downloader_arguments: no shell ever sees
// it. Once the program is ending nothing is started. Returns whether the program started; `pid`,
// when given, receives its process id.
bool start_downloader(std::string_view parameters, qint64* pid = nullptr);

}  // namespace melkora
