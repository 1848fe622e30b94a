/*
 * Turns Qt's asynchronous player into calls that answer at once: open sets the source and waits,
 * with a bound, until loading succeeds or fails, and length_ms waits the same way for a duration.
 * The Playback object is made lazily by make_player, from open or playback(). It starts with the
 * level kept in volume_, and player_made tells watchers that it exists. Each control call checks
 * open_ first, so before a successful open it returns false, 0 or -1 without touching player_.
 * wait_until is the only waiting point: a nested event loop that any status, error, duration or
 * state change wakes to test its condition again.
 */
#include "player/media_player.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include <functional>

#include "shell/event_waits.h"

namespace melkora {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        char c = text[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[k]) return false;
    }
    return true;
}

// These statuses come only after the data has been recognised, including end_of_media after a song
// has finished; no_media, loading and invalid count as not loaded.
bool is_loaded(Playback::Status status) {
    switch (status) {
        case Playback::Status::loaded:
        case Playback::Status::buffering:
        case Playback::Status::buffered:
        case Playback::Status::stalled:
        case Playback::Status::end_of_media: return true;
        default: return false;
    }
}

}  // namespace

// The scheme is tested on the unconverted address because the prefixes are plain ASCII.
// TolerantMode accepts web addresses whose characters are not strictly encoded, and every other
// address becomes a file URL.
QUrl media_url(std::string_view address) {
    const QString text = QString::fromStdString(ansi_to_utf8(address));
    if (starts_with_ignoring_case(address, "http://") || starts_with_ignoring_case(address, "https://"))
        return QUrl(text, QUrl::TolerantMode);
    return QUrl::fromLocalFile(text);
}

MediaPlayer::MediaPlayer(QObject* parent) : QObject(parent) {}

// A second call returns at once, so player_made is emitted at most once per MediaPlayer. The
// Playback is parented to this object and is deleted with it.
void MediaPlayer::make_player() {
    if (player_ != nullptr) return;
    player_ = new Playback(this);
    player_->set_volume(volume_);
    emit player_made(player_);
}

Playback& MediaPlayer::playback() {
    make_player();
    return *player_;
}

// Waits as for a request: the window repaints and its close box ends the wait. Every change of
// the player's state wakes the loop to look again.
bool MediaPlayer::wait_until(int bound_ms, const std::function<bool()>& done) {
    // A condition that is already true returns without starting a loop or a timer.
    if (done()) return true;
    QEventLoop loop;
    // The single-shot timer ends the wait at bound_ms even if done never becomes true.
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto look = [&] {
        if (done()) loop.quit();
    };
    // player_ must exist here: open makes it first, and length_ms runs only while open_ is true,
    // which needs a made player.
    const auto status_link = connect(player_, &Playback::status_changed, &loop, look);
    const auto error_link = connect(player_, &Playback::error_occurred, &loop, look);
    const auto length_link = connect(player_, &Playback::duration_changed, &loop, look);
    const auto state_link = connect(player_, &Playback::state_changed, &loop, look);
    bound.start(bound_ms);
    wait_for_request(loop);
    // The links are cut before returning because look refers to the local loop and done, which
    // stop existing when this call returns.
    for (const auto& link : {status_link, error_link, length_link, state_link}) disconnect(link);
    // done is evaluated once more, so a wait that timed out still reports true if the condition
    // has just become true.
    return done();
}

bool MediaPlayer::open(std::string_view address) {
    // Closing first means a failed open leaves nothing open, not the previous song.
    close();
    if (address.empty()) return false;
    make_player();
    player_->set_source(media_url(address));
    // Buffering is reported before the type of the data is known: only "loaded" (or playable
    // states after it) means the data is audio, and an error means it is not.
    bool failed = false;
    bool loaded = false;
    // The flags are set by signals rather than by reading the status afterwards, so a loaded
    // status that quickly moves on to buffering is still seen.
    const auto error_link = connect(player_, &Playback::error_occurred, this, [&failed] { failed = true; });
    const auto loaded_link = connect(player_, &Playback::status_changed, this,
                                     [&loaded](Playback::Status status) {
                                         if (status == Playback::Status::loaded) loaded = true;
                                     });
    wait_until(k_open_bound_ms, [&] {
        return failed || loaded || player_->status() == Playback::Status::invalid;
    });
    disconnect(error_link);
    disconnect(loaded_link);
    // All three must hold. For example, loaded followed by an error sets failed and gives false,
    // and a status that has fallen back to invalid also gives false.
    open_ = loaded && !failed && is_loaded(player_->status());
    // After a failure the source is cleared, so no partly loaded media stays set on the player.
    if (!open_) player_->set_source(QUrl());
    return open_;
}

void MediaPlayer::close() {
    open_ = false;
    if (player_ == nullptr) return;
    player_->stop();
    player_->set_source(QUrl());
}

bool MediaPlayer::play() {
    if (!open_) return false;
    player_->play();
    return true;
}

bool MediaPlayer::play_from(long long milliseconds) {
    if (!open_) return false;
    // The position is set before play, so playback starts at the requested place rather than at
    // the old position.
    player_->set_position(milliseconds);
    player_->play();
    return true;
}

bool MediaPlayer::pause() {
    if (!open_) return false;
    player_->pause();
    return true;
}

bool MediaPlayer::stop() {
    if (!open_) return false;
    player_->stop();
    return true;
}

long long MediaPlayer::length_ms() {
    if (!open_) return 0;
    // A song that ends before its length is known has none to tell.
    wait_until(k_length_bound_ms, [this] {
        // The wait ends when a length appears, when the media is closed during the wait, or when
        // playback is no longer running, as with a short song that has already ended; duration may
        // still be 0 then.
        return !open_ || player_->duration() > 0 || player_->state() != Playback::State::playing;
    });
    // open_ is read again because a close during the wait must give 0.
    return open_ ? player_->duration() : 0;
}

long long MediaPlayer::position() const {
    if (!open_) return -1;
    if (player_->status() == Playback::Status::end_of_media) return player_->duration();
    return player_->position();
}

bool MediaPlayer::set_volume(int left, int right) {
    int sum = 0;
    int channels = 0;
    for (const int value : {left, right}) {
        // The range test is done on value times 10 in long long, which is the same as 0 to 100 and
        // cannot overflow.
        const long long scaled = static_cast<long long>(value) * 10;
        if (scaled < 0 || scaled > 1000) continue;
        sum += value;
        ++channels;
    }
    // If both channels are out of range, nothing is changed and volume_ keeps its old value.
    if (channels == 0) return false;
    // Left 50 and right 100 give 150 / 2 / 100 = 0.75. Left 80 and right 120 skip 120 and give
    // 0.8.
    volume_ = static_cast<float>(sum) / static_cast<float>(channels) / 100.0f;
    if (player_ != nullptr) player_->set_volume(volume_);
    return true;
}

}  // namespace melkora
