#pragma once
// One Qt media player with its audio output, as the window's players use it. Its engine comes
// from the media module, opened when the first Playback is made; if the module cannot be opened,
// every source is invalid and nothing plays (one line on the error output says why).
#include <QObject>
#include <QUrl>

#include <memory>

#include "player/playback_engine.h"

namespace melkora {

class Playback : public QObject, private PlaybackEngine::Listener {
    Q_OBJECT
public:
    using State = PlaybackEngine::State;
    using Status = PlaybackEngine::Status;

    explicit Playback(QObject* parent = nullptr);
    ~Playback() override;

    void set_source(const QUrl& source) { engine_->set_source(source); }
    QUrl source() const { return engine_->source(); }
    void play() { engine_->play(); }
    void pause() { engine_->pause(); }
    void stop() { engine_->stop(); }
    void set_position(qint64 milliseconds) { engine_->set_position(milliseconds); }
    qint64 position() const { return engine_->position(); }
    qint64 duration() const { return engine_->duration(); }
    State state() const { return engine_->state(); }
    Status status() const { return engine_->status(); }
    void set_volume(float volume) { engine_->set_volume(volume); }
    float volume() const { return engine_->volume(); }
    void set_muted(bool muted) { engine_->set_muted(muted); }

signals:
    void state_changed(melkora::Playback::State state);
    void status_changed(melkora::Playback::Status status);
    void duration_changed(qint64 milliseconds);
    void position_changed(qint64 milliseconds);
    void error_occurred();

private:
    void on_state(State state) override { emit state_changed(state); }
    void on_status(Status status) override { emit status_changed(status); }
    void on_duration(qint64 milliseconds) override { emit duration_changed(milliseconds); }
    void on_position(qint64 milliseconds) override { emit position_changed(milliseconds); }
    void on_error() override { emit error_occurred(); }

    std::unique_ptr<PlaybackEngine> engine_;
};

}  // namespace melkora
