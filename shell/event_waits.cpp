#include "shell/event_waits.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace melkora {

namespace {

bool is_user_input(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture: return true;
        default: return false;
    }
}

// Holds the user's input to the windows that were open when the outermost request began, and
// posts it back to them when that request ends. Input reaches a window before any control, so
// holding it there holds all of it; a window opened meanwhile, such as a message box, is not held.
// Qt's own way to exclude input from an event loop also holds the close box, which must work.
class InputHold : public QObject {
public:
    void begin() {
        if (depth_++ > 0) return;
        held_windows_.clear();
        for (QWindow* window : QGuiApplication::topLevelWindows()) held_windows_.emplace_back(window);
        QCoreApplication::instance()->installEventFilter(this);
    }

    void end() {
        if (--depth_ > 0) return;
        QCoreApplication::instance()->removeEventFilter(this);
        std::vector<HeldEvent> events = std::move(held_events_);
        held_events_.clear();
        for (HeldEvent& held : events) {
            if (held.window) QCoreApplication::postEvent(held.window, held.event.release());
        }
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!is_user_input(event->type()) || !receiver->isWindowType()) return false;
        auto* window = static_cast<QWindow*>(receiver);
        const bool held = std::any_of(held_windows_.begin(), held_windows_.end(),
                                      [window](const QPointer<QWindow>& known) { return known == window; });
        if (!held) return false;
        held_events_.push_back({window, std::unique_ptr<QEvent>(event->clone())});
        return true;
    }

private:
    struct HeldEvent {
        QPointer<QWindow> window;
        std::unique_ptr<QEvent> event;
    };
    int depth_ = 0;
    std::vector<QPointer<QWindow>> held_windows_;
    std::vector<HeldEvent> held_events_;
};

InputHold& input_hold() {
    static InputHold hold;
    return hold;
}

class InputHoldScope {
public:
    InputHoldScope() { input_hold().begin(); }
    ~InputHoldScope() { input_hold().end(); }
    InputHoldScope(const InputHoldScope&) = delete;
    InputHoldScope& operator=(const InputHoldScope&) = delete;
};

// The waits in progress, innermost last; the window's close ends them all.
std::vector<QEventLoop*>& waiting_loops() {
    static std::vector<QEventLoop*> loops;
    return loops;
}

// The waits for a condition in progress, looked at again by each wake.
struct ConditionWait {
    QEventLoop* loop;
    const std::function<bool()>* done;
};

std::vector<ConditionWait>& condition_waits() {
    static std::vector<ConditionWait> waits;
    return waits;
}

void forget_loop(QEventLoop* loop) {
    auto& loops = waiting_loops();
    loops.erase(std::remove(loops.begin(), loops.end(), loop), loops.end());
}

bool on_window_thread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

void wait_handling_events(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Unlike a request's wait, the user's input goes on as ever: the batch download waits here, and
// the window is meant to be used meanwhile.
bool wait_handling_events_until(const std::function<bool()>& done, int milliseconds) {
    QCoreApplication::processEvents();
    if (done() || program_ending() || milliseconds == 0) return done();
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (milliseconds > 0) bound.start(milliseconds);
    condition_waits().push_back({&loop, &done});
    waiting_loops().push_back(&loop);
    loop.exec();
    forget_loop(&loop);
    auto& waits = condition_waits();
    const auto of_this_loop = [&loop](const ConditionWait& wait) { return wait.loop == &loop; };
    waits.erase(std::remove_if(waits.begin(), waits.end(), of_this_loop), waits.end());
    return done();
}

void wake_event_waits() {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    // On the window's thread, where the waits live; a wait that ended meanwhile is no longer listed.
    QMetaObject::invokeMethod(
        application,
        [] {
            for (const ConditionWait& wait : condition_waits()) {
                if ((*wait.done)()) wait.loop->quit();
            }
        },
        Qt::QueuedConnection);
}

bool wait_for_request(QEventLoop& loop) {
    if (program_ending()) return false;
    const InputHoldScope hold;
    waiting_loops().push_back(&loop);
    loop.exec();
    forget_loop(&loop);
    return !program_ending();
}

bool run_request_on_worker(const BlockingPart& blocking_part, const AbortPart& abort) {
    if (!on_window_thread()) {
        blocking_part();
        return true;
    }
    if (program_ending()) return false;
    QEventLoop loop;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        blocking_part();
        finished.store(true);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The loop may also end because the application quits: a request cut off either way is aborted.
    wait_for_request(loop);
    const bool ran_to_end = finished.load();
    if (!ran_to_end) abort();
    worker.join();
    return ran_to_end;
}

void end_request_waits() {
    set_program_ending(true);
    for (QEventLoop* loop : waiting_loops()) loop->quit();
}

}  // namespace melkora
