// The player's handlers: a double-clicked song streams from its address, or, when it cannot,
// from a temporary copy; the clock moves the progress bar, writes the lyrics due and the time
// left; the bars seek and set the volume; at a song's end the loop mode and shuffle say which
// song follows. The rules they follow live in playback_rules and play_order.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <filesystem>
#include <system_error>

#include "catalogue/song_details.h"
#include "catalogue/song_list_widget.h"
#include "player/file_player.h"
#include "player/loop_mode_button.h"
#include "player/media_player.h"
#include "player/playback_control.h"
#include "player/playback_rules.h"
#include "shell/controls.h"
#include "shell/event_waits.h"
#include "shell/handlers.h"
#include "shell/main_window.h"
#include "shell/message_box.h"
#include "shell/qt_text.h"
#include "web/page_request.h"
#include "web/whole_get.h"

namespace melkora {

namespace {

Text temp_directory() { return from_qstring(QDir::tempPath() + QLatin1Char('/')); }

// The copy is named after the caption of 标签_name, which holds the playing song's name.
Text temp_copy_of_named_song(MainWindow& window) {
    return temp_copy_path(temp_directory(), from_qstring(window.controls().标签_name->text()));
}

void show_cover(QLabel& picture_box, const ByteArray& bytes) {
    QPixmap picture;
    if (bytes.empty() || !picture.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                                               static_cast<uint>(bytes.size()))) {
        picture_box.clear();
        return;
    }
    picture_box.setPixmap(picture);
}

void remove_file(const std::string& utf8_path) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::u8path(utf8_path), ignored);
}

void append_lyrics(QTextEdit& box, const Text& text) {
    QString addition = to_qstring(text);
    addition.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTextCursor end(box.document());
    end.movePosition(QTextCursor::End);
    end.insertText(addition);
}

// Closes the fallback's message box as if the user pressed Space on its button. With no box
// open the press is dropped: it would otherwise land on whatever control has the focus, and
// tick a song or press a button the user never touched.
void press_space_in_open_box() {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) return;
    QWidget* target = box->focusWidget() != nullptr ? box->focusWidget() : box;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

void play_online(MainWindow& window) {
    Controls& c = window.controls();
    ProgramState& state = window.state();
    delete_temp_copy(window);
    state.online_mode = true;
    apply_volume(window);
    c.媒体播放->play();
    state.total_ms = c.媒体播放->length_ms();
    c.标签_时间->setText(to_qstring(total_time_caption(c.媒体播放->length_s())));
    // A song under a second long gets no clock: its time would read 00:00 throughout.
    if (format_mmss(c.媒体播放->length_s()) != "00:00") c.时钟1->set_period(1000);
}

// The copy goes to a temporary name first and takes its own name only when complete; an old
// copy of the same name goes first, so a failed read leaves nothing to play.
void write_temp_copy(ProgramState& state, const Text& play_address, const Text& path) {
    const std::string utf8_path = ansi_to_utf8(path);
    remove_file(utf8_path);
    if (fetch_whole_to_file(play_address, utf8_path)) state.temp_copies.insert(utf8_path);
}

void play_from_temp_copy(MainWindow& window, const Text& play_address) {
    Controls& c = window.controls();
    ProgramState& state = window.state();
    state.online_mode = false;
    c.滑块条_进度->setValue(0);
    write_temp_copy(state, play_address, temp_copy_of_named_song(window));
    if (window.is_closing()) {
        // The close already removed this run's copies; one that was complete at that moment
        // took its name after that.
        delete_temp_copy(window);
        return;
    }
    // The clock's one tick closes the box below by itself.
    c.时钟1->set_period(2000);
    message_box(ansi("已经下载到临时目录，由于这个歌曲犯抽 没法在线播放 醉了"));
    wait_handling_events(20);
    window.file_player().play_file(temp_copy_of_named_song(window), c.滑块条_进度->value(), *c.标签_name);
    c.标签_时间->setText(ui_text("本地播放中"));
}

// Who picked the song: the user (a double click, the desktop's Next without a loop mode or
// shuffle), or the run of songs going on by itself.
enum class SongChoice { chosen, continued };

