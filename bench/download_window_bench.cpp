// What the window's thread costs while a batch download of two slow, rate-limited songs runs, in
// the real window against the sample service on loopback. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bench/bench/download_window_bench [kilobytes_per_second] [seconds]
// Each song takes about the given seconds. Prints the processor time of the window's thread over
// the whole batch, from the click until the last song ended, beside the same window left idle for
// as long in the same run.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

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

}  // namespace

int main(int argc, char** argv) {
    const int rate_kib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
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
