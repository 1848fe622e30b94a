#pragma once
// Waiting on the window's thread: the window goes on handling its events, and the thread sleeps
// between them instead of spinning a core.
#include <QEventLoop>

#include <functional>

#include "web/request_runner.h"

namespace melkora {

void wait_handling_events(int milliseconds);

// Handles the window's events at least once, then goes on handling them until `done` holds,
// `milliseconds` have passed (no bound when negative) or the window closes. `done` is looked at
// again on the window's thread after each wake_event_waits(), not on a clock, so whatever makes it
// hold calls that afterwards. Returns whether `done` holds at the end.
bool wait_handling_events_until(const std::function<bool()>& done, int milliseconds = -1);

// Callable from any thread: the waits above look at their conditions again.
void wake_event_waits();

// While a request waits, the window repaints, its timers run and its close box is honoured; the
// keys and clicks made meanwhile are held and handled, in their order, once the request ended.
// Runs `loop` until it is quit or the program begins ending; false when the program is ending,
// whether it was when the call came or began during the wait.
bool wait_for_request(QEventLoop& loop);

// The request runner the window installs: the blocking part runs on a worker thread of its own,
// joined before the call returns, while this thread waits as above.
bool run_request_on_worker(const BlockingPart& blocking_part, const AbortPart& abort);

// The window closed: no request goes out from now on, and every wait above ends at once.
void end_request_waits();

}  // namespace melkora
