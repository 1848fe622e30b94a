#pragma once
// Holding and resuming the playing song, what the device is doing, and going on to the next
// song, for controls outside the window (the desktop's media controls): the window itself has no
// pause.
#include "player/play_order.h"

namespace melkora {

class MainWindow;

enum class PlaybackStatus { playing, paused, stopped };

// Holds the song where it is, whether it plays from its address or from a temporary copy; the
// window's time, progress bar and lyrics stand still until it goes on.
void pause_playback(MainWindow& window);
// Goes on from where pause_playback held it; does nothing otherwise.
void resume_playback(MainWindow& window);
PlaybackStatus playback_status(MainWindow& window);
// Plays the row the play order names (the desktop's Next asks; a song's end, when the loop mode
// or shuffle go on); nothing when it names none. A row that cannot play is passed over while a
// loop mode or shuffle is on.
void play_next_song(MainWindow& window, NextReason reason);

}  // namespace melkora
