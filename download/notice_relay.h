#pragma once
// Carries changes from the download engine's worker thread to the window's thread and waits
// until they are applied. Once the window is going away the relay is abandoned: changes still
// queued are dropped and a worker waiting for one is released at once, so no notice ever waits
// on a window that is gone.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace melkora {

class NoticeRelay : public std::enable_shared_from_this<NoticeRelay> {
public:
    // Runs the change on the application's thread and returns once it ran (true) or the relay
    // was abandoned (false). Called from the application's thread itself, it runs it at once.
    bool run_on_window_thread(std::function<void()> change);
    // Called on the application's thread when the window closes.
    void abandon();
    bool abandoned() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable applied_;
    bool abandoned_ = false;
};

}  // namespace melkora
