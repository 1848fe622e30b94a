#include "player/playback.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "shell/user_folders.h"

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

// Opened once and never closed: Qt Multimedia keeps threads and plugins of its own.
MakePlaybackEngine media_module() {
    static MakePlaybackEngine make = [] () -> MakePlaybackEngine {
        const std::string path = media_module_path();
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* entry = module != nullptr ? ::dlsym(module, k_make_playback_engine) : nullptr;
        if (entry == nullptr) {
            const char* why = ::dlerror();
            std::fprintf(stderr, "melkora: the media module %s cannot be opened (%s); nothing will play\n",
                         path.c_str(), why != nullptr ? why : "no entry point");
            return nullptr;
        }
        return reinterpret_cast<MakePlaybackEngine>(entry);
    }();
    return make;
}

}  // namespace

// MELKORA_INSTALLED_MEDIA_MODULE is the module's path relative to the program's folder, installed
// or in the build tree; MELKORA_BUILD_MEDIA_MODULE, in builds that make tests or benchmarks, is
// its path in the build tree, for the programs run from elsewhere.
std::string media_module_path() {
    const std::string beside = program_directory() + "/" + MELKORA_INSTALLED_MEDIA_MODULE;
    const std::string in_build_tree = MELKORA_BUILD_MEDIA_MODULE;
    std::error_code error;
    return std::filesystem::is_regular_file(beside, error) || in_build_tree.empty() ? beside : in_build_tree;
}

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