// After the handler that saw the end has returned: starting a song waits for requests. A song
// started meanwhile, by the user or the desktop, wins; a stop or a new list has ended the run.
void go_on_later(MainWindow& window, NextReason reason) {
    const unsigned long long started = window.state().songs_started;
    QTimer::singleShot(0, &window, [&window, reason, started] {
        if (window.is_closing() || window.state().songs_started != started) return;
        play_next_song(window, reason);
    });
}

// The run reached a row it cannot play: it says so where the time stands and goes on.
void pass_over_row(MainWindow& window, int row) {
    window.state().play_order.row_skipped(row);
    window.controls().标签_时间->setText(ui_text("无效地址，跳过"));
    go_on_later(window, NextReason::song_ended);
}

void start_song(MainWindow& window, SongChoice choice) {
    Controls& c = window.controls();
    ProgramState& state = window.state();
    if (c.列表框_预热->isVisible()) c.列表框_预热->hide();
    state.current_row = c.超级列表框1->current_selection();
    // Other handlers may run while the requests below wait; this one keeps its row to itself.
    const int row = state.current_row;
    // A song the run picked gives way to one started meanwhile, and to a stop or a new list.
    unsigned long long started = state.songs_started;
    const auto overtaken = [&] {
        return choice == SongChoice::continued && (state.songs_started != started || !state.play_order.run_active());
    };
    const SongDetails details =
        fetch_song_details(c.超级列表框1->cell_text(row, k_column_url)).value_or(SongDetails{});
    const Text& play_address = details.play_address;
    // Each wait below may end with the window closed: the handler then stops where it is.
    if (window.is_closing() || overtaken()) return;
    // An answer may name a path, a device or another scheme: none of them is a song to stream,
    // and the copy's plain GET must not read them either.
    if (!is_web_address(play_address)) {
        if (choice == SongChoice::continued) {
            pass_over_row(window, row);
            return;
        }
        message_box(ansi("无效地址，无法播放"), MessageIcon::error);
        return;
    }
    state.lyric_lines = TimedLyrics(details.lyrics);
    started = ++state.songs_started;
    c.编辑框_歌词->clear();
    ByteArray cover = fetch_page_inet(details.cover_address);
    show_cover(*c.图片框_image, cover);
    if (window.is_closing() || overtaken()) return;
    state.song_playing = {.title = details.title,
                          .artist = details.artist,
                          .album = details.album,
                          .hash = c.超级列表框1->cell_text(row, k_column_hash),
                          .play_address = play_address,
                          .lyrics = details.lyrics,
                          .cover_bytes = std::move(cover)};
    state.playing_row = row;
    c.标签_name->setText(to_qstring(c.超级列表框1->cell_text(row, k_column_name)));
    c.媒体播放->close();
    stop_playback(window);
    state.play_order.song_started(row);
    if (c.媒体播放->open(play_address)) {
        play_online(window);
    } else if (!window.is_closing()) {
        play_from_temp_copy(window, play_address);
    }
}

}  // namespace

void play_selected_song(MainWindow& window) { start_song(window, SongChoice::chosen); }

void play_next_song(MainWindow& window, NextReason reason) {
    PlayOrder& order = window.state().play_order;
    SongListWidget& list = *window.controls().超级列表框1;
    const std::optional<int> row = order.next_row(reason, list.row_count());
    if (!row) return;
    list.set_current_selection(*row);
    start_song(window, order.continues() ? SongChoice::continued : SongChoice::chosen);
}

namespace {

void show_play_modes(MainWindow& window) {
    const PlayOrder& order = window.state().play_order;
    window.controls().按钮_循环->show_modes(order.loop_mode(), order.shuffle());
}

}  // namespace

void set_loop_mode(MainWindow& window, LoopMode mode) {
    window.state().play_order.set_loop_mode(mode);
    show_play_modes(window);
}

void set_shuffle(MainWindow& window, bool on) {
    window.state().play_order.set_shuffle(on);
    show_play_modes(window);
}

