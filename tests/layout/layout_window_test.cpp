// Free layout in the real window, with real mouse events: dragging a play-page control in
// free-layout mode, the file that keeps the places and the window size, and a new window that
// reads it back. The file's replacements are counted as the kernel reports them.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <memory>

#include "layout/ini_file.h"
#include "layout/layout_rules.h"
#include "player/loop_mode_button.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "shell/message_box.h"
#include "shell/qt_text.h"
#include "shell/window_created.h"

using namespace melkora;

namespace {

// The file where this program keeps it: beside the test program, which may write there.
QString layout_file() { return QString::fromStdString(layout_file_path()); }

Text place_entry(const char* control) {
    return read_ini_value(layout_file_path(), ansi(k_layout_place_section), ansi(control), "");
}

Text size_entry() {
    return read_ini_value(layout_file_path(), ansi(k_layout_size_section), ansi(k_layout_size_key), "");
}

// Presses on the control, moves in steps as a hand does, and lets go. The control moves under
// the pointer, so each step is aimed at a place on the screen, not on the control.
void drag(QWidget& control, QPoint from, QPoint by) {
    const QPoint pressed_at = control.mapToGlobal(from);
    QTest::mousePress(&control, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 4; ++step) QTest::mouseMove(&control, control.mapFromGlobal(pressed_at + by * step / 4));
    QTest::mouseRelease(&control, Qt::LeftButton, {}, control.mapFromGlobal(pressed_at + by));
}

// Counts the replacements of a file by the hidden files they begin with: each write of the layout
// file makes one of its own beside it, under a name no other write uses. (Renames onto the same
// name are no good to count: the kernel may fold those events together.)
class ReplacementCounter {
public:
    explicit ReplacementCounter(const QString& file)
        : prefix_("." + QFileInfo(file).fileName().toUtf8() + "."), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, QFileInfo(file).absolutePath().toUtf8().constData(), IN_CREATE);
    }
    ~ReplacementCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReplacementCounter(const ReplacementCounter&) = delete;
    ReplacementCounter& operator=(const ReplacementCounter&) = delete;

    bool watching() const { return fd_ >= 0; }

    int count() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) return count_;
            for (ssize_t at = 0; at < got;) {
                inotify_event event{};
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + sizeof event;
                if (event.len > 0 && QByteArray(name).startsWith(prefix_)) ++count_;
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }

private:
    QByteArray prefix_;
    int fd_;
    int count_ = 0;
};

}  // namespace

class LayoutWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dragged_control_and_size_survive_a_restart();
    void press_with_the_mode_off_moves_and_writes_nothing();
    void dragged_slider_keeps_its_position();
    void moving_and_resizing_rewrite_the_file_with_the_same_places();
    void a_long_move_is_saved_a_few_times_a_second_and_its_end_soon();
    void a_save_still_waiting_is_written_when_the_window_closes();
    void mode_switches_the_background();

private:
    std::unique_ptr<MainWindow> open_window(ProgramState& state);
    Controls& controls() { return window_->controls(); }
    void switch_mode_on() { QTest::mouseClick(controls().选择框2, Qt::LeftButton); }
    // Moves and resizes the window in turn, `steps` times, one step every 10 ms as a hand drags
    // it; the last step is a resize. `took_ms` receives how long it took.
    void move_and_resize(int steps, qint64& took_ms);

    std::unique_ptr<ProgramState> state_;
    std::unique_ptr<MainWindow> window_;
};

std::unique_ptr<MainWindow> LayoutWindowTest::open_window(ProgramState& state) {
    auto window = std::make_unique<MainWindow>(state);
    window->show_centred();
    // A stray copy of this test's name elsewhere would prompt; run on if it does.
    ScopedMessageBoxAnswerer answers([](const MessageBoxCall&) { return MessageAnswer::yes; });
    main_window_created(*window);
    return window;
}

