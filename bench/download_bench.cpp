// The download engine against the curl command-line tool, both fetching one 200 MB body from the
// same loopback server into files of a scratch folder, alternating in the same run. Prints the
// medians, the throughput ratio engine/curl and the memory the engine adds while it downloads.
// The body is MPEG audio frames, since the engine saves only audio.
//
//   download_bench [rounds] [tagged]   (default 5: 5 engine downloads and 5 curl downloads)
//
// With "tagged" the engine finishes each song as a batch does by default: the extension of its
// content, title, artist, album, a 500 KB cover and lyrics written into the song, and a .lrc
// beside it; its time includes all of that.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/resident_memory.h"
#include "download/download_engine.h"
#include "extract/text.h"
#include "tests/support/loopback_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uintmax_t k_body_size = 200ULL * 1024 * 1024;
// A whole number of 417-byte frames (MPEG-1 layer III, 128 kbit/s, 44.1 kHz), about 1 MB.
constexpr std::size_t k_frame_size = 417;
constexpr std::size_t k_block_size = k_frame_size * 2515;
constexpr std::size_t k_cover_size = 500 * 1000;

std::string frame_block() {
    std::string block(k_block_size, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + i / 977) & 0x7F);
    for (std::size_t at = 0; at < block.size(); at += k_frame_size) block.replace(at, 4, "\xFF\xFB\x90\x00", 4);
    return block;
}

// What a details answer gives a song: names, a JPEG cover and some sixty timed lines.
melkora::SongTags song_tags() {
    melkora::SongTags tags{"夜曲", "周杰伦", "十一月的萧邦", "\xFF\xD8\xFF\xE0", "[ar:周杰伦]\r\n[ti:夜曲]\r\n"};
    unsigned seed = 12345;
    while (tags.cover.size() < k_cover_size) {
        seed = seed * 1103515245u + 12345u;
        tags.cover += static_cast<char>(seed >> 16);
    }
    for (int line = 0; line < 60; ++line) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%02d:%02d.00]", line * 4 / 60, line * 4 % 60);
        tags.lyrics += std::string(stamp) + "一群嗜血的蚂蚁被腐肉所吸引 我面无表情 看孤独的风景\r\n";
    }
    return tags;
}

// The body is one block repeated, so that serving it holds no 200 MB in this process.
void serve_body(melkora::test::LoopbackServer& server, const std::string& block) {
    server.http().Get("/body", [&block](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(k_body_size, "application/octet-stream",
                                      [&block](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          const std::size_t at = offset % block.size();
                                          sink.write(block.data() + at, std::min(length, block.size() - at));
                                          return true;
                                      });
    });
}

// One engine download at a time; the handler samples resident memory at every progress notice.
class EngineRun {
public:
    explicit EngineRun(bool tagged) : tagged_(tagged) { engine_.set_network_options(20480, 0, 0); }

    // The whole download, from add_task to the end notice.
    std::optional<double> seconds(const std::string& url, const fs::path& file) {
        melkora::TaskParams task;
        task.direction = melkora::k_direction_download;
        task.source_address = url;
        task.local_file = melkora::utf8_to_ansi(file.string());
        task.notice_handler = [this](int kind, int, std::int64_t, int, int) { return take(kind); };
        if (tagged_) {
            task.extension_by_content = true;
            task.write_tags = true;
            task.write_lyrics_file = true;
            task.song_tags = tags_;
        }
        final_kind_ = 0;
        const auto start = Clock::now();
        if (!engine_.add_task(task)) return std::nullopt;
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return final_kind_ != 0; });
        if (final_kind_ != melkora::k_notice_end) return std::nullopt;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    long peak_kib() const { return peak_kib_; }
    // Of the last download: from the last progress notice (all of the body is in) to the end
    // notice, which is the audio check, any tagging and lyrics file, and renaming the file.
    double commit_seconds() const { return std::chrono::duration<double>(ended_at_ - last_progress_).count(); }

