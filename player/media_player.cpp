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

bool is_loaded(QMediaPlayer::MediaStatus status) {
    switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
        case QMediaPlayer::StalledMedia:
        case QMediaPlayer::EndOfMedia: return true;
        default: return false;
    }
}

}  // namespace

QUrl media_url(std::string_view address) {
    const QString text = QString::fromStdString(ansi_to_utf8(address));
    if (starts_with_ignoring_case(address, "http://") || starts_with_ignoring_case(address, "https://"))
        return QUrl(text, QUrl::TolerantMode);
    return QUrl::fromLocalFile(text);
}

MediaPlayer::MediaPlayer(QObject* parent) : QObject(parent) {}

void MediaPlayer::make_player() {
    if (player_ != nullptr) return;
    output_ = new QAudioOutput(this);
    output_->setVolume(volume_);
    player_ = new QMediaPlayer(this);
    player_->setAudioOutput(output_);
    emit player_made(player_);
}

QMediaPlayer& MediaPlayer::qt_player() {
    make_player();
    return *player_;
}

QAudioOutput& MediaPlayer::qt_output() {
    make_player();
    return *output_;
}

// Waits as for a request: the window repaints and its close box ends the wait. Every change of
// the player's state wakes the loop to look again.
bool MediaPlayer::wait_until(int bound_ms, const std::function<bool()>& done) {
    if (done()) return true;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto look = [&] {
        if (done()) loop.quit();
    };
    const auto status_link = connect(player_, &QMediaPlayer::mediaStatusChanged, &loop, look);
    const auto error_link = connect(player_, &QMediaPlayer::errorOccurred, &loop, look);
    const auto length_link = connect(player_, &QMediaPlayer::durationChanged, &loop, look);
    const auto state_link = connect(player_, &QMediaPlayer::playbackStateChanged, &loop, look);
    bound.start(bound_ms);
    wait_for_request(loop);
    for (const auto& link : {status_link, error_link, length_link, state_link}) disconnect(link);
    return done();
}

bool MediaPlayer::open(std::string_view address) {
    close();
    if (address.empty()) return false;
    make_player();
    player_->setSource(media_url(address));
    // Buffering is reported before the type of the data is known: only "loaded" (or playable
    // states after it) means the data is audio, and an error means it is not.
    bool failed = false;
    bool loaded = false;
    const auto error_link = connect(player_, &QMediaPlayer::errorOccurred, this, [&failed] { failed = true; });
    const auto loaded_link = connect(player_, &QMediaPlayer::mediaStatusChanged, this,
                                     [&loaded](QMediaPlayer::MediaStatus status) {
                                         if (status == QMediaPlayer::LoadedMedia) loaded = true;
                                     });
    wait_until(k_open_bound_ms, [&] {
        return failed || loaded || player_->mediaStatus() == QMediaPlayer::InvalidMedia;
    });
    disconnect(error_link);
    disconnect(loaded_link);
    open_ = loaded && !failed && is_loaded(player_->mediaStatus());
    if (!open_) player_->setSource(QUrl());
    return open_;
}

void MediaPlayer::close() {
    open_ = false;
    if (player_ == nullptr) return;
    player_->stop();
    player_->setSource(QUrl());
}

bool MediaPlayer::play() {
    if (!open_) return false;
    player_->play();
    return true;
}

bool MediaPlayer::play_from(long long milliseconds) {
    if (!open_) return false;
    player_->setPosition(milliseconds);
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
        return !open_ || player_->duration() > 0 || player_->playbackState() != QMediaPlayer::PlayingState;
    });
    return open_ ? player_->duration() : 0;
}

long long MediaPlayer::position() const {
    if (!open_) return -1;
    if (player_->mediaStatus() == QMediaPlayer::EndOfMedia) return player_->duration();
    return player_->position();
}

bool MediaPlayer::set_volume(int left, int right) {
    int sum = 0;
    int channels = 0;
    for (const int value : {left, right}) {
        const long long scaled = static_cast<long long>(value) * 10;
        if (scaled < 0 || scaled > 1000) continue;
        sum += value;
        ++channels;
    }
    if (channels == 0) return false;
    volume_ = static_cast<float>(sum) / static_cast<float>(channels) / 100.0f;
    if (output_ != nullptr) output_->setVolume(volume_);
    return true;
}

}  // namespace melkora
