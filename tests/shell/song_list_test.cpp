// The song list view: its columns, its operations, the tick-all header and the in-list search,
// driven through the real window with mouse clicks.
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "catalogue/song_list_widget.h"
#include "shell/main_window.h"
#include "shell/qt_text.h"

using namespace melkora;

namespace {

// A row to put in the list: its name goes into the name column through ansi, and its hash goes in
// as is.
struct Song {
    const char* name;
    const char* hash;
};

}  // namespace

// Lets QTest data columns hold a whole list of songs for the find cases.
Q_DECLARE_METATYPE(std::vector<Song>)

class SongListTest : public QObject {
    Q_OBJECT

private slots:
    // Builds a fresh state and window for every test function, and waits until the window is
    // exposed so that mouse clicks land on it.
    void init();
    // Only the window is dropped here; the state is kept until the next init replaces it.
    void cleanup() { window_.reset(); }

    void columns_have_titles_and_widths_data();
    void columns_have_titles_and_widths();
    void view_is_a_flat_unsorted_read_only_list();
    void rows_hold_code_page_texts_and_ticks();
    void out_of_range_rows_are_quietly_ignored();
    void selection_stays_visible_without_focus();
    void header_clicks_tick_and_untick_all_data();
    void header_clicks_tick_and_untick_all();
    void find_selects_first_matching_name_data();
    void find_selects_first_matching_name();
    void find_with_empty_box_fills_it_and_searches_nothing();
    void find_scrolls_the_match_into_view();
    void press_in_search_box_clears_it_data();
    void press_in_search_box_clears_it();

private:
    SongListWidget& list() { return *window_->controls().超级列表框1; }
    void fill(const std::vector<Song>& songs);
    void click_header(int column);
    void click_find();
    QString ticks();

    // The window is built on a reference to this state. The state is declared first, so it is
    // destroyed after the window, and init drops the old window before replacing the state.
    std::unique_ptr<ProgramState> state_;
    std::unique_ptr<MainWindow> window_;
};

void SongListTest::init() {
    window_.reset();
    state_ = std::make_unique<ProgramState>();
    window_ = std::make_unique<MainWindow>(*state_);
    window_->show_centred();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

// Rows are appended, so the index column gets each row's own number, starting at 0.
void SongListTest::fill(const std::vector<Song>& songs) {
    for (const Song& song : songs) {
        const int row = list().insert_row();
        list().set_cell_text(row, k_column_index, std::to_string(row));
        list().set_cell_text(row, k_column_name, ansi(song.name));
        list().set_cell_text(row, k_column_hash, song.hash);
    }
}

void SongListTest::click_header(int column) {
    QHeaderView& header = *list().header();
    // Clicks the middle of the section in viewport coordinates. With the widths tested below,
    // column 1 starts at 50 and is 180 wide, so the click lands at x 140.
    const QPoint inside(header.sectionViewportPosition(column) + header.sectionSize(column) / 2, header.height() / 2);
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, inside);
}

void SongListTest::click_find() { QTest::mouseClick(window_->controls().按钮_搜, Qt::LeftButton); }

// One letter per row: x ticked, . not ticked.
QString SongListTest::ticks() {
    // For three rows with only the middle one ticked, this gives ".x.".
    QString marks;
    for (int row = 0; row < list().row_count(); ++row) marks += QLatin1Char(list().is_ticked(row) ? 'x' : '.');
    return marks;
}

// Columns 3 and 4 have zero width, yet they are not hidden sections; the test checks both.
void SongListTest::columns_have_titles_and_widths_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("width");
    QTest::newRow("index") << 0 << ui_text("索引") << 50;
    QTest::newRow("name") << 1 << ui_text("歌名 [点击全选]") << 180;
    QTest::newRow("hash") << 2 << QStringLiteral("hash") << 80;
    QTest::newRow("album id, unseen") << 3 << QStringLiteral("album_id") << 0;
    QTest::newRow("details address, unseen") << 4 << QStringLiteral("URL") << 0;
    QTest::newRow("progress") << 5 << ui_text("已下载进度") << 120;
    QTest::newRow("state") << 6 << ui_text("下载状态") << 80;
}

