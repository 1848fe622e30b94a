// The window as a screen reader and a keyboard-only user meet it, against the sample service:
// the accessible names of the controls, the song list read as its cells under named headers,
// the list's keys (Enter plays, Space ticks, Ctrl+A ticks all), the bars' keys, and the Tab order.
#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <memory>

#include "catalogue/catalogue_handlers.h"
#include "catalogue/song_list_widget.h"
#include "player/media_player.h"
#include "sampleservice/sample_service.h"
#include "shell/controls.h"
#include "shell/handlers.h"
#include "shell/qt_text.h"
#include "tests/support/sample_window.h"

using namespace melkora;

namespace {

// A key with its modifiers, as one number that a data table can hold.
int key(Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // QTest data columns cannot hold a QKeyCombination directly, so the key and its modifiers are
    // packed into one int with toCombined, and press unpacks them with fromCombined.
    return QKeyCombination(modifiers, code).toCombined();
}

void press(QWidget* target, int combined) {
    const QKeyCombination combination = QKeyCombination::fromCombined(combined);
    // One keyClick sends both the press and the release, carrying the modifiers unpacked from the
    // number, so Ctrl+A and keypad Enter arrive as the real keys would.
    QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
}

QString accessible_name(QObject* control) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    // When Qt has no accessible interface, the function returns "(none)" rather than an empty
    // string, so a failed comparison shows that case apart from a control with an empty name.
    return face == nullptr ? QStringLiteral("(none)") : face->text(QAccessible::Name);
}

// Roles a user operates or reads as one thing: a screen reader names them or says only the role.
bool needs_a_name(QAccessible::Role role) {
    // Any role not listed returns false, so containers, panes and cells are walked through but
    // never required to carry a name.
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::EditableText:
        case QAccessible::Slider:
        case QAccessible::List:
        case QAccessible::Tree:
        case QAccessible::Table:
        case QAccessible::Link:
        case QAccessible::Graphic:
        case QAccessible::ColumnHeader: return true;
        default: return false;
    }
}

// Every unnamed object that needs a name, by role and object name, under the interface given.
void collect_unnamed(QAccessibleInterface* face, QStringList& unnamed) {
    // child(i) may yield null, so the null check sits here rather than at each call site.
    if (face == nullptr) return;
    // The name is trimmed, so a name of only spaces counts as missing; each entry carries the role
    // as a number and the object name, which is empty when the interface has no QObject.
    if (needs_a_name(face->role()) && face->text(QAccessible::Name).trimmed().isEmpty()) {
        unnamed << QStringLiteral("role %1 %2").arg(int(face->role())).arg(face->object() ? face->object()->objectName()
                                                                                         : QString());
    }
    // The rows' cells are left out: a download not yet started leaves two of them empty.
    if (face->role() == QAccessible::Tree) {
        // A tree's children are walked without the Cell filter, so its column headers are checked
        // for names; a row cell still adds no entry itself, as Cell is not a role that needs one.
        for (int i = 0; i < face->childCount(); ++i) collect_unnamed(face->child(i), unnamed);
        return;
    }
    for (int i = 0; i < face->childCount(); ++i) {
        QAccessibleInterface* child = face->child(i);
        // In any other container, a Cell child is skipped together with everything beneath it.
        if (child != nullptr && child->role() != QAccessible::Cell) collect_unnamed(child, unnamed);
    }
}

// Takes the addresses the desktop would open, in place of the desktop.
class OpenedAddresses : public QObject {
    Q_OBJECT
public:
    explicit OpenedAddresses(const QString& scheme) : scheme_(scheme) {
        // The slot name is passed as a string, so it must match the open slot below and stay
        // declared as a slot; QDesktopServices::openUrl with this scheme then calls open instead
        // of the desktop.
        QDesktopServices::setUrlHandler(scheme_, this, "open");
    }
    // Unregistering in the destructor keeps the handler from outliving the object, which lives
    // only for one test.
    ~OpenedAddresses() override { QDesktopServices::unsetUrlHandler(scheme_); }
    // Addresses are kept in the order they were opened, so a test can compare the whole list.
    QList<QUrl> opened;

public slots:
    void open(const QUrl& address) { opened << address; }

private:
    QString scheme_;
};

}  // namespace

