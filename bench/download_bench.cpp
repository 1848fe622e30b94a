// The download engine against the curl command-line tool, both fetching one 200 MB body from the
// same loopback server into files of a scratch folder, alternating in the same run. Prints the
// medians, the throughput ratio engine/curl and the memory the engine adds while it downloads.
//
//   download_bench [rounds]      (default 5: 5 engine downloads and 5 curl downloads)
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
constexpr std::size_t k_block_size = 1024 * 1024;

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
    EngineRun() { engine_.set_network_options(20480, 0, 0); }

    // The whole download, from add_task to the end notice.
    std::optional<double> seconds(const std::string& url, const fs::path& file) {
        melkora::TaskParams task;
        task.direction = melkora::k_direction_download;
        task.source_address = url;
        task.local_file = melkora::utf8_to_ansi(file.string());
        task.notice_handler = [this](int kind, int, std::int64_t, int, int) { return take(kind); };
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
    // notice, which is flushing the file to the disk and renaming it.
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

bool complete(const fs::path& file) {
    std::error_code error;
    const bool whole = fs::file_size(file, error) == k_body_size;
    fs::remove(file, error);
    return whole;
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
    std::string folder_pattern = (fs::temp_directory_path() / "download_bench_XXXXXX").string();
    if (mkdtemp(folder_pattern.data()) == nullptr) return 1;
    const fs::path folder = folder_pattern;

    std::string block(k_block_size, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + i / 977) & 0xFF);
    melkora::test::LoopbackServer server;
    serve_body(server, block);
    server.start();
    const std::string url = server.url("/body");

    EngineRun engine;
    const long idle_kib = melkora::bench::resident_kib();
    std::vector<double> engine_times;
    std::vector<double> commit_times;
    std::vector<double> curl_times;
    bool curl_missing = false;
    for (int round = 0; round < rounds; ++round) {
        // Alternating which side goes first spreads the effect of a warm or cold cache evenly.
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (round % 2 == 0)) {
                const fs::path file = folder / "engine.bin";
                const auto seconds = engine.seconds(url, file);
                if (!seconds || !complete(file)) {
                    std::fprintf(stderr, "the engine's download failed\n");
                    return 1;
                }
                engine_times.push_back(*seconds);
                commit_times.push_back(engine.commit_seconds());
            } else if (!curl_missing) {
                const fs::path file = folder / "curl.bin";
                const auto seconds = curl_seconds(url, file, curl_missing);
                if (seconds && complete(file)) curl_times.push_back(*seconds);
                else if (!curl_missing) std::fprintf(stderr, "a curl download failed\n");
            }
        }
    }
    fs::remove_all(folder);

    const double engine_median = median(engine_times);
    std::printf("%d rounds, one 200 MB body over the same loopback server\n", rounds);
    std::printf("engine  median %7.3f s  %8.1f MB/s  (of which flush to disk and rename: median %.3f s)\n",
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
