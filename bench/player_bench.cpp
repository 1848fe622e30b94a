// Starting a song from a double click, one clock tick with a long lyric, and the memory a
// playing song takes, in the real window against the sample service on loopback. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/release/bench/player_bench [runs]
// The start is timed to the moment the player's position first moves (audio is flowing), beside
// the floor measured in the same run: a bare QMediaPlayer given the same address and told to play.
// The first song of a fresh process is timed apart, in processes of its own started in turn: the
// window's first double click against a bare QMediaPlayer made, given the address and told to
// play in a fresh process, both paying for the media back-end's start. The window's first song runs
// in player_bench_window, this file built without the bare player: like the program, it does not
// link Qt Multimedia, so its first song pays for loading it as the program's does.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTextEdit>
#include <QTimer>

#ifndef PLAYER_BENCH_WINDOW_ONLY
#include <QAudioOutput>
#include <QMediaPlayer>
#endif

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/resident_memory.h"
#include "catalogue/catalogue_handlers.h"
#include "catalogue/song_list_widget.h"
#include "player/media_player.h"
#include "player/playback_rules.h"
#include "sampleservice/sample_service.h"
#include "shell/controls.h"
#include "shell/handlers.h"
#include "shell/main_window.h"

using namespace melkora;
using bench::resident_kib;

