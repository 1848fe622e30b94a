// The catalogue in the real window, against the sample service on loopback: suggestions while
// typing, the keys between the input box and the suggestions, and loading the song list.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <stdlib.h>

#include <memory>
#include <vector>

#include "catalogue/catalogue_addresses.h"
#include "catalogue/song_details.h"
#include "catalogue/song_list_widget.h"
#include "sampleservice/sample_answers.h"
#include "sampleservice/sample_service.h"
#include "shell/controls.h"
#include "shell/main_window.h"
#include "shell/message_box.h"
#include "shell/qt_text.h"
#include "tests/support/sample_window.h"

using namespace melkora;

namespace {

// Reads the std::string as UTF-8, the form the sample catalogue's titles and file names are
// compared in.
QString utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Qt Test runs initTestCase once, then init and cleanup around each test function and each of its
// data rows. Every row therefore gets a fresh window against the one shared service.
class CatalogueWindowTest : public QObject {
    Q_OBJECT

private slots:
    // QVERIFY here aborts the whole run when the service fails to start.
    void initTestCase() { QVERIFY(service_.start()); }
    void init();
    void cleanup();

    void typing_shows_suggestions_data();
    void typing_shows_suggestions();
    void keys_move_between_input_and_suggestions_data();
    void keys_move_between_input_and_suggestions();
    void keys_reach_hidden_suggestions_data();
    void keys_reach_hidden_suggestions();
    void enter_and_button_load_the_keyword_songs_data();
    void enter_and_button_load_the_keyword_songs();
    void pasted_list_address_loads_its_songs();
    void failed_loads_keep_the_rows_data();
    void failed_loads_keep_the_rows();
    void accepting_a_suggestion_loads_its_songs_data();
    void accepting_a_suggestion_loads_its_songs();
    void row_details_give_play_cover_and_lyrics();

private:
    Controls& controls() { return ui_->controls(); }
    QStringList suggestion_texts();
    QWidget* focused() { return QApplication::focusWidget(); }
    void load_keyword(const QString& keyword);

    sample::SampleService service_;
    std::unique_ptr<test::SampleWindow> ui_;
};

void CatalogueWindowTest::init() {
    // A new window per row means loaded rows, suggestions and the armed Up key can't carry over
    // from an earlier row.
    ui_ = std::make_unique<test::SampleWindow>(service_);
    QVERIFY(ui_->wait_until_active());
}

// Destroys the window before the next init builds another one.
void CatalogueWindowTest::cleanup() { ui_.reset(); }

QStringList CatalogueWindowTest::suggestion_texts() {
    QStringList texts;
    // Reads the items in list order, whether the list is visible or hidden.
    for (int k = 0; k < controls().列表框_预热->count(); ++k) texts << controls().列表框_预热->item(k)->text();
    return texts;
}

// Loads through a button click. The checks after each call assume the load has finished by the
// time the click returns.
void CatalogueWindowTest::load_keyword(const QString& keyword) {
    controls().编辑框_输入->setText(keyword);
    QTest::mouseClick(controls().按钮_获取, Qt::LeftButton);
}

void CatalogueWindowTest::typing_shows_suggestions_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QStringList>("hints");
    QStringList mira;
    // The expected hints are the service's own catalogue search for mira, in its order.
    for (const auto* song : service_.catalogue().search("mira")) mira << utf8(song->title);
    QTest::newRow("hints for the text") << QStringLiteral("mira") << true << mira;
    QTest::newRow("no hint hides the box") << QStringLiteral("qqqzzz") << true << QStringList{};
    // The same text as the first row, but the hosts point at a closed port before the typing
    // starts.
    QTest::newRow("failed request hides the box") << QStringLiteral("mira") << false << QStringList{};
}

void CatalogueWindowTest::typing_shows_suggestions() {
    QFETCH(QString, typed);
    QFETCH(bool, reachable);
    QFETCH(QStringList, hints);
    // Shown first by an earlier answer, so that hiding is seen too.
    controls().编辑框_输入->setText(QStringLiteral("Mi"));
    QVERIFY(controls().列表框_预热->isVisible());
    // The switch comes after the box is shown, so that answer still came from the service and only
    // later requests fail.
    if (!reachable) test::point_hosts_at(test::closed_host_port());
    controls().编辑框_输入->clear();
    QTest::keyClicks(controls().编辑框_输入, typed);
    QCOMPARE(suggestion_texts(), hints);
    QCOMPARE(controls().列表框_预热->isVisible(), !hints.isEmpty());
    if (reachable) QCOMPARE(service_.requests(sample::k_tip_path).size(), std::size_t(2 + typed.size()));
}