private:
    int take(int kind) {
        if (kind == melkora::k_notice_progress) {
            peak_kib_ = std::max(peak_kib_, melkora::bench::resident_kib());
            last_progress_ = Clock::now();
        }
        if (kind == melkora::k_notice_end || kind == melkora::k_notice_failure) {
            const std::lock_guard lock(mutex_);
            ended_at_ = Clock::now();
            final_kind_ = kind;
            ended_.notify_one();
        }
        return 0;
    }

    const bool tagged_;
    const melkora::SongTags tags_ = song_tags();
    melkora::DownloadEngine engine_;
    std::mutex mutex_;
    std::condition_variable ended_;
    int final_kind_ = 0;
    long peak_kib_ = 0;
    Clock::time_point last_progress_;
    Clock::time_point ended_at_;
};

// nullopt with `missing` set when there is no curl program to start.
std::optional<double> curl_seconds(const std::string& url, const fs::path& file, bool& missing) {
    std::string name = "curl", silent = "-s", output = "-o", path = file.string(), address = url;
    char* arguments[] = {name.data(), silent.data(), output.data(), path.data(), address.data(), nullptr};
    const auto start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "curl", nullptr, nullptr, arguments, environ);
    if (spawned != 0) {
        missing = spawned == ENOENT;
        return std::nullopt;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        missing = WIFEXITED(status) && WEXITSTATUS(status) == 127;
        return std::nullopt;
    }
    return seconds;
}

// Tags make the song larger than the body by their size; the .lrc beside it goes as well.
bool complete(const fs::path& file, bool tagged) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    const bool whole = !error && (tagged ? size > k_body_size + k_cover_size : size == k_body_size);
    const bool lyrics = !tagged || fs::exists(fs::path(file).replace_extension(".lrc"), error);
    fs::remove(file, error);
    fs::remove(fs::path(file).replace_extension(".lrc"), error);
    return whole && lyrics;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double megabytes_per_second(double seconds) { return static_cast<double>(k_body_size) / (1024.0 * 1024.0) / seconds; }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool tagged = argc > 2 && std::string(argv[2]) == "tagged";
    std::string folder_pattern = (fs::temp_directory_path() / "download_bench_XXXXXX").string();
    if (mkdtemp(folder_pattern.data()) == nullptr) return 1;
    const fs::path folder = folder_pattern;

    const std::string block = frame_block();
    melkora::test::LoopbackServer server;
    serve_body(server, block);
    server.start();
    const std::string url = server.url("/body");

    EngineRun engine(tagged);
    const long idle_kib = melkora::bench::resident_kib();
    std::vector<double> engine_times;
    std::vector<double> commit_times;
    std::vector<double> curl_times;
    bool curl_missing = false;
    for (int round = 0; round < rounds; ++round) {
        // Alternating which side goes first spreads the effect of a warm or cold cache evenly.
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (round % 2 == 0)) {
                const fs::path file = folder / "engine.mp3";
                const auto seconds = engine.seconds(url, file);
                if (!seconds || !complete(file, tagged)) {
                    std::fprintf(stderr, "the engine's download failed\n");
                    return 1;
                }
                engine_times.push_back(*seconds);
                commit_times.push_back(engine.commit_seconds());
            } else if (!curl_missing) {
                const fs::path file = folder / "curl.bin";
                const auto seconds = curl_seconds(url, file, curl_missing);
                if (seconds && complete(file, false)) curl_times.push_back(*seconds);
                else if (!curl_missing) std::fprintf(stderr, "a curl download failed\n");
            }
        }
    }
    fs::remove_all(folder);

    const double engine_median = median(engine_times);
    std::printf("%d rounds, one 200 MB body over the same loopback server, the engine %s\n", rounds,
                tagged ? "writing tags, a 500 KB cover and a .lrc" : "saving the body as served");
    std::printf("engine  median %7.3f s  %8.1f MB/s  (of which finishing the file after its last byte: median %.3f s)\n",
                engine_median, megabytes_per_second(engine_median), median(commit_times));
    if (curl_times.empty()) {
        std::printf("curl    %s; no comparison\n", curl_missing ? "the curl tool is missing" : "every download failed");
    } else {
        const double curl_median = median(curl_times);
        std::printf("curl    median %7.3f s  %8.1f MB/s\n", curl_median, megabytes_per_second(curl_median));
        std::printf("throughput engine/curl %.3f  (goal >= 0.95)\n", curl_median / engine_median);
    }
    std::printf("resident memory: idle %ld KiB, peak while downloading %ld KiB, increase %ld KiB  (goal < 10240)\n",
                idle_kib, engine.peak_kib(), engine.peak_kib() - idle_kib);
    return 0;
}
