#include "shell/event_waits.h"

#include <QEventLoop>
#include <QTimer>

namespace melkora {

void wait_handling_events(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace melkora