namespace {

constexpr int k_long_song = 2;  // eight seconds, so it plays on through every measurement

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void settle(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the events until the flag is set or the bound passes.
void wait_for(const bool& flag, int bound_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!flag && clock.elapsed() < bound_ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

struct StartTimes {
    double state_ms = -1;  // the player says it plays
    double audio_ms = -1;  // its position first moves
};

// Times, from the moment it is made, a player watched until it plays and its position moves.
class StartWatch {
public:
    StartWatch() { clock_.start(); }
    // The window makes its player on its first song: the watch joins it when it is made.
    explicit StartWatch(MediaPlayer& player) : StartWatch() {
        if (player.made_player() != nullptr) {
            watch(*player.made_player());
        } else {
            QObject::connect(&player, &MediaPlayer::player_made, &context_, [this](Playback* made) { watch(*made); });
        }
    }
    void watch(Playback& player) {
        QObject::connect(&player, &Playback::state_changed, &context_, [this](Playback::State s) {
            if (s == Playback::State::playing) saw_playing();
        });
        QObject::connect(&player, &Playback::position_changed, &context_, [this](qint64 position) { saw_position(position); });
    }
#ifndef PLAYER_BENCH_WINDOW_ONLY
    void watch(QMediaPlayer& player) {
        QObject::connect(&player, &QMediaPlayer::playbackStateChanged, &context_, [this](QMediaPlayer::PlaybackState s) {
            if (s == QMediaPlayer::PlayingState) saw_playing();
        });
        QObject::connect(&player, &QMediaPlayer::positionChanged, &context_, [this](qint64 position) { saw_position(position); });
    }
#endif
    StartTimes times;
    bool audio_flowing = false;

private:
    void saw_playing() {
        if (times.state_ms < 0) times.state_ms = clock_.nsecsElapsed() / 1e6;
    }
    void saw_position(qint64 position) {
        if (position > 0 && times.audio_ms < 0) {
            times.audio_ms = clock_.nsecsElapsed() / 1e6;
            audio_flowing = true;
        }
    }

    QObject context_;
    QElapsedTimer clock_;
};

StartTimes start_by_double_click(MainWindow& window) {
    window.controls().超级列表框1->set_current_selection(k_long_song);
    StartWatch watch(*window.controls().媒体播放);
    play_selected_song(window);
    wait_for(watch.audio_flowing, 5000);
    const StartTimes times = watch.times;
    stop_playback(window);
    window.controls().媒体播放->close();
    return times;
}

#ifndef PLAYER_BENCH_WINDOW_ONLY
// told_at_once: play() right after setSource, as a bare player can be used; otherwise play()
// once the media has loaded, as the control's open does before its caller plays.
StartTimes start_bare_player(const std::string& address, bool told_at_once) {
    StartWatch watch;
    QMediaPlayer player;
    QAudioOutput output;
    player.setAudioOutput(&output);
    watch.watch(player);
    if (!told_at_once) {
        QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &player, [&player](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::LoadedMedia) player.play();
        });
    }
    player.setSource(QUrl(QString::fromStdString(address)));
    if (told_at_once) player.play();
    wait_for(watch.audio_flowing, 5000);
    return watch.times;
}
#else
// Built without Qt Multimedia, this program times only the window's first song.
StartTimes start_bare_player(const std::string&, bool) { return {}; }
#endif

// Lines 1.37 s apart, as a details answer gives them.
Text long_lyric(int lines) {
    Text lyric;
    for (int k = 0; k < lines; ++k) {
        const int centiseconds = k * 137;
        char tag[16];
        std::snprintf(tag, sizeof tag, "[%02d:%02d.%02d]", centiseconds / 6000, centiseconds / 100 % 60, centiseconds % 100);
        lyric += tag + ansi("这是第") + std::to_string(k) + ansi("行歌词 风吹过 星光") + "\r\n";
    }
    return lyric;
}

// Median time of one tick, the lyric rewound a second before the song's position each time so
// that the tick has its lines to write.
double median_tick(MainWindow& window, ProgramState& state, const Text& lyric, int runs) {
    state.lyric_lines = TimedLyrics(lyric);
    std::vector<double> ticks;
    for (int k = 0; k < runs; ++k) {
        window.controls().编辑框_歌词->clear();
        state.lyric_lines.restart_at(window.controls().媒体播放->position() / 1000.0 - 1.0);
        QElapsedTimer clock;
        clock.start();
        on_clock_tick(window);
        ticks.push_back(clock.nsecsElapsed() / 1e6);
    }
    return median(ticks);
}

constexpr char k_first_window[] = "--first-window";
constexpr char k_first_bare[] = "--first-bare";
constexpr char k_first_bare_loaded[] = "--first-bare-loaded";

void show_window(MainWindow& window) {
    window.show();
    apply_volume(window);
    load_song_list(window, ansi("抖音"));
    settle(300);
}

// One first song in this fresh process; prints its audio time for the process that started it.
int first_play(std::string_view kind, const std::string& address) {
    StartTimes times;
    if (kind == k_first_window) {
        ProgramState state;
        MainWindow window(state);
        show_window(window);
        times = start_by_double_click(window);
    } else {
        times = start_bare_player(address, kind == k_first_bare);
    }
    std::printf("%.3f\n", times.audio_ms);
    return times.audio_ms < 0 ? 1 : 0;
}

// The first song of a fresh process of each kind, in turn.
struct FirstPlays {
    std::vector<double> window_ms, bare_ms, bare_loaded_ms;
};

FirstPlays time_first_plays(int runs) {
    FirstPlays plays;
    for (int k = 0; k < runs; ++k) {
        for (const char* kind : {k_first_window, k_first_bare, k_first_bare_loaded}) {
            QProcess process;
            const QString program = QCoreApplication::applicationFilePath();
            process.start(kind == std::string_view(k_first_window) ? program + QStringLiteral("_window") : program,
                          {QString::fromLatin1(kind)});
            if (!process.waitForFinished(30000) || process.exitCode() != 0) continue;
            const double ms = process.readAllStandardOutput().trimmed().toDouble();
            const std::string_view name = kind;
            (name == k_first_window ? plays.window_ms : name == k_first_bare ? plays.bare_ms : plays.bare_loaded_ms)
                .push_back(ms);
        }
    }
    return plays;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view first_kind = argc > 1 && argv[1][0] == '-' ? argv[1] : "";
    const int runs = argc > 1 && first_kind.empty() ? std::max(1, std::atoi(argv[1])) : 9;
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
    int qt_argc = 1;
    QApplication application(qt_argc, argv);

    sample::SampleService service;
    if (!service.start()) return 1;
    for (const char* name : {"MELKORA_SEARCH_HOST", "MELKORA_TIP_HOST", "MELKORA_WEB_HOST"})
        setenv(name, service.host_port().c_str(), 1);
    const std::string address =
        service.origin() + "/audio/" + service.catalogue().songs()[k_long_song].hash + ".mp3";
    if (!first_kind.empty()) return first_play(first_kind, address);

    const FirstPlays first = time_first_plays(runs);

    ProgramState state;
    MainWindow window(state);
    show_window(window);
    const long idle_kib = resident_kib();

    // Memory while a song plays, measured before anything else has played in this process: the
    // first song also starts the media back-end. A second song shows what a song itself takes.
    const auto resident_while_playing = [&window] {
        window.controls().超级列表框1->set_current_selection(k_long_song);
        play_selected_song(window);
        settle(1500);
        const long kib = resident_kib();
        stop_playback(window);
        window.controls().媒体播放->close();
        return kib;
    };
    const long playing_kib = resident_while_playing();
    settle(300);
    const long stopped_kib = resident_kib();
    const long second_playing_kib = resident_while_playing();

    // Alternate the two, so that a busy moment of the machine falls on both alike.
    std::vector<double> handler_audio, handler_state, floor_audio, floor_state, loaded_audio, loaded_state;
    for (int k = 0; k < runs; ++k) {
        const StartTimes handler = start_by_double_click(window);
        const StartTimes bare = start_bare_player(address, true);
        const StartTimes loaded = start_bare_player(address, false);
        handler_audio.push_back(handler.audio_ms);
        handler_state.push_back(handler.state_ms);
        floor_audio.push_back(bare.audio_ms);
        floor_state.push_back(bare.state_ms);
        loaded_audio.push_back(loaded.audio_ms);
        loaded_state.push_back(loaded.state_ms);
    }

    // One tick with a long lyric, and the same tick without one.
    window.controls().超级列表框1->set_current_selection(k_long_song);
    play_selected_song(window);
    window.controls().时钟1->set_period(0);
    // Playing on: a held song's tick returns before the lyrics.
    window.controls().媒体播放->play_from(3000);
    settle(300);
    const int tick_runs = std::max(runs, 50);
    // Alternate with and without lyrics, for the same reason as above.
    std::vector<double> lyric_ticks, bare_ticks, rule_only;
    const Text lyric = long_lyric(200);
    std::size_t due_bytes = 0;  // read after the loop, so the rule's work cannot be left out
    for (int k = 0; k < 5; ++k) {
        lyric_ticks.push_back(median_tick(window, state, lyric, tick_runs));
        bare_ticks.push_back(median_tick(window, state, Text(), tick_runs));
    }
    TimedLyrics timed(lyric);
    for (int k = 0; k < tick_runs; ++k) {
        timed.restart_at(3.2);
        QElapsedTimer clock;
        clock.start();
        due_bytes += timed.due_until(4.2).size();
        rule_only.push_back(clock.nsecsElapsed() / 1e6);
    }

    const double start_ratio = median(handler_audio) / median(floor_audio);
    std::printf("runs: %d\n", runs);
    std::printf("later songs, double click to audio flowing: median %.1f ms; bare QMediaPlayer %.1f ms; ratio %.2f (goal <= 1.3)\n",
                median(handler_audio), median(floor_audio), start_ratio);
    std::printf("first song of a fresh process, double click to audio flowing: median %.1f ms; bare QMediaPlayer made "
                "and told to play in a fresh process %.1f ms, ratio %.2f (goal <= 1.3); the same playing once loaded "
                "%.1f ms, ratio %.2f (%zu, %zu and %zu processes)\n",
                median(first.window_ms), median(first.bare_ms), median(first.window_ms) / median(first.bare_ms),
                median(first.bare_loaded_ms), median(first.window_ms) / median(first.bare_loaded_ms),
                first.window_ms.size(), first.bare_ms.size(), first.bare_loaded_ms.size());
    std::printf("double click to playing state reported: median %.1f ms; bare QMediaPlayer told at once %.1f ms "
                "(before it has loaded anything); bare QMediaPlayer playing once loaded %.1f ms, ratio %.2f\n",
                median(handler_state), median(floor_state), median(loaded_state),
                median(handler_state) / median(loaded_state));
    std::printf("bare QMediaPlayer playing once loaded, to audio flowing: %.1f ms\n", median(loaded_audio));
    std::printf("clock tick with 200 lyric lines: median %.3f ms (goal < 2 ms); the same tick without lyrics %.3f ms, "
                "ratio %.2f; the lyric rule alone %.2f us (%zu bytes due)\n",
                median(lyric_ticks), median(bare_ticks), median(lyric_ticks) / median(bare_ticks), median(rule_only) * 1000.0,
                due_bytes);
    std::printf("resident memory: idle %.1f MB; first song playing %.1f MB, %.1f MB more, the media back-end's "
                "start included; once it has run, a song adds %.1f MB (goal < 25 MB)\n",
                idle_kib / 1024.0, playing_kib / 1024.0, (playing_kib - idle_kib) / 1024.0,
                (second_playing_kib - stopped_kib) / 1024.0);
    return 0;
}