void SongListTest::columns_have_titles_and_widths() {
    QFETCH(int, column);
    QFETCH(QString, title);
    QFETCH(int, width);
    // Every row of the table also checks that there are seven columns and that the headers are
    // left aligned.
    QCOMPARE(list().columnCount(), 7);
    QCOMPARE(list().headerItem()->text(column), title);
    QCOMPARE(list().columnWidth(column), width);
    QCOMPARE(list().header()->isSectionHidden(column), false);
    QCOMPARE(list().header()->defaultAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
}

// Sorting is off though the headers stay clickable, so clicking the hash header must leave b in
// the first row. Items can be ticked but not edited.
void SongListTest::view_is_a_flat_unsorted_read_only_list() {
    QVERIFY(!list().isSortingEnabled());
    QVERIFY(list().header()->sectionsClickable());
    QVERIFY(list().header()->isVisible());
    QCOMPARE(list().editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(list().selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list().selectionBehavior(), QAbstractItemView::SelectRows);
    fill({{"b", "2"}, {"a", "1"}});
    click_header(2);
    QCOMPARE(list().cell_text(0, k_column_name), Text("b"));
    QVERIFY(!(list().topLevelItem(0)->flags() & Qt::ItemIsEditable));
    QVERIFY(list().topLevelItem(0)->flags() & Qt::ItemIsUserCheckable);
}

void SongListTest::rows_hold_code_page_texts_and_ticks() {
    // insert_row returns the new row's index, counting from 0.
    QCOMPARE(list().insert_row(), 0);
    QCOMPARE(list().insert_row(), 1);
    QCOMPARE(list().row_count(), 2);
    QVERIFY(!list().is_ticked(1));
    list().set_cell_text(1, k_column_url, "http://127.0.0.1/a?x=1");
    list().set_cell_text(1, k_column_state, ansi("下载完成"));
    QCOMPARE(list().cell_text(1, k_column_url), Text("http://127.0.0.1/a?x=1"));
    // cell_text gives back the stored code-page text, while the item itself shows it converted as
    // ui_text would.
    QCOMPARE(list().cell_text(1, k_column_state), ansi("下载完成"));
    QCOMPARE(list().topLevelItem(1)->text(k_column_state), ui_text("下载完成"));
    list().set_ticked(1, true);
    QCOMPARE(ticks(), QStringLiteral(".x"));
    list().set_current_selection(1);
    QCOMPARE(list().current_selection(), 1);
    // -1 clears the selection.
    list().set_current_selection(-1);
    QCOMPARE(list().current_selection(), -1);
    // Deleting every row also leaves no row selected.
    list().delete_all_rows();
    QCOMPARE(list().row_count(), 0);
    QCOMPARE(list().current_selection(), -1);
}

// Rows past the end, negative rows and columns past the seventh do nothing when written, and read
// back as empty text or unticked.
void SongListTest::out_of_range_rows_are_quietly_ignored() {
    fill({{"only", "1"}});
    list().set_cell_text(5, k_column_name, "x");
    list().set_cell_text(0, 9, "x");
    list().set_ticked(-1, true);
    list().ensure_visible(7);
    QCOMPARE(list().cell_text(-1, 1), Text());
    QCOMPARE(list().cell_text(0, 7), Text());
    QVERIFY(!list().is_ticked(3));
    QCOMPARE(list().row_count(), 1);
    QCOMPARE(ticks(), QStringLiteral("."));
}

// The inactive colours equal the active ones, so the selected row still stands out after focus
// moves to another control.
void SongListTest::selection_stays_visible_without_focus() {
    const QPalette& colours = list().palette();
    QCOMPARE(colours.color(QPalette::Inactive, QPalette::Highlight), colours.color(QPalette::Active, QPalette::Highlight));
    QCOMPARE(colours.color(QPalette::Inactive, QPalette::HighlightedText),
             colours.color(QPalette::Active, QPalette::HighlightedText));
}

// tick_all_state is the value kept in ProgramState after the steps: 1 after a click that ticked
// every row, 0 after one that unticked them.
void SongListTest::header_clicks_tick_and_untick_all_data() {
    QTest::addColumn<QString>("steps");  // digits click that column's header; u unticks every row by hand
    QTest::addColumn<QString>("ticks");
    QTest::addColumn<int>("tick_all_state");
    QTest::newRow("first click ticks all") << QStringLiteral("1") << QStringLiteral("xxx") << 1;
    QTest::newRow("second click unticks all") << QStringLiteral("11") << QStringLiteral("...") << 0;
    QTest::newRow("other headers change nothing") << QStringLiteral("0256") << QStringLiteral("...") << 0;
    // Unticking by hand leaves tick_all_state at 1. The next click follows that state, not the
    // rows, so it unticks again and sets 0.
    QTest::newRow("untick by hand, second click still unticks") << QStringLiteral("1u1") << QStringLiteral("...") << 0;
    QTest::newRow("then the third click ticks") << QStringLiteral("1u11") << QStringLiteral("xxx") << 1;
}

void SongListTest::header_clicks_tick_and_untick_all() {
    QFETCH(QString, steps);
    QFETCH(QString, ticks);
    QFETCH(int, tick_all_state);
    fill({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    for (const QChar step : steps) {
        if (step == QLatin1Char('u')) {
            for (int row = 0; row < list().row_count(); ++row) list().set_ticked(row, false);
        } else {
            // digitValue turns the step character into the column number, so "2" clicks the hash
            // header.
            click_header(step.digitValue());
        }
    }
    // this-> is needed because the fetched ticks string hides the member function of the same
    // name.
    QCOMPARE(this->ticks(), ticks);
    QCOMPARE(state_->tick_all_state, tick_all_state);
}

// Only the name column is searched, ignoring case, and the first match from the top is selected;
// no match leaves -1.
void SongListTest::find_selects_first_matching_name_data() {
    QTest::addColumn<std::vector<Song>>("songs");
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("selected");
    QTest::newRow("case ignored") << std::vector<Song>{{"one", "1"}, {"xABCy", "2"}} << QStringLiteral("abc") << 1;
    QTest::newRow("hash column not searched") << std::vector<Song>{{"one", "abc"}} << QStringLiteral("abc") << -1;
    QTest::newRow("upper of two matches")
        << std::vector<Song>{{"z", "1"}, {"Love story", "2"}, {"y", "3"}, {"love me", "4"}} << QStringLiteral("LOVE")
        << 1;
    // The search text comes from ui_text because the box holds display text, while the rows were
    // filled with code-page text.
    QTest::newRow("chinese name") << std::vector<Song>{{"晴天", "1"}, {"七里香 - 周杰伦", "2"}} << ui_text("周杰伦")
                                  << 1;
    // 發 is B0 6C in the code page: its second byte is the letter l, which must not match L.
    QTest::newRow("second byte of a character is no letter") << std::vector<Song>{{"發行", "1"}} << QStringLiteral("L")
                                                            << -1;
    QTest::newRow("no match") << std::vector<Song>{{"a", "1"}, {"b", "2"}} << QStringLiteral("zzz") << -1;
    QTest::newRow("empty list") << std::vector<Song>{} << QStringLiteral("a") << -1;
}

void SongListTest::find_selects_first_matching_name() {
    QFETCH(std::vector<Song>, songs);
    QFETCH(QString, search);
    QFETCH(int, selected);
    fill(songs);
    window_->controls().编辑框_搜->setText(search);
    // Finding twice gives the same row, so each search starts again from the top rather than after
    // the last match. The box keeps its text both times.
    for (int click = 0; click < 2; ++click) {
        click_find();
        QCOMPARE(list().current_selection(), selected);
        QCOMPARE(window_->controls().编辑框_搜->text(), search);
    }
    // A match moves focus to the list; QTRY waits because focus may arrive only through the event
    // loop.
    if (selected >= 0) QTRY_VERIFY(list().hasFocus());
}

// The first click with an empty box only puts the placeholder text in and selects nothing. The
// second click searches for that text and finds row 1, whose name contains it.
void SongListTest::find_with_empty_box_fills_it_and_searches_nothing() {
    fill({{"x", "1"}, {"我的搜你喜欢~合集", "2"}});
    QLineEdit& box = *window_->controls().编辑框_搜;
    box.clear();
    click_find();
    QCOMPARE(box.text(), ui_text("搜你喜欢~"));
    QCOMPARE(list().current_selection(), -1);
    click_find();  // now it searches for the placeholder itself
    QCOMPARE(list().current_selection(), 1);
}

void SongListTest::find_scrolls_the_match_into_view() {
    // 300 rows are more than the viewport shows, so row 250 starts out of view.
    for (int row = 0; row < 300; ++row) {
        list().insert_row();
        list().set_cell_text(row, k_column_name, row == 250 ? "target" : "song " + std::to_string(row));
    }
    window_->controls().编辑框_搜->setText(QStringLiteral("TARGET"));
    click_find();
    QCOMPARE(list().current_selection(), 250);
    // After the find, the row's rectangle must lie fully inside the viewport.
    const QRect row_area = list().visualItemRect(list().topLevelItem(250));
    QVERIFY(row_area.top() >= 0);
    QVERIFY(row_area.bottom() < list().viewport()->height());
}

void SongListTest::press_in_search_box_clears_it_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("left button clears") << Qt::LeftButton << true;
    QTest::newRow("right button keeps") << Qt::RightButton << false;
}

// The text is checked between press and release, so the clearing must happen on the press itself.
// The release afterwards keeps the mouse state paired.
void SongListTest::press_in_search_box_clears_it() {
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, cleared);
    QLineEdit& box = *window_->controls().编辑框_搜;
    box.setText(QStringLiteral("abc"));
    QTest::mousePress(&box, button);
    QCOMPARE(box.text().isEmpty(), cleared);
    QTest::mouseRelease(&box, button);
}

QTEST_MAIN(SongListTest)
#include "song_list_test.moc"
