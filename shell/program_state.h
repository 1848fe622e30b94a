#pragma once
// The program-wide state: items that several handlers share for the whole run. Each subsystem
// adds its own items here as it is built; all start as 0, false or empty.
#include <set>
#include <string>
#include <vector>

#include "extract/text.h"

namespace melkora {

struct ProgramState {
    int tick_all_state = 0;  // what the last click on the song-name header did: 1 ticked, 0 unticked
    bool up_key_armed = false;  // the next Up in the suggestion list returns to the input box

    // The player. current_row is shared with the downloader: whichever ran last names its row.
    bool online_mode = false;       // the song plays from its address, not from a temporary copy
    int current_row = 0;
    std::vector<Text> lyric_lines;  // the playing song's lyrics, one line each
    long long total_ms = 0;         // the length of the song that plays from its address
    // Counts the songs started, so that a clock tick interrupted by a new song can tell.
    unsigned long long songs_started = 0;
    // The temporary copies this run wrote (UTF-8 paths), which go again when the window closes.
    std::set<std::string> temp_copies;
};

// Start-up creates what the downloader needs before the window exists, and the exit routine
// releases it; both are empty until the downloader is built.
void setup_program_state(ProgramState& state);
void teardown_program_state(ProgramState& state);

}  // namespace melkora
