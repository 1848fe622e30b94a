#include "download/download_engine.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "download/audio_container.h"
#include "download/lyrics_file.h"
#include "download/song_tags.h"
#include "download/transfer_retries.h"
#include "web/curl_transfer.h"
#include "web/file_get.h"
#include "web/part_file.h"

namespace melkora {

namespace {

using Clock = std::chrono::steady_clock;
using web_detail::FileReceiver;
using web_detail::PartFile;

constexpr long k_default_connect_timeout_ms = 10000;
// Large enough that a fast line is not held back by the calls per buffer.
constexpr long k_receive_buffer_bytes = 256 * 1024;
constexpr long k_default_silence_timeout_ms = 30000;
constexpr long k_default_progress_interval_ms = 250;
// The longest sleep between looks at the transfer; a stop wakes the wait before that.
constexpr auto k_longest_wait = std::chrono::milliseconds(1000);
constexpr int k_keep_existing_file = 1;

int milliseconds_until(Clock::time_point moment, Clock::time_point now) {
    if (moment <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - now);
    return static_cast<int>(std::min(left, k_longest_wait).count());
}

bool file_exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// An answer of 200 may still be a page ("Server busy") rather than the song: none.
AudioContainer container_of(const PartFile& file, std::uint64_t body_offset) {
    return audio_container([&file, body_offset](std::uint64_t offset, std::size_t length) {
        return file.read_at(body_offset + offset, length);
    });
}

// An MP3 is what a song asked for under ".mp3" nearly always is: its tag can go in front before
// the transfer, so that finishing it copies nothing.
bool tag_goes_in_front(const TaskParams& task, const std::string& path) {
    if (!task.write_tags || path.size() < 4) return false;
    std::string extension = path.substr(path.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".mp3";
}


}  // namespace

struct DownloadEngine::Impl {
    // Named from here, so that the name is there once the engine exists. 15 characters at most.
    Impl() : worker([this] { work(); }) { pthread_setname_np(worker.native_handle(), "melkora-dl"); }

    // Everything the worker reads while a task runs, fixed when the task starts.
    struct TaskSettings {
        long connect_timeout_ms;
        long silence_timeout_ms;
        std::chrono::milliseconds progress_interval;
        std::array<std::chrono::milliseconds, k_transfer_retries> retry_pauses;
    };

    // The notice that ends a task, with its value.
    struct FinalNotice {
        int kind;
        std::int64_t value = 0;
    };

    void work();
    void run(const TaskParams& task);
    std::optional<FinalNotice> perform(const TaskParams& task);
    std::optional<FinalNotice> attempt(const TaskParams& task, const std::string& url, const std::string& path,
                                       bool replace, const TaskSettings& settings);
    std::optional<FinalNotice> finish(const TaskParams& task, PartFile& file, std::uint64_t body_offset,
                                      AudioContainer container, const std::string& path, bool replace);
    WholeGetFailure commit_tagged(const TaskParams& task, PartFile& file, std::uint64_t body_offset,
                                  AudioContainer container, const std::string& target, bool replace);
    bool pause_before_retry(std::chrono::milliseconds pause);
    bool keeps_existing_file(const TaskParams& task);
    WholeGetOutcome transfer(const std::string& url, PartFile& file, const TaskParams& task,
                             const TaskSettings& settings);
    bool configure(CURL* easy, const std::string& url, FileReceiver& receiver, const TaskSettings& settings);
    WholeGetFailure drive(CURLM* multi, const FileReceiver& receiver, const TaskParams& task,
                          const TaskSettings& settings);
    TaskSettings settings_for(const TaskParams& task) const;
    int notify(const TaskParams& task, int kind, std::int64_t value = 0);
    void release();
    void stop();

