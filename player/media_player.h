#pragma once
// The media player control: opens an address (an http address or a local file), plays, seeks
// and reports length and position in milliseconds. Qt Multimedia loads media asynchronously;
// this control answers synchronously, waiting with a bound while the window goes on handling
// its events, because the playing routines read each result before their next step.
// The Qt player and its audio output are made on the first open: until a song plays, the media
// module, the media back-end and its plugins are not loaded at all.
#include <QObject>

#include <functional>
#include <string_view>

#include "extract/text.h"
#include "player/playback.h"

namespace melkora {

class MediaPlayer : public QObject {
    Q_OBJECT
public:
    explicit MediaPlayer(QObject* parent = nullptr);

    // True once the media is loaded; false for an address whose body is not audio, one that
    // cannot be reached, or one that does not load within a few seconds. Closes what was open.
    bool open(std::string_view address);
    void close();
    bool play();
    bool play_from(long long milliseconds);
    // Stops and rewinds to the start.
    bool stop();
    // Holds the media where it is; play() goes on from there.
    bool pause();
    bool is_paused() const { return open_ && player_->state() == Playback::State::paused; }
    bool is_playing() const { return open_ && player_->state() == Playback::State::playing; }
    // 0 when the length cannot be read. Qt learns the length only once playback runs, so this
    // waits for it with a bound.
    long long length_ms();
    long long length_s() { return length_ms() / 1000; }
    // -1 when nothing is open. At the end of the media it stays at the length, so the clock sees
    // the song reach its end.
    long long position() const;
    // Each channel 0-100; a channel outside that range is not applied. Qt has one volume for
    // both channels: it takes the mean of the channels applied. Before the Qt player is made the
    // level is kept, and the player starts with it.
    bool set_volume(int left, int right);

    bool is_open() const { return open_; }
    // The Qt player once it is made; null before the first open.
    Playback* made_player() const { return player_; }
    // Makes the Qt player and its output if they are not made yet.
    Playback& playback();

    // Bounds of the waits; tests of slow media shorten them.
    static constexpr int k_open_bound_ms = 8000;
    static constexpr int k_length_bound_ms = 3000;

signals:
    // The Qt player was made, on the first open: watchers of its state connect to it now.
    void player_made(melkora::Playback* player);

private:
    bool wait_until(int bound_ms, const std::function<bool()>& done);
    void make_player();

    Playback* player_ = nullptr;
    float volume_ = 1.0f;  // as a new Qt audio output's
    bool open_ = false;
};

// An address of the program's texts (code page 936) as Qt's address: http and https addresses
// as they are, anything else as a local file path.
QUrl media_url(std::string_view address);

}  // namespace melkora