void LayoutWindowTest::init() {
    QFile::remove(layout_file());
    state_ = std::make_unique<ProgramState>();
    window_ = open_window(*state_);
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void LayoutWindowTest::cleanup() {
    window_.reset();
    QFile::remove(layout_file());
}

void LayoutWindowTest::dragged_control_and_size_survive_a_restart() {
    switch_mode_on();
    QVERIFY(state_->free_layout_mode);
    QVERIFY(!QFile::exists(layout_file()));  // switching the mode saves nothing
    QPushButton& stop = *controls().按钮_停止;
    QSignalSpy clicked(&stop, &QPushButton::clicked);
    const QPoint start = stop.pos();
    drag(stop, {10, 10}, {-60, -30});
    QCOMPARE(stop.pos(), start + QPoint(-60, -30));
    QCOMPARE(clicked.count(), 0);
    // The loop-mode button is no control of the layout: it keeps its place beside the stop button.
    const QRect loop = controls().按钮_循环->geometry();
    QVERIFY2(loop.left() > stop.geometry().right() && loop.left() - stop.geometry().right() < 10 &&
                 loop.center().y() == stop.geometry().center().y(),
             qPrintable(QStringLiteral("%1,%2").arg(loop.x()).arg(loop.y())));

    const QPoint moved = stop.pos();
    QTRY_COMPARE(place_entry("按钮_停止"), layout_value(moved.x(), moved.y()));
    QCOMPARE(place_entry("图片框_image"), layout_value(615, 24));
    QCOMPARE(place_entry("标签_时间"), layout_value(551, 616));
    for (std::string_view name : k_layout_controls) QVERIFY(!read_ini_value(layout_file_path(), ansi(k_layout_place_section), ansi(name), "").empty());
    const QSize size = window_->outer_size();
    QCOMPARE(size_entry(), layout_value(size.width(), size.height()));

    window_.reset();
    ProgramState next_state;
    auto next = open_window(next_state);
    QCOMPARE(next->controls().按钮_停止->pos(), moved);
    QCOMPARE(next->controls().按钮_循环->pos(), loop.topLeft());
    QCOMPARE(next->controls().图片框_image->pos(), QPoint(615, 24));
    QCOMPARE(next->outer_size(), size + QSize(0, 10));
    QVERIFY(!next_state.free_layout_mode);  // the mode is off at every start
}

void LayoutWindowTest::press_with_the_mode_off_moves_and_writes_nothing() {
    QPushButton& stop = *controls().按钮_停止;
    QSignalSpy clicked(&stop, &QPushButton::clicked);
    const QPoint start = stop.pos();
    QTest::mousePress(&stop, Qt::LeftButton, {}, {10, 10});
    QTest::mouseMove(&stop, {30, 20});
    QTest::mouseRelease(&stop, Qt::LeftButton, {}, {30, 20});
    QCOMPARE(stop.pos(), start);
    QCOMPARE(clicked.count(), 1);  // the button behaves as usual
    QVERIFY(!QFile::exists(layout_file()));
}

void LayoutWindowTest::dragged_slider_keeps_its_position() {
    switch_mode_on();
    Slider& progress = *controls().滑块条_进度;
    const int position = progress.value();
    const QPoint start = progress.pos();
    drag(progress, {200, 10}, {-100, -50});
    QCOMPARE(progress.value(), position);
    QCOMPARE(progress.pos(), start + QPoint(-100, -50));
    QTRY_COMPARE(place_entry("滑块条_进度"), layout_value(progress.x(), progress.y()));
}

void LayoutWindowTest::moving_and_resizing_rewrite_the_file_with_the_same_places() {
    switch_mode_on();
    window_->move(window_->pos() + QPoint(30, 20));
    QTRY_VERIFY(QFile::exists(layout_file()));
    QCOMPARE(place_entry("按钮_停止"), layout_value(647, 560));
    QFile::remove(layout_file());
    window_->resize(window_->size() + QSize(40, 0));
    QTRY_VERIFY(QFile::exists(layout_file()));
    QCOMPARE(place_entry("按钮_停止"), layout_value(647, 560));
    const QSize size = window_->outer_size();
    QTRY_COMPARE(size_entry(), layout_value(size.width(), size.height()));
}

void LayoutWindowTest::move_and_resize(int steps, qint64& took_ms) {
    const QPoint start = window_->pos();
    const QSize size = window_->size();
    int step = 0;
    QTimer hand;
    hand.setInterval(10);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        ++step;
        if (step % 2 == 1) {
            window_->move(start + QPoint(step, step / 2));
        } else {
            window_->resize(size + QSize(step, step / 2));
        }
        if (step == steps) hand.stop();
    });
    QElapsedTimer took;
    took.start();
    hand.start();
    QTRY_VERIFY_WITH_TIMEOUT(!hand.isActive(), 60000);
    took_ms = took.elapsed();
}

void LayoutWindowTest::a_long_move_is_saved_a_few_times_a_second_and_its_end_soon() {
    switch_mode_on();
    ReplacementCounter replacements(layout_file());
    QVERIFY(replacements.watching());
    qint64 moving_ms = 0;
    move_and_resize(100, moving_ms);
    if (QTest::currentTestFailed()) return;
    const QSize size = window_->outer_size();
    QTRY_COMPARE_WITH_TIMEOUT(size_entry(), layout_value(size.width(), size.height()), 500);
    QCOMPARE(place_entry("按钮_停止"), layout_value(647, 560));
    // Five a second while it moves, the one after it came to rest, and one of slack for a timer
    // that fired just as the moves began.
    const int allowed = int(moving_ms / 200) + 2;
    const int written = replacements.count();
    QVERIFY2(written >= 1 && written <= allowed,
             qPrintable(QStringLiteral("%1 writes in %2 ms of moves").arg(written).arg(moving_ms)));
}

void LayoutWindowTest::a_save_still_waiting_is_written_when_the_window_closes() {
    switch_mode_on();
    const QSize wanted = window_->size() + QSize(30, 20);
    window_->resize(wanted);
    QTRY_COMPARE(window_->size(), wanted);
    const QSize size = window_->outer_size();
    window_->close();
    window_.reset();
    QCOMPARE(size_entry(), layout_value(size.width(), size.height()));
    QCOMPARE(place_entry("按钮_停止"), layout_value(647, 560));
}

void LayoutWindowTest::mode_switches_the_background() {
    const QColor usual = window_->palette().color(QPalette::Window);
    switch_mode_on();
    QCOMPARE(window_->palette().color(QPalette::Window), QColor(Qt::white));
    QTest::mouseClick(controls().选择框2, Qt::LeftButton);
    QVERIFY(!state_->free_layout_mode);
    QCOMPARE(window_->palette().color(QPalette::Window), usual);
}

QTEST_MAIN(LayoutWindowTest)
#include "layout_window_test.moc"
