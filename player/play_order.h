#pragma once
// Which row plays when a song ends or the user asks for the next one: the loop modes and the
// shuffle switch the desktop's media interface names, and the run of songs they drive. Knows
// rows only by their index and the list only by its row count.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace melkora {

// "None": a song ends and the player waits; "Track": the song starts again; "Playlist": the next
// row plays, and after the last row the first.
enum class LoopMode { none, track, playlist };

enum class NextReason {
    song_ended,  // the song reached its end, or the row reached could not play
    asked,       // the user asked for the next song (the desktop's Next)
};

class PlayOrder {
public:
    // An index below n, each equally likely; n is never 0.
    using Pick = std::function<std::size_t(std::size_t n)>;

    PlayOrder();  // picks at random
    explicit PlayOrder(Pick pick);

    LoopMode loop_mode() const { return loop_mode_; }
    void set_loop_mode(LoopMode mode) { loop_mode_ = mode; }
    bool shuffle() const { return shuffle_; }
    // Switching shuffle on begins a round in which every row plays once; the song playing at that
    // moment counts as played.
    void set_shuffle(bool on);
    // With neither a loop mode nor shuffle the player keeps its old habits: a song's end ends the
    // run, and a row that cannot play says so in a box instead of being passed over.
    bool continues() const { return loop_mode_ != LoopMode::none || shuffle_; }

    // A row started playing, chosen by the user or reached by the run: the run goes on from it.
    void song_started(int row);
    // The run reached a row without a usable play address; it goes on from there.
    void row_skipped(int row);
    // A stop by the user or the window closing: no row follows the song playing.
    void end_run() { run_active_ = false; }
    // The rows were replaced: the run ends, and a new shuffle round begins with the new rows.
    void list_replaced();
    bool run_active() const { return run_active_; }
    // The row the run stands on (last started or skipped); -1 when none since the rows came.
    int at_row() const { return at_; }

    // The row to play next, or nothing: the run ends. A shuffled pick counts the row as played
    // when it starts or is skipped. A run that skipped every row since its last song ends. The
    // user's Next gives a row even when no run is going on, and starts one.
    std::optional<int> next_row(NextReason reason, int row_count);
    // Whether next_row(asked) would give a row.
    bool can_go_next(int row_count) const;

private:
    bool played(int row) const;
    void mark_played(int row);
    std::optional<int> next_in_order(NextReason reason, int row_count) const;
    std::optional<int> next_shuffled(int row_count);

    Pick pick_;
    LoopMode loop_mode_ = LoopMode::none;
    bool shuffle_ = false;
    bool run_active_ = false;
    int at_ = -1;
    int skipped_in_a_row_ = 0;  // rows skipped since the last song started
    std::vector<bool> played_;  // rows played or skipped in this shuffle round
};

}  // namespace melkora