// Qt Test runs each private slot as a test, calls init before and cleanup after each, and feeds a
// test the rows of its matching _data slot.
class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    // Dropping the window after each test means every test starts from the fresh window that init
    // builds.
    void cleanup() { ui_.reset(); }

    void controls_have_names_in_the_window_language_data();
    void controls_have_names_in_the_window_language();
    void no_control_is_left_without_a_name();
    void song_list_reads_rows_as_cells_under_named_headers();
    void song_list_keys_play_and_tick_data();
    void song_list_keys_play_and_tick();
    void volume_keys_set_level_and_label_data();
    void volume_keys_set_level_and_label();
    void progress_keys_seek_the_song();
    void bars_tell_and_take_the_values_the_user_sees_data();
    void bars_tell_and_take_the_values_the_user_sees();
    void tab_visits_controls_in_reading_order_data();
    void tab_visits_controls_in_reading_order();
    void enter_on_a_link_reached_by_tab_opens_it();

private:
    Controls& controls() { return ui_->controls(); }
    SongListWidget& list() { return *controls().超级列表框1; }
    QString ticks();

    // The service is started once in initTestCase and shared by every test; only the window is
    // rebuilt each time.
    sample::SampleService service_;
    std::unique_ptr<test::SampleWindow> ui_;
};

// A failure here ends the whole run, since no test can work without the sample service.
void AccessibilityTest::initTestCase() { QVERIFY(service_.start()); }

void AccessibilityTest::init() {
    ui_ = std::make_unique<test::SampleWindow>(service_);
    // Keyboard and focus tests need the window to be active before any key is sent.
    QVERIFY(ui_->wait_until_active());
    apply_volume(ui_->window());
    load_song_list(ui_->window(), ansi("抖音"));
    // More than three rows are needed: tests use rows up to 3 (row 2 and the row after it, "1,2",
    // Down twice then Enter), and "all" must never equal a partial tick list.
    QVERIFY(list().row_count() > 3);
}

// "none", "all", or the ticked rows, comma-separated.
QString AccessibilityTest::ticks() {
    QStringList rows;
    for (int row = 0; row < list().row_count(); ++row) {
        if (list().is_ticked(row)) rows << QString::number(row);
    }
    if (rows.isEmpty()) return QStringLiteral("none");
    // All rows ticked gives "all" rather than the list. With ten rows and rows 1 and 2 ticked, the
    // result is "1,2".
    if (rows.size() == list().row_count()) return QStringLiteral("all");
    return rows.join(QLatin1Char(','));
}

void AccessibilityTest::controls_have_names_in_the_window_language_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("described");
    const auto row = [](const char* control, const char* name, bool described) {
        // The row title is the raw control string, while both the object name and the expected
        // name pass through ui_text.
        QTest::newRow(control) << ui_text(control) << ui_text(name) << described;
    };
    row("编辑框_输入", "搜索关键词", true);
    row("列表框_预热", "搜索建议", true);
    row("按钮_获取", "获取列表", false);
    row("编辑框_搜", "目录搜索", true);
    row("按钮_搜", "在列表中查找", true);
    row("超级列表框1", "歌曲列表", true);
    row("编辑框_保存目录", "保存目录", false);
    row("选择框1", "利用 回调接口下载", false);
    row("按钮_下载", "下载选中歌曲", true);
    row("选择框2", "播放页面 自由排版     勾选编辑保存", false);
    row("编辑框_歌词", "歌词", false);
    row("图片框_image", "封面", false);
    row("滑块条_进度", "播放进度", true);
    row("按钮_停止", "停止", false);
    row("按钮_循环", "循环模式", true);
    row("滑块条_音量", "音量", true);
    row("超级链接框1", "更多软件下载", true);
    row("超级链接框2", "给我建议", true);
}

void AccessibilityTest::controls_have_names_in_the_window_language() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(bool, described);
    // The control is found by object name; only whether a description exists is checked, not its
    // text.
    auto* widget = ui_->window().findChild<QWidget*>(control);
    QVERIFY(widget != nullptr);
    QCOMPARE(accessible_name(widget), name);
    // A null interface would already have failed the name comparison above, as accessible_name
    // then returns "(none)".
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QCOMPARE(!face->text(QAccessible::Description).isEmpty(), described);
}

