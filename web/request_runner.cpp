/*
 * Tracks the installed request runner, the program-ending flag and, per thread, a chain of open
 * request groups. Each RequestGroup makes itself the innermost on construction and restores the
 * outer one on destruction, so groups must close in reverse order of opening on their thread.
 * run_request consults the innermost group, lists its abort there while it runs, and hides all
 * groups meanwhile, so work the window does during the wait joins no group.
 */
#include "web/request_runner.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace melkora {

namespace {

RequestRunner& installed_runner() {
    static RequestRunner runner;
    return runner;
}

std::atomic<bool> ending{false};

// Per thread, so a group opened on one thread never catches another thread's requests.
thread_local RequestGroup* innermost_group = nullptr;

// Keeps an abort known to the request's group while the request runs.
class WaitingRequest {
public:
    WaitingRequest(std::vector<const AbortPart*>* waiting, const AbortPart& abort) : waiting_(waiting), abort_(&abort) {
        if (waiting_ != nullptr) waiting_->push_back(abort_);
    }
    ~WaitingRequest() {
        // The constructor pushed this pointer, so find always finds it here.
        if (waiting_ != nullptr) waiting_->erase(std::find(waiting_->begin(), waiting_->end(), abort_));
    }
    WaitingRequest(const WaitingRequest&) = delete;
    WaitingRequest& operator=(const WaitingRequest&) = delete;

private:
    std::vector<const AbortPart*>* waiting_;
    const AbortPart* abort_;
};

}  // namespace

RequestGroup::RequestGroup() : outer_(innermost_group) { innermost_group = this; }

RequestGroup::~RequestGroup() { innermost_group = outer_; }

void RequestGroup::stop() {
    stopped_ = true;
    // An abort only asks its request to return soon; none of them runs anything of the window's.
    const std::vector<const AbortPart*> waiting = waiting_;
    for (const AbortPart* abort : waiting) (*abort)();
}

OutsideRequestGroups::OutsideRequestGroups() : hidden_(innermost_group) { innermost_group = nullptr; }

OutsideRequestGroups::~OutsideRequestGroups() { innermost_group = hidden_; }

void set_request_runner(RequestRunner runner) { installed_runner() = std::move(runner); }

bool request_runner_installed() { return static_cast<bool>(installed_runner()); }

bool run_request(const BlockingPart& blocking_part, const AbortPart& abort) {
    RequestGroup* group = innermost_group;
    if (group != nullptr && group->stopped()) return false;
    const WaitingRequest waiting(group != nullptr ? &group->waiting_ : nullptr, abort);
    const OutsideRequestGroups meanwhile;
    if (const RequestRunner& runner = installed_runner()) return runner(blocking_part, abort);
    blocking_part();
    return true;
}

void set_program_ending(bool is_ending) { ending.store(is_ending); }

bool program_ending() { return ending.load(); }

}  // namespace melkora
