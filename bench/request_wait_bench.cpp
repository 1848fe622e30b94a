// What the window pays for keeping itself alive during a request: a suggestion-sized page fetch
// on loopback through the window's request runner (worker thread, event loop) against the same
// fetch on the calling thread, and the processor time of the window's thread while a request
// waits for a stalled server. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/release/bench/request_wait_bench [fetches]
#include <QApplication>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "shell/event_waits.h"
#include "tests/support/loopback_server.h"
#include "web/page_request.h"
#include "web/request_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Microseconds per fetch, one sample per fetch.
std::vector<double> time_fetches(const std::string& url, int fetches) {
    std::vector<double> samples;
    for (int k = 0; k < fetches; ++k) {
        const auto start = Clock::now();
        const melkora::Text page = melkora::fetch_page(url);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (page.empty()) std::fprintf(stderr, "empty answer\n");
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    const int fetches = argc > 1 ? std::max(5, std::atoi(argv[1])) : 400;
    QApplication application(argc, argv);
    melkora::test::LoopbackServer server;
    const std::string hints(2048, 'h');
    std::atomic<bool> released = false;
    server.http().Get("/tip", [&hints](const httplib::Request&, httplib::Response& response) {
        response.set_content("{\"data\":[\"" + hints + "\"]}", "application/json");
    });
    server.http().Get("/stall", [&released](const httplib::Request&, httplib::Response& response) {
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        response.set_content("late", "text/plain");
    });
    server.start();

    time_fetches(server.url("/tip"), 20);  // warm-up
    std::vector<double> inline_medians;
    std::vector<double> runner_medians;
    for (int round = 0; round < 5; ++round) {
        melkora::set_request_runner({});
        inline_medians.push_back(median(time_fetches(server.url("/tip"), fetches / 5)));
        melkora::set_request_runner(melkora::run_request_on_worker);
        runner_medians.push_back(median(time_fetches(server.url("/tip"), fetches / 5)));
    }
    const double on_caller = median(inline_medians);
    const double through_runner = median(runner_medians);
    std::printf("fetch of a %zu-byte answer, median of %d: calling thread %.1f us, window's runner %.1f us, "
                "ratio %.2f, added %.1f us\n",
                hints.size() + 13, fetches, on_caller, through_runner, through_runner / on_caller,
                through_runner - on_caller);

    // A request that waits three seconds: the window's thread sleeps in its event loop meanwhile.
    std::thread release([&released] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        released = true;
    });
    const double cpu_before = thread_cpu_ms();
    const auto wall_before = Clock::now();
    melkora::fetch_page(server.url("/stall"));
    const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - wall_before).count();
    const double cpu_ms = thread_cpu_ms() - cpu_before;
    release.join();
    std::printf("window thread while a request waited %.0f ms: %.2f ms of processor time (%.3f %% of one core)\n",
                wall_ms, cpu_ms, 100.0 * cpu_ms / wall_ms);
    melkora::set_request_runner({});
    return 0;
}
