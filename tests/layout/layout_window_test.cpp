// Free layout in the real window, with real mouse events: dragging a play-page control in
// free-layout mode, the file that keeps the places and the window size, and a new window that
// reads it back.
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "layout/ini_file.h"
#include "layout/layout_rules.h"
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
    void mode_switches_the_background();

private:
    std::unique_ptr<MainWindow> open_window(ProgramState& state);
    Controls& controls() { return window_->controls(); }
    void switch_mode_on() { QTest::mouseClick(controls().选择框2, Qt::LeftButton); }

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

    const QPoint moved = stop.pos();
    QCOMPARE(place_entry("按钮_停止"), layout_value(moved.x(), moved.y()));
    QCOMPARE(place_entry("图片框_image"), layout_value(615, 24));
    QCOMPARE(place_entry("标签_时间"), layout_value(551, 616));
    for (std::string_view name : k_layout_controls) QVERIFY(!read_ini_value(layout_file_path(), ansi(k_layout_place_section), ansi(name), "").empty());
    const QSize size = window_->outer_size();
    QCOMPARE(size_entry(), layout_value(size.width(), size.height()));

    window_.reset();
    ProgramState next_state;
    auto next = open_window(next_state);
    QCOMPARE(next->controls().按钮_停止->pos(), moved);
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
    QCOMPARE(place_entry("滑块条_进度"), layout_value(progress.x(), progress.y()));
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
    QCOMPARE(size_entry(), layout_value(size.width(), size.height()));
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
