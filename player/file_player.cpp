#include "player/file_player.h"

#include <QUrl>

#include <algorithm>

#include "player/media_player.h"
#include "shell/controls.h"

namespace melkora {

Mp3FilePlayer::Mp3FilePlayer(QObject* parent) : QObject(parent) {}

void Mp3FilePlayer::make_player() {
    if (player_ != nullptr) return;
    player_ = new Playback(this);
    connect(player_, &Playback::status_changed, this, &Mp3FilePlayer::on_status);
    connect(player_, &Playback::duration_changed, this, &Mp3FilePlayer::on_length);
    connect(player_, &Playback::position_changed, this, &Mp3FilePlayer::on_position);
    emit player_made(player_);
}

Playback& Mp3FilePlayer::playback() {
    make_player();
    return *player_;
}

// Qt learns the length only once playback runs, so a play that starts inside the file begins
// muted at the start and jumps to its place as soon as the length is known.
void Mp3FilePlayer::play_file(std::string_view path, int start_percent, FeedbackLabel& feedback_label) {
    stop_file();
    make_player();
    label_ = &feedback_label;
    start_percent_ = std::clamp(start_percent, 0, 100);
    seek_pending_ = start_percent_ > 0;
    last_report_ = -1;
    player_->set_muted(seek_pending_);
    player_->set_source(media_url(path));
    player_->play();
    if (player_->duration() > 0) on_length(player_->duration());
}

void Mp3FilePlayer::stop_file() {
    label_ = nullptr;
    seek_pending_ = false;
    if (player_ == nullptr) return;
    player_->stop();
    player_->set_source(QUrl());
    player_->set_muted(false);
}

void Mp3FilePlayer::pause_file() {
    if (is_playing()) player_->pause();
}

void Mp3FilePlayer::resume_file() {
    if (is_paused()) player_->play();
}

void Mp3FilePlayer::on_length(qint64 length) {
    if (!seek_pending_ || length <= 0) return;
    seek_pending_ = false;
    // Starting at the very end leaves nothing to play: the end is reached at once.
    if (start_percent_ == 100) {
        report(100);
        label_ = nullptr;
        player_->stop();
        return;
    }
    player_->set_position(length * start_percent_ / 100);
    player_->set_muted(false);
}

void Mp3FilePlayer::on_position(qint64 position) {
    const qint64 length = player_->duration();
    if (seek_pending_ || length <= 0 || player_->status() == Playback::Status::end_of_media) return;
    report(static_cast<int>(std::clamp<qint64>(position * 100 / length, 0, 99)));
}

// The first report comes as soon as the file proves playable: the length, and with it every
// later percentage, arrives only a few hundred milliseconds into playback.
void Mp3FilePlayer::on_status(Playback::Status status) {
    if (status == Playback::Status::loaded && start_percent_ < 100) {
        report(start_percent_);
    } else if (status == Playback::Status::end_of_media) {
        report(100);
        label_ = nullptr;
    } else if (status == Playback::Status::invalid) {
        label_ = nullptr;
    }
}

void Mp3FilePlayer::report(int percent) {
    if (!label_ || percent == last_report_) return;
    last_report_ = percent;
    label_->raise_feedback(percent);
}

}  // namespace melkora