// Whatever control joins the window later is caught here too, by its role.
void AccessibilityTest::no_control_is_left_without_a_name() {
    QStringList unnamed;
    collect_unnamed(QAccessible::queryAccessibleInterface(&ui_->window()), unnamed);
    // Comparing against an empty list makes a failure print every unnamed entry at once.
    QCOMPARE(unnamed, QStringList());
}

void AccessibilityTest::song_list_reads_rows_as_cells_under_named_headers() {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&list());
    QVERIFY(face != nullptr);
    QAccessibleTableInterface* table = face->tableInterface();
    QVERIFY(table != nullptr);
    // The accessible table must match the widget column for column and row for row.
    QCOMPARE(table->columnCount(), int(k_column_count));
    QCOMPARE(table->rowCount(), list().row_count());
    for (int column = 0; column < k_column_count; ++column) {
        QCOMPARE(table->columnDescription(column), list().headerItem()->text(column));
        QVERIFY(!table->columnDescription(column).isEmpty());
    }
    // Row 2 is used, and row 3 below; init guarantees both exist.
    const int row = 2;
    // Only these three columns are required to be non-empty; the others can stay empty until a
    // download starts.
    for (const int column : {k_column_index, k_column_name, k_column_hash}) {
        QAccessibleInterface* cell = table->cellAt(row, column);
        QVERIFY(cell != nullptr);
        QCOMPARE(cell->text(QAccessible::Name), to_qstring(list().cell_text(row, column)));
        QVERIFY(!cell->text(QAccessible::Name).isEmpty());
    }
    // The tick is heard on the row's first cell.
    list().set_ticked(row, true);
    QVERIFY(table->cellAt(row, k_column_index)->state().checked);
    // The row below stays unchecked, showing that the tick belongs to its own row alone.
    QVERIFY(!table->cellAt(row + 1, k_column_index)->state().checked);
}

void AccessibilityTest::song_list_keys_play_and_tick_data() {
    QTest::addColumn<int>("focus_column");  // the cell of the first row that holds the focus
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("ticked");
    QTest::addColumn<int>("played");        // -1: nothing plays
    const int space = key(Qt::Key_Space);
    const int select_all = key(Qt::Key_A, Qt::ControlModifier);
    const int down = key(Qt::Key_Down);
    QTest::newRow("space ticks the focused row") << 0 << QList{space} << QStringLiteral("0") << -1;
    QTest::newRow("space on the song name ticks its row") << 1 << QList{space} << QStringLiteral("0") << -1;
    QTest::newRow("second space unticks") << 1 << QList{space, space} << QStringLiteral("none") << -1;
    // Trace: the focus starts on row 0, Down moves to row 1, Space ticks it, Down moves to row 2,
    // and Space ticks it, giving "1,2".
    QTest::newRow("space ticks the row moved to") << 0 << QList{down, space, down, space} << QStringLiteral("1,2")
                                                  << -1;
    QTest::newRow("ctrl+a ticks every row") << 0 << QList{select_all} << QStringLiteral("all") << -1;
    QTest::newRow("second ctrl+a clears every row") << 0 << QList{select_all, select_all} << QStringLiteral("none")
                                                    << -1;
    // Space ticks row 0 and Down moves on; Ctrl+A then ticks every row rather than clearing them,
    // since not all were ticked yet.
    QTest::newRow("ctrl+a after ticks by hand ticks all") << 0 << QList{space, down, select_all}
                                                          << QStringLiteral("all") << -1;
    // The focus starts on the song-name cell of row 0; Down twice reaches row 2, and Return plays
    // it without ticking anything.
    QTest::newRow("enter plays the focused row") << 1 << QList{down, down, key(Qt::Key_Return)}
                                                 << QStringLiteral("none") << 2;
    QTest::newRow("keypad enter plays the focused row")
        << 0 << QList{down, key(Qt::Key_Enter, Qt::KeypadModifier)} << QStringLiteral("none") << 1;
    QTest::newRow("enter leaves the ticks") << 0 << QList{space, key(Qt::Key_Return)} << QStringLiteral("0") << 0;
}