    bool stopping() const { return stop_requested.load(std::memory_order_relaxed); }
    static int stop_check(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    std::mutex mutex;
    std::condition_variable task_ready;  // a task came, or a stop: also ends the pause before a retry
    std::optional<TaskParams> pending;  // taken by the worker
    bool holding = false;               // from add_task until just before the task's final notice
    CURLM* running_multi = nullptr;     // the transfer a stop must wake, under the mutex

    std::atomic<bool> stop_requested{false};
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> since_reading{0};
    std::atomic<long> silence_timeout_ms{k_default_silence_timeout_ms};
    std::atomic<long> progress_interval_ms{k_default_progress_interval_ms};
    std::array<std::atomic<long>, k_transfer_retries> retry_pause_ms{
        {retry_pause(1).count(), retry_pause(2).count()}};

    // The worker's own: whether the current task still holds the engine, and whether its body
    // has begun.
    bool task_held = false;
    bool body_begun = false;

    std::thread worker;  // last: it starts once everything above exists
};

void DownloadEngine::Impl::work() {
    for (;;) {
        std::unique_lock lock(mutex);
        task_ready.wait(lock, [this] { return stopping() || pending.has_value(); });
        if (stopping()) return;
        const TaskParams task = std::move(*pending);
        pending.reset();
        lock.unlock();
        run(task);
    }
}

// The task's files and handles are gone before its final notice, so that whoever it releases
// finds the folder as the task leaves it.
void DownloadEngine::Impl::run(const TaskParams& task) {
    done = 0;
    since_reading = 0;
    body_begun = false;
    task_held = true;
    const std::optional<FinalNotice> final_notice = perform(task);
    release();
    if (final_notice) notify(task, final_notice->kind, final_notice->value);
}

// Returns the final notice still to send; none after a stop or an existing file that is kept,
// whose notice was the last one already.
std::optional<DownloadEngine::Impl::FinalNotice> DownloadEngine::Impl::perform(const TaskParams& task) {
    const FinalNotice failed{k_notice_failure, static_cast<std::int64_t>(DownloadFailure::final)};
    notify(task, k_notice_start);
    if (task.direction != k_direction_download) return failed;
    const auto url = web_detail::checked_http_address(task.source_address);
    if (!url) return failed;
    const std::string path = ansi_to_utf8(task.local_file);
    // Only a file the handler agreed to give up is replaced; one that appears during the
    // download is the user's, and stays.
    bool replace = false;
    if (file_exists(path)) {
        if (keeps_existing_file(task)) return std::nullopt;
        replace = true;
    }
    const TaskSettings settings = settings_for(task);
    for (int retry = 1;; ++retry) {
        const std::optional<FinalNotice> end = attempt(task, *url, path, replace, settings);
        const bool passing = end && end->kind == k_notice_failure &&
                             end->value == static_cast<std::int64_t>(DownloadFailure::transient);
        if (!passing || retry > k_transfer_retries) return end;
        notify(task, k_notice_retry, retry);
        if (!pause_before_retry(settings.retry_pauses[static_cast<std::size_t>(retry - 1)])) return std::nullopt;
    }
}

// The complete song takes its name, tagged when asked, and its lyrics file goes beside it.
std::optional<DownloadEngine::Impl::FinalNotice> DownloadEngine::Impl::finish(const TaskParams& task, PartFile& file,
                                                                               std::uint64_t body_offset,
                                                                               AudioContainer container,
                                                                               const std::string& path, bool replace) {
    const std::string target = task.extension_by_content ? path_for_container(path, container) : path;
    // The handler gave up only the file under the name looked at before the transfer.
    if (target != path) {
        replace = false;
        if (file_exists(target)) return FinalNotice{k_notice_target_exists};
    }
    const WholeGetFailure committed =
        task.write_tags ? commit_tagged(task, file, body_offset, container, target, replace)
                        : web_detail::commit_file_get(file, target, replace);
    if (stopping()) return std::nullopt;
    switch (committed) {
        case WholeGetFailure::none: break;
        case WholeGetFailure::target_exists: return FinalNotice{k_notice_target_exists};
        default: return FinalNotice{k_notice_failure, static_cast<std::int64_t>(DownloadFailure::final)};
    }
    if (task.write_lyrics_file &&
        write_lyrics_file(lyrics_file_path(target), task.song_tags.lyrics) == LyricsFileStatus::failed) {
        std::fprintf(stderr, "melkora: no lyrics file beside %s\n", target.c_str());
    }
    return FinalNotice{k_notice_end};
}

// An MP3 that arrived behind its tag only has the tags it came with taken out. Otherwise the tags
// go into a second part file beside the target, made from the song in the first one; that one
// takes the name, or the served song does when tagging fails.
WholeGetFailure DownloadEngine::Impl::commit_tagged(const TaskParams& task, PartFile& file, std::uint64_t body_offset,
                                                    AudioContainer container, const std::string& target, bool replace) {
    if (body_offset > 0 && container == AudioContainer::mp3) {
        const TagStatus status = finish_tag_in_front(file.path(), body_offset, task.song_tags);
        if (status == TagStatus::written) return web_detail::commit_file_get(file, target, replace);
        if (status != TagStatus::unreadable) return WholeGetFailure::write;
    }
    PartFile tagged(target);
    const TagStatus status = tagged.is_open()
                                 ? write_tagged_copy(file.path(), container, task.song_tags, tagged.path(), body_offset)
                                 : TagStatus::write_failed;
    if (status == TagStatus::written) return web_detail::commit_file_get(tagged, target, replace);
    std::fprintf(stderr, "melkora: %s kept as served, without tags (%s)\n", target.c_str(),
                 std::string(tag_status_name(status)).c_str());
    notify(task, k_notice_untagged, static_cast<std::int64_t>(status));
    if (body_offset == 0) return web_detail::commit_file_get(file, target, replace);
    // The served song without the tag put in front of it.
    PartFile served(target);
    if (!served.is_open() || !copy_song_body(file.path(), body_offset, served.path())) return WholeGetFailure::write;
    return web_detail::commit_file_get(served, target, replace);
}

// One request of the address into a part file of its own, from the first byte; none after a stop.
std::optional<DownloadEngine::Impl::FinalNotice> DownloadEngine::Impl::attempt(const TaskParams& task,
                                                                               const std::string& url,
                                                                               const std::string& path, bool replace,
                                                                               const TaskSettings& settings) {
    const auto failed = [](DownloadFailure failure) {
        return FinalNotice{k_notice_failure, static_cast<std::int64_t>(failure)};
    };
    done = 0;
    since_reading = 0;
    body_begun = false;
    PartFile file(path);
    if (!file.is_open()) return failed(DownloadFailure::final);
    std::uint64_t body_offset = 0;
    if (tag_goes_in_front(task, path)) {
        const std::string tag = mpeg_tag(task.song_tags);
        if (!file.write(tag)) return failed(DownloadFailure::final);
        body_offset = tag.size();
    }
    const WholeGetOutcome outcome = transfer(url, file, task, settings);
    if (stopping()) return std::nullopt;
    if (!outcome.ok()) return failed(failure_kind(outcome));
    notify(task, k_notice_progress);
    // An expired address may be answered with a page and 200.
    const AudioContainer container = container_of(file, body_offset);
    if (container == AudioContainer::none) return failed(DownloadFailure::address_refused);
    return finish(task, file, body_offset, container, path, replace);
}

// Sleeps through the pause unless a stop comes first; false after a stop.
bool DownloadEngine::Impl::pause_before_retry(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    return !task_ready.wait_for(lock, pause, [this] { return stopping(); });
}

// The notice may end the task, so the engine lets go of it first. A handler that lets the task
// go on gets it back held, unless a new task came in meanwhile: its caller has moved on, and the
// file stays as it is. Without a handler nobody was asked, and nobody's file is replaced.
bool DownloadEngine::Impl::keeps_existing_file(const TaskParams& task) {
    release();
    if (!task.notice_handler || notify(task, k_notice_target_exists) == k_keep_existing_file) return true;
    const std::lock_guard lock(mutex);
    if (stopping() || pending) return true;
    holding = true;
    task_held = true;
    return false;
}

DownloadEngine::Impl::TaskSettings DownloadEngine::Impl::settings_for(const TaskParams& task) const {
    return {task.connect_timeout_ms > 0 ? task.connect_timeout_ms : k_default_connect_timeout_ms,
            silence_timeout_ms.load(),
            std::chrono::milliseconds(progress_interval_ms.load()),
            {std::chrono::milliseconds(retry_pause_ms[0].load()), std::chrono::milliseconds(retry_pause_ms[1].load())}};
}

int DownloadEngine::Impl::stop_check(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const Impl*>(user)->stopping() ? 1 : 0;
}

bool DownloadEngine::Impl::configure(CURL* easy, const std::string& url, FileReceiver& receiver,
                                     const TaskSettings& settings) {
    if (!web_detail::set_file_get_options(easy, url, settings.connect_timeout_ms) ||
        !web_detail::attach_receiver(easy, receiver)) {
        return false;
    }
    if (curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, k_receive_buffer_bytes) != CURLE_OK) return false;
    // Called about once a second even while nothing arrives, so a stop ends a transfer that sits
    // inside libcurl as well.
    return curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, stop_check) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this) == CURLE_OK;
}

