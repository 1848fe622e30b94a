#include "player/playback.h"

#include "shell/program_modules.h"

namespace melkora {

namespace {

// What plays when the media module cannot be opened: nothing. Every source is invalid at once,
// which the players take as an address that is not audio.
class NoPlaybackEngine final : public PlaybackEngine {
public:
    void set_source(const QUrl& source) override { source_ = source; }
    QUrl source() const override { return source_; }
    void play() override {}
    void pause() override {}
    void stop() override {}
    void set_position(qint64) override {}
    qint64 position() const override { return 0; }
    qint64 duration() const override { return 0; }
    State state() const override { return State::stopped; }
    Status status() const override { return source_.isEmpty() ? Status::no_media : Status::invalid; }
    void set_volume(float volume) override { volume_ = volume; }
    float volume() const override { return volume_; }
    void set_muted(bool) override {}

private:
    QUrl source_;
    float volume_ = 1.0f;
};

MakePlaybackEngine media_module() {
    static const MakePlaybackEngine make =
        reinterpret_cast<MakePlaybackEngine>(module_entry("melkora_media.so", k_make_playback_engine));
    return make;
}

}  // namespace

Playback::Playback(QObject* parent) : QObject(parent) {
    const MakePlaybackEngine make = media_module();
    if (make != nullptr) engine_.reset(make(this));
    if (engine_ == nullptr) engine_ = std::make_unique<NoPlaybackEngine>();
}

// The engine's player may still report while it is destroyed; nobody listens by then.
Playback::~Playback() {
    blockSignals(true);
    engine_.reset();
}

}  // namespace melkora
