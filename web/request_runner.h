#pragma once
// A request blocks its caller until it ends. While the window is up it installs a runner that
// moves the blocking part onto a worker thread and keeps the window painting meanwhile; without
// one the part runs on the calling thread. The core knows no window toolkit: this is its seam.
#include <functional>
#include <vector>

namespace melkora {

using BlockingPart = std::function<void()>;
// Called from the waiting thread; makes the blocking part return soon, from its own thread.
using AbortPart = std::function<void()>;
// Returns true when the blocking part ran to its end, false when the program began ending
// meanwhile: the runner then called abort and waited for the blocking part to return.
using RequestRunner = std::function<bool(const BlockingPart&, const AbortPart&)>;

void set_request_runner(RequestRunner runner);
bool request_runner_installed();
// Also false, without running it, when the request's group was stopped before.
bool run_request(const BlockingPart& blocking_part, const AbortPart& abort);

// The requests one piece of work asks for while it is open, such as the two of a search. A newer
// piece of work that makes an older one pointless stops its group: a request of it still waiting
// is aborted at once, and later ones are not sent; each returns as failed, and the older work
// unwinds without waiting for an answer that nobody needs. Groups nest on their thread; a request
// belongs to the innermost one open there. What the window handles while a request waits, or at a
// fetch's pending-events points, starts out in no group, so that it is not stopped with this one.
class RequestGroup {
public:
    RequestGroup();
    ~RequestGroup();
    RequestGroup(const RequestGroup&) = delete;
    RequestGroup& operator=(const RequestGroup&) = delete;

    // From the thread the group was opened on.
    void stop();
    bool stopped() const { return stopped_; }

private:
    friend bool run_request(const BlockingPart&, const AbortPart&);
    friend class OutsideRequestGroups;
    RequestGroup* outer_;
    bool stopped_ = false;
    std::vector<const AbortPart*> waiting_;
};

// While it lives, requests on this thread belong to no group, whichever groups are open.
class OutsideRequestGroups {
public:
    OutsideRequestGroups();
    ~OutsideRequestGroups();
    OutsideRequestGroups(const OutsideRequestGroups&) = delete;
    OutsideRequestGroups& operator=(const OutsideRequestGroups&) = delete;

private:
    RequestGroup* hidden_;
};

// Once the window has closed, no request goes out any more and nothing asks the user anything:
// the handler that was waiting unwinds quietly and the program ends.
void set_program_ending(bool ending);
bool program_ending();

}  // namespace melkora
