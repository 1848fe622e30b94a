#pragma once
// The window side of the batch download. The control handlers themselves are declared with every
// other handler in shell/handlers.h.
#include <atomic>
#include <cstdint>
#include <memory>

#include "extract/text.h"

namespace melkora {

class MainWindow;
class NoticeRelay;
struct ProgramState;

// What a notice may reach from the engine's thread. The program-wide state outlives the engine;
// the window is touched only through the relay, on the window's own thread, while it lives.
struct NoticeTarget {
    ProgramState& state;
    std::shared_ptr<NoticeRelay> relay;
    MainWindow& window;
    // Given when the batch will ask for a fresh address should this one be refused: such a failure
    // then sets it instead of marking the row, which is not done with yet.
    std::shared_ptr<std::atomic<bool>> address_refused = nullptr;
};

// Hands one song to the download engine; its notices then write to row current_row. Returns once
// the engine has taken the task up, or after 100 ms. With `address_refused`, see NoticeTarget.
void add_download_task(MainWindow& window, const Text& address, const Text& path, int row,
                       std::shared_ptr<std::atomic<bool>> address_refused = nullptr);

// The engine's notices, on the engine's worker thread: each change of the song list is carried
// out on the window's thread, and waited for. Returns 1 for a failure and for an existing target
// (keep it), 0 otherwise. While the engine waits to ask again the row reads "重试 n/2".
int handle_download_notice(const NoticeTarget& target, int kind, std::int64_t value);

// Gives one row to the carried downloader program instead of the engine.
void hand_off_to_external_downloader(MainWindow& window, int row, const Text& details_address);

}  // namespace melkora
