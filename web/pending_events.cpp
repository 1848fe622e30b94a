#include "web/pending_events.h"

#include <utility>

#include "web/request_runner.h"

namespace melkora {

namespace {
std::function<void()>& pending_events_hook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void set_pending_events_hook(std::function<void()> hook) { pending_events_hook() = std::move(hook); }

// A handler run from here is no part of the fetch that lets it run.
void process_pending_events() {
    if (auto& hook = pending_events_hook()) {
        const OutsideRequestGroups handlers;
        hook();
    }
}

}  // namespace melkora