void CatalogueWindowTest::keys_move_between_input_and_suggestions_data() {
    QTest::addColumn<QList<int>>("keys");  // the first goes to the input box, each next to the focus
    QTest::addColumn<bool>("click_elsewhere_after");
    QTest::addColumn<bool>("input_has_focus");
    QTest::addColumn<bool>("armed");
    QTest::newRow("down selects the first suggestion") << QList<int>{Qt::Key_Down} << false << false << false;
    QTest::newRow("up on the first item stays") << QList<int>{Qt::Key_Down, Qt::Key_Up} << false << false << false;
    // Up from the second item moves to the first and sets up_key_armed. Up on the first item,
    // unarmed, stays in the list.
    QTest::newRow("up on the second item arms") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << false << false
                                                << true;
    // With the flag armed, the second Up moves focus back to the input box with its text selected,
    // and clears the flag.
    QTest::newRow("down up up returns to the input")
        << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Up} << false << true << false;
    // Down after arming clears the flag and keeps the focus in the list.
    QTest::newRow("down disarms") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Down} << false
                                  << false << false;
    // After the three keys, a click elsewhere and a return into the list at row 3, the next Up
    // still goes straight to the input and clears the flag. So the armed state outlived the click.
    QTest::newRow("armed flag outlives a click elsewhere")
        << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << true << true << false;
}

void CatalogueWindowTest::keys_move_between_input_and_suggestions() {
    QFETCH(QList<int>, keys);
    QFETCH(bool, click_elsewhere_after);
    QFETCH(bool, input_has_focus);
    QFETCH(bool, armed);
    controls().编辑框_输入->setText(QStringLiteral("mira"));
    controls().编辑框_输入->setFocus();
    QTRY_COMPARE(focused(), controls().编辑框_输入);
    // Each key goes to whatever holds the focus at that moment, so the keys follow the focus from
    // the input box into the list.
    for (int key : keys) QTest::keyClick(focused(), Qt::Key(key));
    // After a single Down the first suggestion must be current.
    if (keys.size() == 1) QCOMPARE(controls().列表框_预热->currentRow(), 0);
    if (click_elsewhere_after) {
        // Somewhere else, then back into the list on a later item: the next Up returns at once.
        QTest::mouseClick(controls().编辑框_搜, Qt::LeftButton);
        controls().列表框_预热->setFocus();
        controls().列表框_预热->setCurrentRow(3);
        QTRY_COMPARE(focused(), controls().列表框_预热);
        QTest::keyClick(focused(), Qt::Key_Up);
    }
    // QTRY_COMPARE keeps running the event loop until this holds or times out, since a focus
    // change may land after the key returns.
    QTRY_COMPARE(focused() == controls().编辑框_输入, input_has_focus);
    QCOMPARE(ui_->state.up_key_armed, armed);
    if (input_has_focus) QCOMPARE(controls().编辑框_输入->selectedText(), QStringLiteral("mira"));
}

void CatalogueWindowTest::keys_reach_hidden_suggestions_data() {
    QTest::addColumn<QList<int>>("keys");  // after Down in the input box, with the suggestions hidden
    QTest::addColumn<bool>("click_input_first");
    QTest::addColumn<QString>("typed_after");
    QTest::addColumn<QString>("input_text");
    // Enter on the hidden list should put this first match for mira into the input box.
    const QString first = utf8(service_.catalogue().search("mira")[0]->title);
    QTest::newRow("enter takes the first suggestion") << QList<int>{Qt::Key_Return} << false << QString() << first;
    QTest::newRow("down up up returns to the input")
        << QList<int>{Qt::Key_Down, Qt::Key_Up, Qt::Key_Up} << false << QStringLiteral("qq") << QStringLiteral("qq");
    QTest::newRow("a click in the input box takes the keys back")
        << QList<int>{} << true << QStringLiteral("z") << QStringLiteral("miraz");
}