// The focused row is the current one; a click on a cell puts it there, as a user's would.
void AccessibilityTest::song_list_keys_play_and_tick() {
    QFETCH(int, focus_column);
    QFETCH(QList<int>, keys);
    QFETCH(QString, ticked);
    QFETCH(int, played);
    list().setFocus();
    const QRect cell = list().visualRect(list().model()->index(0, focus_column));
    QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, cell.center());
    // This check confirms the click landed on the intended cell before any key is sent.
    QCOMPARE(list().currentIndex().column(), focus_column);
    // Offline mode before the keys shows that any switch to online afterwards comes from the keys.
    QVERIFY(!ui_->state.online_mode);
    for (const int pressed : keys) press(&list(), pressed);
    QCOMPARE(ticks(), ticked);
    QCOMPARE(ui_->state.playing_row, played);
    // Rows where nothing plays end once the ticks and playing row are checked.
    if (played < 0) return;
    // As after a double click: the row is the selection, and its song streams.
    QCOMPARE(list().current_selection(), played);
    QVERIFY(ui_->state.online_mode);
    QCOMPARE(controls().标签_name->text(), to_qstring(list().cell_text(played, k_column_name)));
    // QTRY_VERIFY polls until the position moves, which shows the song really streams.
    QTRY_VERIFY(controls().媒体播放->position() > 0);
}

void AccessibilityTest::volume_keys_set_level_and_label_data() {
    QTest::addColumn<int>("pressed");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("percent");
    // The bar starts at 60, and the level is 100 minus the position: Up moves it to 59 for 41 %,
    // and Page Up moves it five steps to 55 for 45 %.
    QTest::newRow("up is louder") << key(Qt::Key_Up) << 59 << 41;
    QTest::newRow("down is softer") << key(Qt::Key_Down) << 61 << 39;
    QTest::newRow("page up") << key(Qt::Key_PageUp) << 55 << 45;
    QTest::newRow("page down") << key(Qt::Key_PageDown) << 65 << 35;
}

void AccessibilityTest::volume_keys_set_level_and_label() {
    QFETCH(int, pressed);
    QFETCH(int, position);
    QFETCH(int, percent);
    Slider& bar = *controls().滑块条_音量;
    press(&bar, pressed);
    QCOMPARE(bar.value(), position);
    QCOMPARE(controls().标签_音量->text(),
             QString::number(percent) + QStringLiteral("%\r\n\r\n\r\n\r\n\r\n\r\n") + ui_text("音量"));
    // 41 % must give a player volume of 0.41; QCOMPARE compares floats fuzzily.
    QCOMPARE(controls().媒体播放->playback().volume(), float(percent) / 100.0f);
}

// Page Up nineteen times takes the 8-second song to 95 % at once; played through, it would
// take more than 6 seconds to get there.
void AccessibilityTest::progress_keys_seek_the_song() {
    list().set_current_selection(2);
    play_selected_song(ui_->window());
    QVERIFY(ui_->state.online_mode);
    // Integer division accepts any length from 8000 to 8999 ms.
    QCOMPARE(ui_->state.total_ms / 1000, 8);
    QTRY_VERIFY(controls().媒体播放->position() > 0);
    Slider& bar = *controls().滑块条_进度;
    bar.setFocus();
    for (int i = 0; i < 19; ++i) press(&bar, key(Qt::Key_PageUp));
    QVERIFY(bar.value() >= 95);
    // Nine tenths in integer arithmetic: for 8000 ms, the player must reach 7200 ms within 3
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(controls().媒体播放->position() >= ui_->state.total_ms * 9 / 10, 3000);
}

void AccessibilityTest::bars_tell_and_take_the_values_the_user_sees_data() {
    QTest::addColumn<QString>("bar");
    QTest::addColumn<int>("heard");     // at the start
    QTest::addColumn<int>("set");       // by the screen reader
    QTest::addColumn<int>("position");  // of the bar then
    // The volume bar reports 40 while its position is 60, and setting 70 moves it to 30; the
    // progress bar's value and position agree.
    QTest::newRow("volume tells the level, not the position") << ui_text("滑块条_音量") << 40 << 70 << 30;
    QTest::newRow("progress tells its position") << ui_text("滑块条_进度") << 0 << 50 << 50;
}

