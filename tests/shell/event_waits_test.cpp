// A wait for a condition on the window's thread: it handles the events at least once, ends on the
// wake that follows the condition, from another thread as from a handler, keeps to its bound when
// nothing wakes it, and ends when the window closes.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/event_waits.h"

using namespace melkora;

class EventWaitsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { set_program_ending(false); }

    void events_are_handled_though_the_condition_holds_at_once();
    void wake_after_the_condition_ends_the_wait_data();
    void wake_after_the_condition_ends_the_wait();
    void without_a_wake_the_bound_ends_the_wait();
    void closing_ends_a_wait_without_bound();
};

void EventWaitsTest::events_are_handled_though_the_condition_holds_at_once() {
    bool handled = false;
    QMetaObject::invokeMethod(this, [&handled] { handled = true; }, Qt::QueuedConnection);
    QVERIFY(wait_handling_events_until([] { return true; }, 60'000));
    QVERIFY(handled);
}

// A bound far beyond what a loaded machine could take shows that the wake ended the wait.
void EventWaitsTest::wake_after_the_condition_ends_the_wait_data() {
    QTest::addColumn<bool>("from_another_thread");
    QTest::newRow("from another thread") << true;
    QTest::newRow("from a handler of the window") << false;
}

void EventWaitsTest::wake_after_the_condition_ends_the_wait() {
    QFETCH(bool, from_another_thread);
    std::atomic<bool> done = false;
    const auto make_done = [&done] {
        done = true;
        wake_event_waits();
    };
    std::thread other;
    if (from_another_thread) {
        other = std::thread([&make_done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            make_done();
        });
    } else {
        QTimer::singleShot(20, this, make_done);
    }
    QElapsedTimer clock;
    clock.start();
    const bool held = wait_handling_events_until([&done] { return done.load(); }, 60'000);
    const qint64 waited = clock.elapsed();
    if (other.joinable()) other.join();
    QVERIFY(held);
    QVERIFY2(waited < 30'000, qPrintable(QString::number(waited)));
}

// A wake whose condition does not hold yet leaves the wait going until its bound.
void EventWaitsTest::without_a_wake_the_bound_ends_the_wait() {
    QTimer::singleShot(10, this, [] { wake_event_waits(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!wait_handling_events_until([] { return false; }, 200));
    const qint64 waited = clock.elapsed();
    QVERIFY2(waited >= 180, qPrintable(QString::number(waited)));
}

void EventWaitsTest::closing_ends_a_wait_without_bound() {
    QTimer::singleShot(20, this, [] { end_request_waits(); });
    QVERIFY(!wait_handling_events_until([] { return false; }));
    QVERIFY(program_ending());
}

QTEST_MAIN(EventWaitsTest)
#include "event_waits_test.moc"