// Down moves the focus to the suggestions even while they are hidden: the keys that follow act
// on them, not on the input box.
void CatalogueWindowTest::keys_reach_hidden_suggestions() {
    QFETCH(QList<int>, keys);
    QFETCH(bool, click_input_first);
    QFETCH(QString, typed_after);
    QFETCH(QString, input_text);
    controls().编辑框_输入->setText(QStringLiteral("mira"));
    controls().编辑框_输入->setFocus();
    QTRY_COMPARE(focused(), controls().编辑框_输入);
    QTest::keyClick(controls().编辑框_输入, Qt::Key_Return);  // loads the typed text, hides the suggestions
    QVERIFY(!controls().列表框_预热->isVisible());
    // The hidden list still holds the earlier suggestions, so there is a first row to reach.
    QVERIFY(controls().列表框_预热->count() > 1);
    QTest::keyClick(focused(), Qt::Key_Down);
    QCOMPARE(controls().列表框_预热->currentRow(), 0);
    for (int key : keys) QTest::keyClick(focused(), Qt::Key(key));
    if (click_input_first) {
        QTest::mouseClick(controls().编辑框_输入, Qt::LeftButton);
        controls().编辑框_输入->end(false);
    }
    if (!typed_after.isEmpty()) QTest::keyClicks(focused(), typed_after);
    QCOMPARE(controls().编辑框_输入->text(), input_text);
    QVERIFY(!controls().列表框_预热->isVisible());
    // Only the Return row loads songs. The list's first file name must match the first search hit
    // for the text Enter put in.
    if (keys == QList<int>{Qt::Key_Return}) {
        QCOMPARE(controls().超级列表框1->topLevelItem(0)->text(1),
                 utf8(service_.catalogue().search(input_text.toStdString())[0]->file_name()));
    }
}

void CatalogueWindowTest::enter_and_button_load_the_keyword_songs_data() {
    QTest::addColumn<bool>("by_enter");
    QTest::newRow("enter in the input box") << true;
    QTest::newRow("get list button") << false;
}

void CatalogueWindowTest::enter_and_button_load_the_keyword_songs() {
    QFETCH(bool, by_enter);
    controls().编辑框_输入->clear();  // the box starts with the keyword; make its text change
    controls().编辑框_输入->setText(QStringLiteral("抖音"));
    // Setting the keyword brings up suggestions, which the load must then hide.
    QVERIFY(controls().列表框_预热->isVisible());
    if (by_enter)
        QTest::keyClick(controls().编辑框_输入, Qt::Key_Return);
    else
        QTest::mouseClick(controls().按钮_获取, Qt::LeftButton);
    QVERIFY(!controls().列表框_预热->isVisible());
    // The entries of boxes carry text, caption and buttons, as a message box call does. A
    // successful load must leave it empty.
    QVERIFY(ui_->boxes.empty());
    const auto& songs = service_.catalogue().songs();
    QTreeWidget& list = *controls().超级列表框1;
    // This keyword is expected to list every catalogue song, one row each, in catalogue order.
    QCOMPARE(list.topLevelItemCount(), int(songs.size()));
    // Samples the first row, a few middle ones and the last, rather than every row.
    for (std::size_t row : {std::size_t(0), std::size_t(4), std::size_t(6), std::size_t(7), songs.size() - 1}) {
        const auto& song = songs[row];
        QTreeWidgetItem* item = list.topLevelItem(int(row));
        // Column 0 holds the row's own index as text. Column 5 is expected to start empty.
        QCOMPARE(item->text(0), QString::number(row));
        QCOMPARE(item->text(1), utf8(song.file_name()));
        QCOMPARE(item->text(2), utf8(song.hash));
        QCOMPARE(item->text(3), utf8(song.album_id));
        // Column 4 holds the details address built from the hash and album id, the one
        // row_details_give_play_cover_and_lyrics reads back.
        QCOMPARE(item->text(4), to_qstring(details_address(song.hash, song.album_id)));
        QCOMPARE(item->text(5), QString());
    }
    // Rows 6 and 7 hold non-Latin text and an emoji, which must reach the cell unchanged.
    QCOMPARE(list.topLevelItem(6)->text(1), QStringLiteral("아이유별 - 사랑해요 밤하늘"));
    QCOMPARE(list.topLevelItem(7)->text(1), QStringLiteral("晴天乐队 - 晴天 🌞 心情"));
}

void CatalogueWindowTest::pasted_list_address_loads_its_songs() {
    // A list page address as input brings up no suggestions. Enter loads that page's 30 songs, and
    // row 4 must match catalogue song 4.
    controls().编辑框_输入->setText(utf8(service_.playlist_address(1)));
    QVERIFY(!controls().列表框_预热->isVisible());
    QTest::keyClick(controls().编辑框_输入, Qt::Key_Return);
    QCOMPARE(controls().超级列表框1->topLevelItemCount(), 30);
    QCOMPARE(controls().超级列表框1->topLevelItem(4)->text(1), utf8(service_.catalogue().songs()[4].file_name()));
    QVERIFY(ui_->boxes.empty());
}