// A value set through the screen reader is a user's move: it seeks, or sets the volume and its
// label.
void AccessibilityTest::bars_tell_and_take_the_values_the_user_sees() {
    QFETCH(QString, bar);
    QFETCH(int, heard);
    QFETCH(int, set);
    QFETCH(int, position);
    auto* slider = ui_->window().findChild<Slider*>(bar);
    QVERIFY(slider != nullptr);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(slider);
    QAccessibleValueInterface* value = face->valueInterface();
    QVERIFY(value != nullptr);
    QCOMPARE(value->currentValue().toInt(), heard);
    QCOMPARE(face->text(QAccessible::Value), QString::number(heard));
    QCOMPARE(value->minimumValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 100);
    // The spy is created before the set, so exactly one user-move signal proves that a
    // screen-reader change counts as the user's.
    QSignalSpy moves(slider, &Slider::position_changed_by_user);
    value->setCurrentValue(set);
    QCOMPARE(slider->value(), position);
    QCOMPARE(moves.count(), 1);
    QCOMPARE(value->currentValue().toInt(), set);
    if (slider == controls().滑块条_音量) {
        // Only the start of the label is checked, as the rest was covered by the key test.
        QVERIFY(controls().标签_音量->text().startsWith(QString::number(set) + QLatin1Char('%')));
    }
}

void AccessibilityTest::tab_visits_controls_in_reading_order_data() {
    QTest::addColumn<bool>("suggestions_shown");
    QTest::addColumn<bool>("down_first");  // Down in the input box hands its keys to the hidden suggestions
    QTest::newRow("suggestions hidden") << false << false;
    QTest::newRow("suggestions hidden after down") << false << true;
    QTest::newRow("suggestions shown") << true << false;
}

// Forwards through every control and round to the start, then backwards the same way. A link
// arrived at shows its link marked, ready for Enter.
void AccessibilityTest::tab_visits_controls_in_reading_order() {
    QFETCH(bool, suggestions_shown);
    QFETCH(bool, down_first);
    Controls& c = controls();
    if (suggestions_shown) {
        // An item plus show makes 列表框_预热 visible, so it becomes a tab stop between 编辑框_输入 and
        // 按钮_获取.
        c.列表框_预热->addItem(QStringLiteral("x"));
        c.列表框_预热->show();
    }
    // The list starts and ends with 编辑框_输入, so the forward walk must wrap round; without
    // suggestions that is 16 entries and 15 Tabs.
    QStringList expected{ui_text("编辑框_输入")};
    if (suggestions_shown) expected << ui_text("列表框_预热");
    for (const char* name : {"按钮_获取", "编辑框_搜", "按钮_搜", "超级列表框1", "编辑框_保存目录", "选择框1", "按钮_下载",
                             "选择框2", "滑块条_进度", "按钮_停止", "按钮_循环", "滑块条_音量", "超级链接框1", "超级链接框2", "编辑框_输入"}) {
        expected << ui_text(name);
    }
    c.编辑框_输入->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), c.编辑框_输入);
    // The order must hold even after Down was pressed in the input box.
    if (down_first) QTest::keyClick(c.编辑框_输入, Qt::Key_Down);
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        // Each Tab goes to whichever widget holds the focus now, since the focus moves with each
        // press.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
        if (auto* link = qobject_cast<Hyperlink*>(QApplication::focusWidget())) QVERIFY(link->hasSelectedText());
    }
    QCOMPARE(visited, expected);
    // The backward walk starts where the forward one wrapped to, takes as many Shift+Backtab
    // presses, and reversed must equal the forward list.
    QStringList back{QApplication::focusWidget()->objectName()};
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        back << QApplication::focusWidget()->objectName();
        if (auto* link = qobject_cast<Hyperlink*>(QApplication::focusWidget())) QVERIFY(link->hasSelectedText());
    }
    std::reverse(back.begin(), back.end());
    QCOMPARE(back, expected);
}

void AccessibilityTest::enter_on_a_link_reached_by_tab_opens_it() {
    // While this object lives, a mailto address is recorded instead of being opened; its
    // destructor removes the handler when the test ends.
    OpenedAddresses mail(QStringLiteral("mailto"));
    Hyperlink& link = *controls().超级链接框2;
    // The focus is given with TabFocusReason and then moved by Tab, as a keyboard user would
    // arrive.
    controls().超级链接框1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &link);
    QTest::keyClick(&link, Qt::Key_Return);
    // Only mailto addresses are caught, so the test passes only if 超级链接框2's target uses that
    // scheme and is opened exactly once.
    QCOMPARE(mail.opened, QList<QUrl>{link.target()});
}

// QTEST_MAIN builds main around a QApplication, and the moc include is needed because Q_OBJECT
// classes are declared in this file.
QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