// The outcome keeps what decides whether asking again may help: libcurl's code and the status.
WholeGetOutcome DownloadEngine::Impl::transfer(const std::string& url, PartFile& file, const TaskParams& task,
                                               const TaskSettings& settings) {
    WholeGetOutcome outcome;
    outcome.failure = WholeGetFailure::setup;
    if (!web_detail::http_available()) return outcome;
    const web_detail::MultiHandle multi(curl_multi_init());
    const web_detail::EasyHandle easy(curl_easy_init());
    FileReceiver receiver(file);
    receiver.on_head_complete = [this, &task](const web_detail::AnswerHead& head) {
        if (head.success()) notify(task, k_notice_total_size, head.content_length);
    };
    receiver.on_written = [this, &task](std::size_t bytes) {
        done += static_cast<std::int64_t>(bytes);
        since_reading += static_cast<std::int64_t>(bytes);
        if (!body_begun) {
            body_begun = true;
            notify(task, k_notice_data);
        }
        return !stopping();
    };
    if (!multi || !easy || !configure(easy.get(), url, receiver, settings)) return outcome;
    if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) return outcome;
    const web_detail::Attachment attached(easy.get(), web_detail::MultiDetacher{multi.get()});
    outcome.failure = drive(multi.get(), receiver, task, settings);
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &outcome.http_status);
    if (outcome.failure != WholeGetFailure::none) return outcome;
    const CURLcode code = web_detail::finished_code(multi.get());
    outcome.curl_code = code;
    outcome.failure = web_detail::judge_file_get(code, receiver);
    return outcome;
}