void CatalogueWindowTest::failed_loads_keep_the_rows_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("says_parse_error");
    // There are three failures. A search with no match is expected to raise one box. A list page
    // at a closed port or a page the service doesn't serve should raise none.
    QTest::newRow("search without match") << QStringLiteral("没有这首歌zz") << true;
    QTest::newRow("unreachable list page") << utf8("http://" + test::closed_host_port() + "/songlist/1.html") << false;
    QTest::newRow("list page not found") << utf8(service_.origin() + "/songlist/77.html") << false;
}

void CatalogueWindowTest::failed_loads_keep_the_rows() {
    QFETCH(QString, source);
    QFETCH(bool, says_parse_error);
    // The mira search fills 5 rows first, and each failed load must leave them as they were.
    load_keyword(QStringLiteral("mira"));
    QCOMPARE(controls().超级列表框1->topLevelItemCount(), 5);
    load_keyword(source);
    QCOMPARE(controls().超级列表框1->topLevelItemCount(), 5);
    QCOMPARE(controls().超级列表框1->topLevelItem(0)->text(1), utf8(service_.catalogue().search("mira")[0]->file_name()));
    QCOMPARE(ui_->boxes.size(), std::size_t(says_parse_error ? 1 : 0));
    if (!says_parse_error) return;
    // The one box must carry this text, the same caption as the default in message_box, and only
    // an Ok button.
    QCOMPARE(to_qstring(ui_->boxes[0].text), QStringLiteral("数据解析出错"));
    QCOMPARE(to_qstring(ui_->boxes[0].caption), QStringLiteral("信息："));
    QCOMPARE(ui_->boxes[0].buttons, MessageButtons::ok);
}

void CatalogueWindowTest::accepting_a_suggestion_loads_its_songs_data() {
    QTest::addColumn<int>("row");  // -1: none selected
    QTest::addColumn<bool>("by_click");
    QTest::newRow("enter on the third hint") << 2 << false;
    QTest::newRow("click on the second hint") << 1 << true;
    QTest::newRow("enter with nothing selected") << -1 << false;
}

void CatalogueWindowTest::accepting_a_suggestion_loads_its_songs() {
    QFETCH(int, row);
    QFETCH(bool, by_click);
    controls().编辑框_输入->setText(QStringLiteral("mira"));
    QListWidget& box = *controls().列表框_预热;
    QVERIFY(box.count() > 2);
    // With row -1 the expected input text is empty. Its search finds nothing, so one box is
    // expected.
    const QString chosen = row >= 0 ? box.item(row)->text() : QString();
    box.setFocus();
    // setCurrentRow(-1) leaves no current item.
    box.setCurrentRow(row);
    if (by_click)
        QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, box.visualItemRect(box.item(row)).center());
    else
        QTest::keyClick(&box, Qt::Key_Return);
    QCOMPARE(controls().编辑框_输入->text(), chosen);
    QVERIFY(!box.isVisible());
    // The expected row count comes from the service's own search of the chosen text.
    const auto found = service_.catalogue().search(chosen.toStdString());
    QCOMPARE(controls().超级列表框1->topLevelItemCount(), int(found.size()));
    QCOMPARE(ui_->boxes.size(), std::size_t(found.empty() ? 1 : 0));
}

void CatalogueWindowTest::row_details_give_play_cover_and_lyrics() {
    // Loads the full list, so row 6 matches catalogue song 6 and its non-Latin title.
    load_keyword(ui_text("抖音"));
    const int row = 6;
    const auto& song = service_.catalogue().songs()[row];
    Text cover;
    Text lyrics;
    // lookup_song_details returns the play address and fills cover and lyrics through its two out
    // parameters.
    Text play = lookup_song_details(controls().超级列表框1->cell_text(row, k_column_url), cover, lyrics);
    QCOMPARE(utf8(play), utf8(service_.origin() + "/audio/" + song.hash + ".mp3"));
    QCOMPARE(utf8(cover), utf8(service_.origin() + "/cover/" + song.hash + ".jpg"));
    QCOMPARE(to_qstring(lyrics), utf8(sample::lyrics_of(song)));
    // The lyrics must keep CR LF line breaks and their time tags, for example the line at 1.20
    // seconds.
    QVERIFY(to_qstring(lyrics).contains(QStringLiteral("\r\n[00:01.20]first line\r\n")));
}

QTEST_MAIN(CatalogueWindowTest)
#include "catalogue_window_test.moc"
