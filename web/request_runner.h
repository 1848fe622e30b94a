#pragma once
// A request blocks its caller until it ends. While the window is up it installs a runner that
// moves the blocking part onto a worker thread and keeps the window painting meanwhile; without
// one the part runs on the calling thread. The core knows no window toolkit: this is its seam.
#include <functional>

namespace melkora {

using BlockingPart = std::function<void()>;
// Called from the waiting thread; makes the blocking part return soon, from its own thread.
using AbortPart = std::function<void()>;
// Returns true when the blocking part ran to its end, false when the program began ending
// meanwhile: the runner then called abort and waited for the blocking part to return.
using RequestRunner = std::function<bool(const BlockingPart&, const AbortPart&)>;

void set_request_runner(RequestRunner runner);
bool request_runner_installed();
bool run_request(const BlockingPart& blocking_part, const AbortPart& abort);

// Once the window has closed, no request goes out any more and nothing asks the user anything:
// the handler that was waiting unwinds quietly and the program ends.
void set_program_ending(bool ending);
bool program_ending();

}  // namespace melkora
