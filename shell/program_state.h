#pragma once
// The program-wide state: items that several handlers share for the whole run. Each subsystem
// adds its own items here as it is built; all start as 0, false or empty.
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "download/download_engine.h"
#include "extract/text.h"
#include "player/play_order.h"
#include "player/playback_rules.h"

namespace melkora {

struct ProgramState {
    int tick_all_state = 0;  // what the last click on the song-name header did: 1 ticked, 0 unticked
    bool up_key_armed = false;  // the next Up in the suggestion list returns to the input box
    bool free_layout_mode = false;  // play-page controls are dragged, and their places saved

    // The player. current_row is shared with the downloader: whichever ran last names its row.
    // playing_row is the player's alone: the row of the song playing or played last, -1 when
    // none has played since the rows were last replaced. Next and Previous go from it.
    bool online_mode = false;       // the song plays from its address, not from a temporary copy
    int current_row = 0;
    int playing_row = -1;
    TimedLyrics lyric_lines;        // the playing song's timed lyric lines, and how far it got
    long long total_ms = 0;         // the length of the song that plays from its address
    unsigned long long songs_started = 0;  // counts the songs started
    // The loop mode, shuffle and the run of songs they drive; every start begins with neither.
    PlayOrder play_order;
    // What the service said of the song started last, for the desktop's media controls.
    struct SongPlaying {
        Text title, artist, album;
        Text hash;          // the row's hash: names the song uniquely
        Text play_address;
        Text lyrics;
        ByteArray cover_bytes;  // the picture as fetched; empty when there was none
    } song_playing;
    // The temporary copies this run wrote (UTF-8 paths), which go again when the window closes.
    std::set<std::string> temp_copies;

    // The downloader. The engine's notices arrive on its worker thread, which shares the
    // atomic items with the window's thread.
    Text download_name;                        // the file name of the song being handed on
    std::atomic<bool> download_busy = false;   // the engine works on a task: the batch waits
    TaskParams task_params;                    // refilled for every task
    std::unique_ptr<DownloadEngine> download_object;
    std::atomic<std::int64_t> task_total_size = 0;
    std::atomic<int> untagged_songs = 0;       // songs kept as served since tagging them failed
};

// Start-up creates what the player and the downloader need before the window exists; the exit
// routine releases it, stopping a download still running.
void setup_program_state(ProgramState& state);
void teardown_program_state(ProgramState& state);

}  // namespace melkora
