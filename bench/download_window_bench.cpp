// The batch download in the real window against the sample service on loopback. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bench/bench/download_window_bench [kilobytes_per_second] [seconds]
// What the window's thread costs while a batch of two slow, rate-limited songs runs: each song
// takes about the given seconds. Prints the processor time of the window's thread over the whole
// batch, from the click until the last song ended, beside the same window left idle for as long
// in the same run.
//   QT_QPA_PLATFORM=offscreen build/bench/bench/download_window_bench batch [songs] [runs]
// What a batch of many small songs spends beyond its transfers: every row ticked (200 by default),
// each song 50 KB of MPEG frames, with the settings' defaults (tags and a lyrics file). Each run
// times the batch from the click until its last song ended, and a floor of the same requests per
// song (the details lookup and the whole GET of the song into a file) made one after another by
// libcurl, alternating (5 runs by default). Prints the medians in songs per second and the
// batch's time per song beyond the floor.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <curl/curl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue_handlers.h"
#include "catalogue/song_list_widget.h"
#include "shell/controls.h"
#include "shell/handlers.h"
#include "tests/support/loopback_server.h"
#include "tests/support/sample_window.h"

using namespace melkora;

namespace {

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Cost {
    double cpu_ms = 0;
    double wall_ms = 0;
    double share() const { return wall_ms > 0 ? cpu_ms / wall_ms * 100.0 : 0.0; }
};

template <typename Work>
Cost window_thread_cost(Work work) {
    QElapsedTimer wall;
    wall.start();
    const double cpu = thread_cpu_ms();
    work();
    return {thread_cpu_ms() - cpu, static_cast<double>(wall.nsecsElapsed()) / 1e6};
}

constexpr std::size_t k_small_song_size = 50 * 1024;
// A whole number of 417-byte frames (MPEG-1 layer III, 128 kbit/s, 44.1 kHz), cut to the size.
std::string small_song() {
    std::string song(k_small_song_size, '\0');
    for (std::size_t i = 0; i < song.size(); ++i) song[i] = static_cast<char>((i * 31 + i / 977) & 0x7F);
    for (std::size_t at = 0; at + 4 <= song.size(); at += 417) song.replace(at, 4, "\xFF\xFB\x90\x00", 4);
    return song;
}

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// One easy handle per request, as the program's fetches make one per call; false on any failure.
bool curl_get_into(const std::string& url, std::FILE* file) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return false;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_to_file);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
    const bool ok = curl_easy_perform(easy) == CURLE_OK;
    curl_easy_cleanup(easy);
    return ok;
}

