#include "download/notice_relay.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace melkora {

bool NoticeRelay::run_on_window_thread(std::function<void()> change) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || abandoned()) return false;
    if (QThread::currentThread() == application->thread()) {
        change();
        return true;
    }
    // The application object outlives the window and the engine, so the queued call always has a
    // receiver; whether the window is still there is decided on its own thread, where it dies.
    auto self = shared_from_this();
    auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        application,
        [self, done, change = std::move(change)] {
            if (!self->abandoned()) change();
            const std::lock_guard lock(self->mutex_);
            *done = true;
            self->applied_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    applied_.wait(lock, [&] { return *done || abandoned_; });
    return *done && !abandoned_;
}

void NoticeRelay::abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    applied_.notify_all();
}

bool NoticeRelay::abandoned() const {
    const std::lock_guard lock(mutex_);
    return abandoned_;
}

}  // namespace melkora