// Makes the running transfer known to a stop for as long as it lives.
class WakeRegistration {
public:
    WakeRegistration(std::mutex& mutex, CURLM*& slot, CURLM* multi) : mutex_(mutex), slot_(slot) {
        const std::lock_guard lock(mutex_);
        slot_ = multi;
    }
    ~WakeRegistration() {
        const std::lock_guard lock(mutex_);
        slot_ = nullptr;
    }
    WakeRegistration(const WakeRegistration&) = delete;
    WakeRegistration& operator=(const WakeRegistration&) = delete;

private:
    std::mutex& mutex_;
    CURLM*& slot_;
};

// Runs the transfer to its end. Each wait sleeps in poll until data comes, the next progress
// notice or silence check is due, or a stop wakes it.
WholeGetFailure DownloadEngine::Impl::drive(CURLM* multi, const FileReceiver& receiver, const TaskParams& task,
                                            const TaskSettings& settings) {
    const WakeRegistration registration(mutex, running_multi, multi);
    std::optional<Clock::time_point> next_progress;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) return WholeGetFailure::setup;
        if (stopping()) return WholeGetFailure::cancelled;
        if (running == 0) return WholeGetFailure::none;
        if (receiver.silent_longer_than(settings.silence_timeout_ms)) return WholeGetFailure::silence;
        auto now = Clock::now();
        if (!next_progress && body_begun) next_progress = now + settings.progress_interval;
        if (next_progress && now >= *next_progress) {
            notify(task, k_notice_progress);
            now = Clock::now();
            *next_progress = std::max(*next_progress + settings.progress_interval, now);
        }
        Clock::time_point wake = now + k_longest_wait;
        if (next_progress) wake = std::min(wake, *next_progress);
        if (receiver.request_sent)
            wake = std::min(wake, receiver.last_byte + std::chrono::milliseconds(settings.silence_timeout_ms + 1));
        if (curl_multi_poll(multi, nullptr, 0, milliseconds_until(wake, now), nullptr) != CURLM_OK)
            return WholeGetFailure::setup;
    }
}

// Nothing is sent once the engine stops: the program is ending, and a handler waiting on a
// window that is gone would hold up the stop.
int DownloadEngine::Impl::notify(const TaskParams& task, int kind, std::int64_t value) {
    if (stopping() || !task.notice_handler) return 0;
    return task.notice_handler(kind, 0, value, 0, 0);
}

// Only while the current task holds the engine: a task added from its existing-file notice
// holds it now.
void DownloadEngine::Impl::release() {
    if (!task_held) return;
    task_held = false;
    const std::lock_guard lock(mutex);
    holding = false;
}

void DownloadEngine::Impl::stop() {
    {
        const std::lock_guard lock(mutex);
        stop_requested = true;
        if (running_multi) curl_multi_wakeup(running_multi);
    }
    task_ready.notify_all();
    // A handler that stops the engine runs on the worker, which cannot wait for itself; the
    // destructor joins it later.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

DownloadEngine::DownloadEngine() : impl_(std::make_unique<Impl>()) {}

DownloadEngine::~DownloadEngine() { destroy(); }

void DownloadEngine::set_network_options(int, int, int) {}

bool DownloadEngine::add_task(const TaskParams& params) {
    {
        const std::lock_guard lock(impl_->mutex);
        if (impl_->stopping() || impl_->holding) return false;
        impl_->pending = params;
        impl_->holding = true;
    }
    impl_->task_ready.notify_one();
    return true;
}

bool DownloadEngine::holds_task() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->holding;
}

bool DownloadEngine::task_waiting() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->pending.has_value();
}

std::int64_t DownloadEngine::done_length() const { return impl_->done.load(); }

std::int64_t DownloadEngine::speed() { return impl_->since_reading.exchange(0); }

void DownloadEngine::destroy() { impl_->stop(); }

void DownloadEngine::set_silence_timeout_ms(long milliseconds) { impl_->silence_timeout_ms = milliseconds; }

void DownloadEngine::set_progress_interval_ms(long milliseconds) { impl_->progress_interval_ms = milliseconds; }

void DownloadEngine::set_retry_pauses_ms(long first, long second) {
    impl_->retry_pause_ms[0] = first;
    impl_->retry_pause_ms[1] = second;
}

}  // namespace melkora
