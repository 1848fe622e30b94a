#pragma once
// The media back-end as the program sees it: one Qt media player with its audio output. Its only
// implementation lives in a module of its own (the media module), which alone links Qt
// Multimedia: the program opens it on the first play, so a start loads neither Qt Multimedia nor
// GStreamer and their plugins. Everything here is inline so that the module and the program
// share the interface without linking to each other.
#include <QUrl>
#include <QtGlobal>

namespace melkora {

class PlaybackEngine {
public:
    enum class State { stopped, playing, paused };
    // The media's progress from an address to its end, as Qt Multimedia tells it.
    enum class Status { no_media, loading, loaded, stalled, buffering, buffered, end_of_media, invalid };

    // Told of every change, on the thread that made the engine.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void on_state(State state) = 0;
        virtual void on_status(Status status) = 0;
        virtual void on_duration(qint64 milliseconds) = 0;
        virtual void on_position(qint64 milliseconds) = 0;
        virtual void on_error() = 0;
    };

    virtual ~PlaybackEngine() = default;
    virtual void set_source(const QUrl& source) = 0;
    virtual QUrl source() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void set_position(qint64 milliseconds) = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual State state() const = 0;
    virtual Status status() const = 0;
    virtual void set_volume(float volume) = 0;  // 0-1
    virtual float volume() const = 0;
    virtual void set_muted(bool muted) = 0;
};

// The module's one entry point. The engine reports to `listener`, which outlives it.
using MakePlaybackEngine = PlaybackEngine* (*)(PlaybackEngine::Listener* listener);
inline constexpr const char* k_make_playback_engine = "melkora_make_playback_engine";

}  // namespace melkora