// The floor: per song its details answer, thrown away, and its bytes into a file of its own, one
// request after the other.
std::optional<double> floor_ms(const std::vector<std::string>& details_addresses, const std::string& song_address,
                               const QString& folder) {
    QElapsedTimer wall;
    wall.start();
    std::FILE* sink = std::fopen("/dev/null", "wb");
    if (sink == nullptr) return std::nullopt;
    bool ok = true;
    for (std::size_t k = 0; ok && k < details_addresses.size(); ++k) {
        ok = curl_get_into(details_addresses[k], sink);
        const std::string path = (folder + QStringLiteral("/floor %1.mp3").arg(k)).toStdString();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ok = ok && file != nullptr && curl_get_into(song_address, file);
        if (file != nullptr) ok = std::fclose(file) == 0 && ok;
    }
    std::fclose(sink);
    if (!ok) return std::nullopt;
    return static_cast<double>(wall.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

int batch_of_small_songs(int song_count, int runs, char** argv) {
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    // The settings' defaults, whatever the user running this keeps in their own file.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    curl_global_init(CURL_GLOBAL_DEFAULT);

    sample::SampleServiceOptions options;
    options.song_count = song_count;
    sample::SampleService service(options);
    if (!service.start()) return 1;
    const std::string song_address = service.origin() + "/small/song.mp3";
    QTemporaryDir save;
    std::vector<double> batch_times;
    std::vector<double> floor_times;
    test::SampleWindow ui(service);
    ui.wait_until_active();
    load_song_list(ui.window(), ansi("抖音"));
    SongListWidget& list = *ui.controls().超级列表框1;
    if (list.row_count() != song_count) {
        std::fprintf(stderr, "the list holds %d songs, not %d\n", list.row_count(), song_count);
        return 1;
    }
    // Every song's details answer names the same 50 KB song and no cover, so that a song costs the
    // batch the two requests the floor makes as well.
    service.set_canned_answer(std::string(sample::k_details_path),
                              {200, "{\"status\":1,\"data\":{\"audio_name\":\"Mira - Small\",\"song_name\":\"Small\","
                                    "\"author_name\":\"Mira\",\"play_url\":\"" + song_address + "\"}}"});
    service.set_canned_answer("/small/song.mp3", {200, small_song(), "audio/mpeg"});
    std::vector<std::string> details_addresses;
    for (int row = 0; row < song_count; ++row) details_addresses.push_back(ansi_to_utf8(list.cell_text(row, k_column_url)));

    for (int run = 0; run < runs; ++run) {
        const QString folder = save.path() + QStringLiteral("/run%1").arg(run);
        QDir().mkpath(folder);
        // Alternating which goes first spreads a warm or cold cache evenly.
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (run % 2 == 0)) {
                for (int row = 0; row < song_count; ++row) {
                    list.set_cell_text(row, k_column_state, Text());
                    list.set_ticked(row, true);
                }
                ui.controls().编辑框_保存目录->setText(folder + QStringLiteral("/batch/"));  // made by the batch
                QElapsedTimer wall;
                wall.start();
                // The click returns once the last song ended.
                QTest::mouseClick(ui.controls().按钮_下载, Qt::LeftButton);
                batch_times.push_back(static_cast<double>(wall.nsecsElapsed()) / 1e6);
                for (int row = 0; row < song_count; ++row) {
                    if (list.cell_text(row, k_column_state) != ansi("下载完成")) {
                        std::fprintf(stderr, "row %d ended as \"%s\"\n", row,
                                     ansi_to_utf8(list.cell_text(row, k_column_state)).c_str());
                        return 1;
                    }
                }
            } else {
                const std::optional<double> ms = floor_ms(details_addresses, song_address, folder);
                if (!ms) {
                    std::fprintf(stderr, "a request of the floor failed\n");
                    return 1;
                }
                floor_times.push_back(*ms);
            }
        }
    }
    const double batch_ms = median(batch_times);
    const double floor = median(floor_times);
    const double songs = song_count;
    std::printf("%d runs, %d ticked songs of %zu KB each on the loopback sample service\n", runs, song_count,
                k_small_song_size / 1024);
    std::printf("batch  median %8.0f ms  %7.1f songs/s  (runs:", batch_ms, songs / batch_ms * 1e3);
    for (double each : batch_times) std::printf(" %.0f", each);
    std::printf(")\nfloor  median %8.0f ms  %7.1f songs/s  (details lookup and whole GET by libcurl, one after another;"
                " runs:", floor, songs / floor * 1e3);
    for (double each : floor_times) std::printf(" %.0f", each);
    const double overhead = (batch_ms - floor) / songs;
    std::printf(")\nthe batch's overhead beyond the floor: %.2f ms per song  (goal <= 10)\n", overhead);
    curl_global_cleanup();
    return overhead <= 10.0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
    if (argc > 1 && std::string(argv[1]) == "batch") {
        const int songs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
        const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
        return batch_of_small_songs(songs, runs, argv);
    }
    const int rate_kib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    int qt_argc = 1;
    QApplication application(qt_argc, argv);

    // The song of both rows, served at the given rate for about the given time.
    const std::size_t chunk = 4096;
    const std::size_t size = static_cast<std::size_t>(rate_kib) * 1024 * static_cast<std::size_t>(seconds);
    const auto pause = std::chrono::microseconds(1'000'000LL * static_cast<long long>(chunk) / (rate_kib * 1024LL));
    test::LoopbackServer slow;
    slow.http().Get("/slow.mp3", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(size, "audio/mpeg", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(pause);
            // An MPEG frame header up front, since a body that is no audio is no song.
            static const std::string first = std::string("\xFF\xFB\x90\x00", 4) + std::string(chunk - 4, 'x');
            static const std::string bytes(chunk, 'x');
            return sink.write((offset == 0 ? first : bytes).data(), std::min(chunk, size - offset));
        });
    });
    slow.start();

    sample::SampleService service;
    if (!service.start()) return 1;
    QTemporaryDir save;
    double batch_share = 0;
    double idle_share = 0;
    {
        test::SampleWindow ui(service);
        ui.wait_until_active();
        load_song_list(ui.window(), ansi("mira"));
        service.set_canned_answer(std::string(sample::k_details_path),
                                  {200, "{\"status\":1,\"data\":{\"play_url\":\"" + slow.url("/slow.mp3") + "\"}}"});
        ui.controls().编辑框_保存目录->setText(save.path() + QLatin1Char('/'));
        ui.controls().超级列表框1->set_ticked(0, true);
        ui.controls().超级列表框1->set_ticked(1, true);

        // The click returns only after the last song ended: the batch waits for each song's end,
        // the last one's included, so the measure spans both transfers.
        const Cost batch = window_thread_cost([&] { QTest::mouseClick(ui.controls().按钮_下载, Qt::LeftButton); });
        const Cost idle = window_thread_cost([&] {
            QEventLoop loop;
            QTimer::singleShot(static_cast<int>(batch.wall_ms), &loop, &QEventLoop::quit);
            loop.exec();
        });
        batch_share = batch.share();
        idle_share = idle.share();
        std::printf("songs: 2 x %zu KiB at %d KiB/s\n", size / 1024, rate_kib);
        std::printf("window thread over the batch: %.1f ms processor time over %.0f ms = %.2f %% of one core "
                    "(goal < 2 %%)\n", batch.cpu_ms, batch.wall_ms, batch_share);
        std::printf("the same window idle for as long: %.1f ms over %.0f ms = %.2f %%\n", idle.cpu_ms, idle.wall_ms,
                    idle_share);
        for (int row = 0; row < 2; ++row) {
            std::printf("row %d: %s | %s\n", row,
                        ansi_to_utf8(ui.controls().超级列表框1->cell_text(row, k_column_state)).c_str(),
                        ansi_to_utf8(ui.controls().超级列表框1->cell_text(row, k_column_progress)).c_str());
        }
    }
    return batch_share < 2.0 ? 0 : 2;
}
