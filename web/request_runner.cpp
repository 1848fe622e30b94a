#include "web/request_runner.h"

#include <atomic>
#include <utility>

namespace melkora {

namespace {

RequestRunner& installed_runner() {
    static RequestRunner runner;
    return runner;
}

std::atomic<bool> ending{false};

}  // namespace

void set_request_runner(RequestRunner runner) { installed_runner() = std::move(runner); }

bool request_runner_installed() { return static_cast<bool>(installed_runner()); }

bool run_request(const BlockingPart& blocking_part, const AbortPart& abort) {
    if (const RequestRunner& runner = installed_runner()) return runner(blocking_part, abort);
    blocking_part();
    return true;
}

void set_program_ending(bool is_ending) { ending.store(is_ending); }

bool program_ending() { return ending.load(); }

}  // namespace melkora