// Also the stop button's handler: a stop by the user ends the run of songs. A song that starts
// calls it too, and begins a run of its own after it.
void stop_playback(MainWindow& window) {
    Controls& c = window.controls();
    window.state().play_order.end_run();
    if (window.state().online_mode) {
        c.媒体播放->stop();
        c.时钟1->set_period(0);
    } else {
        window.file_player().stop_file();
    }
}

// "dy.mp3" is the name an earlier version used for its copy; the copies of this run follow it.
void delete_temp_copy(MainWindow& window) {
    remove_file(ansi_to_utf8(temp_directory() + "dy.mp3"));
    ProgramState& state = window.state();
    for (const std::string& copy : state.temp_copies) remove_file(copy);
    state.temp_copies.clear();
}

void on_clock_tick(MainWindow& window) {
    Controls& c = window.controls();
    ProgramState& state = window.state();
    if (!state.online_mode) {
        press_space_in_open_box();
        c.时钟1->set_period(0);
        return;
    }
    MediaPlayer& player = *c.媒体播放;
    // A held song stands still: its time, its progress and its lyrics wait for it to go on.
    if (player.is_paused()) return;
    c.滑块条_进度->setValue(progress_percent(player.position(), state.total_ms));
    const double x = elapsed_seconds(player.position(), state.total_ms, player.length_s());
    // Only the lines reached since the last tick are looked at: a long lyric costs a tick nothing.
    if (const Text due = state.lyric_lines.due_until(x); !due.empty()) append_lyrics(*c.编辑框_歌词, due);
    c.标签_时间->setText(to_qstring(remaining_time_caption(player.length_s(), x)));
    if (c.滑块条_进度->value() == 100) {
        player.close();
        c.时钟1->set_period(0);
        c.标签_时间->setText(ui_text("播放结束 重新选择"));
        go_on_later(window, NextReason::song_ended);
    }
}

void seek_to_progress(MainWindow& window) {
    Controls& c = window.controls();
    ProgramState& state = window.state();
    const int percent = c.滑块条_进度->value();
    if (state.online_mode) {
        const long long target_ms = percent * state.total_ms / 100;
        c.媒体播放->play_from(target_ms);
        state.lyric_lines.restart_at(elapsed_seconds(target_ms, state.total_ms, c.媒体播放->length_s()));
    } else {
        window.file_player().play_file(temp_copy_of_named_song(window), percent, *c.标签_name);
    }
}

void pause_playback(MainWindow& window) {
    Controls& c = window.controls();
    if (window.state().online_mode) {
        c.媒体播放->pause();
    } else {
        window.file_player().pause_file();
    }
}

void resume_playback(MainWindow& window) {
    Controls& c = window.controls();
    if (window.state().online_mode) {
        if (c.媒体播放->is_paused()) c.媒体播放->play();
    } else {
        window.file_player().resume_file();
    }
}

PlaybackStatus playback_status(MainWindow& window) {
    Controls& c = window.controls();
    const bool online = window.state().online_mode;
    const bool playing = online ? c.媒体播放->is_playing() : window.file_player().is_playing();
    const bool paused = online ? c.媒体播放->is_paused() : window.file_player().is_paused();
    return playing ? PlaybackStatus::playing : paused ? PlaybackStatus::paused : PlaybackStatus::stopped;
}

// The rows were replaced: no row holds the playing song any longer.
// The run of songs ends with the old rows.
void song_list_replaced(MainWindow& window) {
    window.state().playing_row = -1;
    window.state().play_order.list_replaced();
}

// The file player reports 100 once, when the temporary copy has played to its end.
void on_play_feedback(MainWindow& window, int percent) {
    window.controls().滑块条_进度->setValue(percent);
    if (percent == 100 && !window.state().online_mode) go_on_later(window, NextReason::song_ended);
}

void apply_volume(MainWindow& window) {
    Controls& c = window.controls();
    const int volume = volume_from_bar(c.滑块条_音量->value());
    c.媒体播放->set_volume(volume, volume);
    c.标签_音量->setText(to_qstring(volume_caption(volume)));
}

}  // namespace melkora
