#pragma once
// The MP3 file player: plays a local file once, in the background, from a percentage of its
// length, and reports its progress as whole percentages (0-99, then 100 at the end) through a
// label's feedback event. It has no volume of its own. Its Qt player is made on the first play.
#include <QObject>
#include <QPointer>

#include <string_view>

#include "player/playback.h"

namespace melkora {

class FeedbackLabel;

class Mp3FilePlayer : public QObject {
    Q_OBJECT
public:
    explicit Mp3FilePlayer(QObject* parent = nullptr);

    // Returns at once. A new call replaces a play still running; a file that cannot be played
    // plays nothing and reports nothing. The path is program text (code page 936).
    void play_file(std::string_view path, int start_percent, FeedbackLabel& feedback_label);
    void stop_file();
    // Holds a running play where it is, and goes on from there; reports stop meanwhile.
    void pause_file();
    void resume_file();
    bool is_paused() const { return player_ != nullptr && player_->state() == Playback::State::paused; }
    bool is_playing() const { return player_ != nullptr && player_->state() == Playback::State::playing; }

    // The Qt player once it is made; null before the first play.
    Playback* made_player() const { return player_; }
    // Makes the Qt player if it is not made yet.
    Playback& playback();

signals:
    // The Qt player was made, on the first play: watchers of its state connect to it now.
    void player_made(melkora::Playback* player);

private:
    void on_status(Playback::Status status);
    void on_length(qint64 length);
    void on_position(qint64 position);
    void report(int percent);
    void make_player();

    Playback* player_ = nullptr;
    QPointer<FeedbackLabel> label_;
    int start_percent_ = 0;
    bool seek_pending_ = false;  // the start lies inside the file and its length is not known yet
    int last_report_ = -1;
};

}  // namespace melkora
