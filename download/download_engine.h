#pragma once
// The download engine: one object holds one task at a time and runs it on a worker thread of
// its own, reporting through the task's notification handler. The handler runs on that worker
// thread; it hands anything that touches the window to the window's thread itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "download/song_tags.h"
#include "extract/text.h"

namespace melkora {

// The kinds of notice a task sends, in the order a normal task sends them: start, total size,
// data arriving, progress (repeatedly, and once at the end), end. A failure or an existing target
// ends the task instead of the end notice: a body that is not audio fails, and a file that appeared
// under the target's name during the download stays, the download dropped, with a final 18.
// A transient failure (transfer_retries.h) is not the end yet: the engine announces a retry, waits
// its pause and asks the same address again from the first byte, up to k_transfer_retries times;
// each new attempt sends total size, data and progress again, with done_length() from zero.
enum DownloadNotice : int {
    k_notice_total_size = 3,     // value: the total bytes, 0 when the server does not say
    k_notice_end = 4,            // the file is complete under its name
    k_notice_start = 5,
    k_notice_data = 7,           // the body has begun to arrive
    k_notice_progress = 8,       // read done_length() and speed()
    k_notice_failure = 9,        // value: the DownloadFailure of the last attempt
    k_notice_retry = 10,         // value: the retry now waited for, from 1 to k_transfer_retries
    k_notice_target_exists = 18, // the handler's result 1 keeps the file and downloads nothing
    k_notice_untagged = 21,      // value: the TagStatus; the song is kept as served, before its end
};

// kind, second, value, fourth, fifth -> result. Only kind, value and the result carry meaning.
using DownloadNoticeHandler = std::function<int(int kind, int second, std::int64_t value, int fourth, int fifth)>;

// The task record: twenty members, refilled for every task, and what the finished song is to
// carry. The engine honours members 1 (4096: download the address into the file), 2, 3, 10
// (connect time-out in milliseconds) and 15; the others are tuning values kept for the callers
// that set them.
struct TaskParams {
    int direction = 1;                                 // 1
    Text source_address;                               // 2, code page 936
    Text local_file;                                   // 3, code page 936
    Text ftp_user = "anonymous";                       // 4
    Text ftp_password = "guest@melkora.org";           // 5, seventeen characters
    int tuning_6 = 1;                                  // 6
    int tuning_7 = 0;                                  // 7
    int tuning_8 = 20000;                              // 8
    int tuning_9 = 20000;                              // 9
    int connect_timeout_ms = 20000;                    // 10
    int tuning_11 = 1000;                              // 11
    int tuning_12 = 20480;                             // 12
    int tuning_13 = 1024;                              // 13
    int tuning_14 = 0;                                 // 14
    DownloadNoticeHandler notice_handler;              // 15
    Text text_option_16;                               // 16
    int tuning_17 = 1;                                 // 17
    Text extensions = ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm";  // 18, for FTP transfers
    std::optional<Text> text_option_19;                // 19, ignored while empty
    std::optional<Text> text_option_20;                // 20

    // Applied once the body is known to be audio, on the engine's thread. All off: the file holds
    // the served bytes under local_file, as it did before songs carried tags.
    bool extension_by_content = false;  // local_file's ".mp3" gives way to the content's extension
    bool write_tags = false;            // song_tags go into the song; a failure keeps it as served
    bool write_lyrics_file = false;     // song_tags.lyrics go into a ".lrc" beside the song
    SongTags song_tags;                 // UTF-8; the cover as its address answered
};

inline constexpr int k_direction_download = 4096;

class DownloadEngine {
public:
    DownloadEngine();
    // Stops a task still running and joins the worker.
    ~DownloadEngine();
    DownloadEngine(const DownloadEngine&) = delete;
    DownloadEngine& operator=(const DownloadEngine&) = delete;

    // Global tuning options, accepted and ignored: the engine sizes its receive buffer itself,
    // since the customary 20 KB buffer costs a fast line a fifth of its speed.
    void set_network_options(int first, int second, int third);

    // False while the engine holds a task: from add_task until that task's end, failure or
    // existing-target notice has been sent.
    bool add_task(const TaskParams& params);

    // Whether the engine holds a task, from add_task until just before the task's final notice:
    // add_task refuses another meanwhile.
    bool holds_task() const;
    // Whether a task added has yet to be taken up by the worker, which begins it with its start notice.
    bool task_waiting() const;

    // Bytes of the current task received so far.
    std::int64_t done_length() const;
    // Bytes received since the previous reading; each reading restarts the count.
    std::int64_t speed();

    // Stops a running task promptly (no notice follows) and joins the worker. Later tasks are
    // refused. The destructor does the same.
    void destroy();

    // Bounds a tests shortens: the longest wait for the next byte, and the pace of progress notices.
    void set_silence_timeout_ms(long milliseconds);
    void set_progress_interval_ms(long milliseconds);
    // The pauses before the first and the second retry; retry_pause() by default.
    void set_retry_pauses_ms(long first, long second);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace melkora
