#pragma once
// Holding and resuming the playing song, and what the device is doing, for controls outside the
// window (the desktop's media controls): the window itself has no pause.
namespace melkora {

class MainWindow;

enum class PlaybackStatus { playing, paused, stopped };

// Holds the song where it is, whether it plays from its address or from a temporary copy; the
// window's time, progress bar and lyrics stand still until it goes on.
void pause_playback(MainWindow& window);
// Goes on from where pause_playback held it; does nothing otherwise.
void resume_playback(MainWindow& window);
PlaybackStatus playback_status(MainWindow& window);

}  // namespace melkora
