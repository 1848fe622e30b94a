// The batch download of the ticked rows: each song is looked up, named and handed to the engine
// (or, in external mode, to the carried downloader program), one after another; the engine's
// notices write progress and state into the song's row.
#include "download/download_handlers.h"

#include <QCheckBox>
#include <QLineEdit>

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <utility>

#include "catalogue/song_details.h"
#include "catalogue/song_list_widget.h"
#include "download/batch_rules.h"
#include "download/carried_downloader.h"
#include "download/download_settings.h"
#include "download/external_downloader.h"
#include "download/file_names.h"
#include "download/notice_relay.h"
#include "download/transfer_retries.h"
#include "shell/controls.h"
#include "shell/event_waits.h"
#include "shell/handlers.h"
#include "shell/main_window.h"
#include "shell/message_box.h"
#include "shell/qt_text.h"
#include "web/page_request.h"
#include "web/pending_events.h"

namespace melkora {

namespace {

// One level only: a parent that is missing, or a directory that exists already, is no concern
// here; a task whose file cannot be made fails on its own row.
void make_save_directory(const Text& directory) {
    ::mkdir(ansi_to_utf8(directory).c_str(), 0777);
}

// Every clearing of the busy flag wakes the batch's waits, whichever thread clears it.
void set_engine_free(ProgramState& state) {
    state.download_busy = false;
    wake_event_waits();
}

// Free for the next song: the last one's end is handled and the engine lets a task in.
bool engine_free(const ProgramState& state) {
    return !state.download_busy && !(state.download_object && state.download_object->holds_task());
}

// Waits with the window handling its events until the busy flag clears; the events are handled
// at least once. False when the window closed meanwhile.
bool wait_for_free_engine(MainWindow& window) {
    const ProgramState& state = window.state();
    wait_handling_events_until([&state] { return !state.download_busy; });
    return !window.is_closing();
}

// A change of the song list, made on the window's thread to the row current_row names then.
void change_current_row(const NoticeTarget& target, const std::function<void(SongListView&, int row)>& change) {
    target.relay->run_on_window_thread([&target, &change] {
        change(*target.window.controls().超级列表框1, target.state.current_row);
    });
}

void set_state_text(const NoticeTarget& target, const Text& text, bool untick = false, bool scroll = false) {
    change_current_row(target, [&](SongListView& list, int row) {
        if (untick) list.set_ticked(row, false);
        list.set_cell_text(row, k_column_state, text);
        if (scroll) list.ensure_visible(row);
    });
}

void set_state_text(const NoticeTarget& target, const char* utf8_text, bool untick = false, bool scroll = false) {
    set_state_text(target, ansi(utf8_text), untick, scroll);
}

// The song the batch gave the engine last, until the batch has seen how it ended.
struct HandedSong {
    int row = 0;
    Text details_address;
    Text path;
    std::shared_ptr<std::atomic<bool>> address_refused = std::make_shared<std::atomic<bool>>(false);
};

// Waits until the engine is done with the song handed to it last. A signed address that was
// refused meanwhile has expired: the song's details are asked for once more, and a fresh address
// gets one download of its own, whose end is final. False when the window closed meanwhile.
bool finish_handed_song(MainWindow& window, std::optional<HandedSong>& handed) {
    if (!wait_for_free_engine(window)) return false;
    if (!handed) return true;
    const HandedSong song = std::move(*handed);
    handed.reset();
    if (!song.address_refused->load()) return true;
    Text cover_address;
    Text lyrics;
    const Text fresh_address = lookup_song_details(song.details_address, cover_address, lyrics);
    if (window.is_closing()) return false;
    if (fresh_address.empty()) {
        window.controls().超级列表框1->set_cell_text(song.row, k_column_state, ansi("出错任务"));
        return true;
    }
    add_download_task(window, fresh_address, song.path, song.row);
    return wait_for_free_engine(window);
}

// Looks the row's song up and hands it on; false when the window closed meanwhile.
bool download_row(MainWindow& window, int row, Text& names_so_far, const DownloadSettings& settings,
                  std::optional<HandedSong>& handed) {
    Controls& c = window.controls();
    ProgramState& state = window.state();
    SongListView& list = *c.超级列表框1;
    const Text details_address = list.cell_text(row, k_column_url);
    const SongDetails details = fetch_song_details(details_address).value_or(SongDetails{});
    const Text& play_address = details.play_address;
    if (play_address.empty()) {
        list.set_cell_text(row, k_column_state, ansi("错误地址"));
        list.ensure_visible(row);
        return !window.is_closing();
    }
    state.download_name = name_for_batch(names_so_far, list.cell_text(row, k_column_name), random_suffix_number());
    names_so_far += state.download_name + ",";
    state.download_name = sanitize_file_name(state.download_name);
    if (!finish_handed_song(window, handed)) return false;
    if (c.选择框1->isChecked()) {
        hand_off_to_external_downloader(window, row, details_address);
    } else {
        // The cover is fetched here, as the details were, so the engine's thread only writes.
        const ByteArray cover =
            settings.tags && !details.cover_address.empty() ? fetch_page_inet(details.cover_address) : ByteArray();
        if (window.is_closing()) return false;
        set_song_finish(state.task_params, details, cover, settings);
        // At most 50 ms for an engine still finishing a song that was let go early (external mode
        // switched on and off again during it), so that it takes this one rather than refuse it.
        wait_handling_events_until([&state] { return engine_free(state); }, 50);
        if (window.is_closing()) return false;
        HandedSong song{row, details_address, save_path(from_qstring(c.编辑框_保存目录->text()), state.download_name)};
        add_download_task(window, play_address, song.path, row, song.address_refused);
        handed = std::move(song);
    }
    return !window.is_closing();
}

}  // namespace

// The last song's end is waited for as well, since its address may have to be renewed.
void download_ticked_songs(MainWindow& window) {
    Controls& c = window.controls();
    Text names_so_far;
    // Once per batch: a change of the file shows from the next click on.
    const DownloadSettings settings = read_download_settings();
    std::optional<HandedSong> handed;
    make_save_directory(from_qstring(c.编辑框_保存目录->text()));
    for (int row = 0; row < c.超级列表框1->row_count(); ++row) {
        if (c.超级列表框1->is_ticked(row) && !download_row(window, row, names_so_far, settings, handed)) return;
        process_pending_events();
        if (window.is_closing()) return;
    }
    if (handed) finish_handed_song(window, handed);
}

void add_download_task(MainWindow& window, const Text& address, const Text& path, int row,
                       std::shared_ptr<std::atomic<bool>> address_refused) {
    ProgramState& state = window.state();
    TaskParams& task = state.task_params;
    task.direction = k_direction_download;
    task.source_address = address;
    task.tuning_11 = 1000;
    task.tuning_6 = 3;
    task.local_file = path;
    task.tuning_8 = 5000;
    task.tuning_9 = 5001;
    task.connect_timeout_ms = 10000;
    task.tuning_12 = 20480;
    state.current_row = row;
    task.notice_handler = [target = NoticeTarget{state, window.notice_relay(), window, std::move(address_refused)}](
                              int kind, int, std::int64_t value, int, int) {
        return handle_download_notice(target, kind, value);
    };
    if (window.is_closing()) return;
    // Busy from the moment the engine takes the task, not from its first notice: the batch must
    // not look at the next row in between and have it refused. A refused task leaves the flag
    // to the task the engine still holds.
    DownloadEngine& engine = *state.download_object;
    const bool was_busy = state.download_busy.exchange(true);
    if (!engine.add_task(task)) {
        if (!was_busy) set_engine_free(state);
        return;
    }
    // Up to 100 ms for the engine to take the task up; its start notice says it has.
    wait_handling_events_until([&engine] { return !engine.task_waiting(); }, 100);
}

int handle_download_notice(const NoticeTarget& target, int kind, std::int64_t value) {
    ProgramState& state = target.state;
    switch (kind) {
        case k_notice_total_size:
            state.download_busy = true;
            state.task_total_size = value;
            return 0;
        case k_notice_end:
            set_state_text(target, "下载完成", true);
            set_engine_free(state);
            return 0;
        case k_notice_start:
            state.download_busy = true;
            set_state_text(target, "初始化", false, true);
            wake_event_waits();
            return 0;
        case k_notice_data: set_state_text(target, "下载中"); return 0;
        case k_notice_progress: {
            DownloadEngine& engine = *state.download_object;
            const Text text = progress_text(engine.done_length(), state.task_total_size, engine.speed());
            change_current_row(target, [&](SongListView& list, int row) { list.set_cell_text(row, k_column_progress, text); });
            return 0;
        }
        case k_notice_failure:
            if (value == static_cast<std::int64_t>(DownloadFailure::address_refused) && target.address_refused) {
                *target.address_refused = true;
            } else {
                set_state_text(target, "出错任务");
            }
            set_engine_free(state);
            return 1;
        case k_notice_retry:
            set_state_text(target, ansi("重试 ") + std::to_string(value) + "/" + std::to_string(k_transfer_retries));
            return 0;
        case k_notice_target_exists:
            set_state_text(target, "本地存在", true);
            set_engine_free(state);
            return 1;
        case k_notice_untagged: ++state.untagged_songs; return 0;
        default: return 0;
    }
}

void toggle_external_mode(MainWindow& window) {
    if (!window.controls().选择框1->isChecked()) return;
    ensure_downloader_file();
    set_engine_free(window.state());
    message_box(ansi("回调将不会有提示 自己看下载 目录  这个速度将超乎你的想象！快反应~  就是不提示 没有写回调接口返回信息"));
}

// The carried program reports nothing back: the row says it was started and stays ticked.
void hand_off_to_external_downloader(MainWindow& window, int row, const Text& details_address) {
    Controls& c = window.controls();
    ProgramState& state = window.state();
    SongListView& list = *c.超级列表框1;
    list.set_cell_text(row, k_column_progress, ansi("回调已启动"));
    const Text path = save_path(from_qstring(c.编辑框_保存目录->text()), state.download_name);
    state.download_name = percent_encode(path);
    Text cover_address;
    Text lyrics;
    const Text play_address = lookup_song_details(details_address, cover_address, lyrics);
    if (window.is_closing()) return;
    start_downloader(" " + state.download_name + " " + play_address);
    list.set_cell_text(row, k_column_state, ansi("未知状态~"));
    list.ensure_visible(row);
    list.set_current_selection(row);
}

void set_engine_network_options(MainWindow& window) {
    if (DownloadEngine* engine = window.state().download_object.get()) engine->set_network_options(20480, 0, 0);
}

}  // namespace melkora
