// The media module: the only code of the program that links Qt Multimedia. It is opened on the
// first play (see player/playback.cpp).
#include <QAudioOutput>
#include <QMediaPlayer>

#include "player/playback_engine.h"

namespace melkora {
namespace {

// StoppedState, and any value outside the three listed, falls through to stopped, so callers
// always get one of the engine's states.
PlaybackEngine::State engine_state(QMediaPlayer::PlaybackState state) {
    switch (state) {
        case QMediaPlayer::PlayingState: return PlaybackEngine::State::playing;
        case QMediaPlayer::PausedState: return PlaybackEngine::State::paused;
        case QMediaPlayer::StoppedState: break;
    }
    return PlaybackEngine::State::stopped;
}

// Each Qt status maps to one engine status; InvalidMedia and any unlisted value fall through to
// invalid.
PlaybackEngine::Status engine_status(QMediaPlayer::MediaStatus status) {
    using Status = PlaybackEngine::Status;
    switch (status) {
        case QMediaPlayer::NoMedia: return Status::no_media;
        case QMediaPlayer::LoadingMedia: return Status::loading;
        case QMediaPlayer::LoadedMedia: return Status::loaded;
        case QMediaPlayer::StalledMedia: return Status::stalled;
        case QMediaPlayer::BufferingMedia: return Status::buffering;
        case QMediaPlayer::BufferedMedia: return Status::buffered;
        case QMediaPlayer::EndOfMedia: return Status::end_of_media;
        case QMediaPlayer::InvalidMedia: break;
    }
    return Status::invalid;
}

// Each call forwards to the Qt player or its audio output, and each Qt signal is relayed to the
// listener after passing through the mappers above.
class QtPlaybackEngine final : public PlaybackEngine {
public:
    // The listener is held by reference in every lambda, so it must outlive this engine; player_
    // is the context of each connection, so the connections end when player_ is destroyed.
    explicit QtPlaybackEngine(Listener& listener) {
        // A QMediaPlayer without an audio output produces no sound, so the output is attached
        // before anything is played.
        player_.setAudioOutput(&output_);
        QObject::connect(&player_, &QMediaPlayer::playbackStateChanged, &player_,
                         [&listener](QMediaPlayer::PlaybackState state) { listener.on_state(engine_state(state)); });
        QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &player_,
                         [&listener](QMediaPlayer::MediaStatus status) { listener.on_status(engine_status(status)); });
        QObject::connect(&player_, &QMediaPlayer::durationChanged, &player_,
                         [&listener](qint64 length) { listener.on_duration(length); });
        QObject::connect(&player_, &QMediaPlayer::positionChanged, &player_,
                         [&listener](qint64 position) { listener.on_position(position); });
        // errorOccurred carries an error code and a message, but the lambda takes neither, so the
        // listener learns only that an error happened.
        QObject::connect(&player_, &QMediaPlayer::errorOccurred, &player_, [&listener] { listener.on_error(); });
    }

    void set_source(const QUrl& source) override { player_.setSource(source); }
    QUrl source() const override { return player_.source(); }
    void play() override { player_.play(); }
    void pause() override { player_.pause(); }
    void stop() override { player_.stop(); }
    void set_position(qint64 milliseconds) override { player_.setPosition(milliseconds); }
    qint64 position() const override { return player_.position(); }
    qint64 duration() const override { return player_.duration(); }
    State state() const override { return engine_state(player_.playbackState()); }
    Status status() const override { return engine_status(player_.mediaStatus()); }
    // Passed through unchanged; QAudioOutput's scale runs from 0.0 for silence to 1.0 for full
    // volume.
    void set_volume(float volume) override { output_.setVolume(volume); }
    float volume() const override { return output_.volume(); }
    void set_muted(bool muted) override { output_.setMuted(muted); }

private:
    // The output first: the player, made after it, is destroyed before it.
    QAudioOutput output_;
    QMediaPlayer player_;
};

}  // namespace
}  // namespace melkora

// C linkage exports the factory under an unmangled name. The caller owns the returned engine, and
// listener must not be null because it is dereferenced here.
extern "C" Q_DECL_EXPORT melkora::PlaybackEngine* melkora_make_playback_engine(melkora::PlaybackEngine::Listener* listener) {
    return new melkora::QtPlaybackEngine(*listener);
}
