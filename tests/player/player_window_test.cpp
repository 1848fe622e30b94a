// The player in the real window, against the sample service on loopback with real MP3 files:
// streaming a double-clicked song with its name, cover, time and lyrics, the end of a song, the
// players made by the first song, stop, seeking, volume, switching songs, an unusable address,
// and the fallback to a copy.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "catalogue/catalogue_handlers.h"
#include "catalogue/song_list_widget.h"
#include "player/file_player.h"
#include "player/media_player.h"
#include "player/playback_control.h"
#include "player/playback_rules.h"
#include "sampleservice/sample_answers.h"
#include "sampleservice/sample_service.h"
#include "shell/controls.h"
#include "shell/handlers.h"
#include "shell/main_window.h"
#include "shell/message_box.h"
#include "shell/qt_text.h"
#include "tests/support/sample_window.h"
#include "web/page_request.h"

using namespace melkora;

namespace {

// Rows of the sample catalogue, which the keyword 抖音 lists in this order.
constexpr int k_short_song = 0;     // 3 s
constexpr int k_long_song = 2;      // 8 s
constexpr int k_other_long_song = 5;
constexpr int k_no_stream_song = 9; // its address answers a streaming player with a page
constexpr int k_long_no_stream_song = 29;  // the same, 8 s long

std::string file_bytes(const QString& path) {
    std::ifstream in(std::filesystem::u8path(path.toStdString()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Watches for modal boxes while a handler runs its nested loops: what each said, and how long
// it stayed open.
class BoxWatcher : public QObject {
public:
    BoxWatcher() {
        connect(&timer_, &QTimer::timeout, this, [this] { look(); });
        timer_.start(20);
        clock_.start();
    }
    QStringList texts;
    qint64 opened_ms = -1;
    qint64 closed_ms = -1;

private:
    void look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && opened_ms < 0) {
            opened_ms = clock_.elapsed();
            texts << box->text();
        }
        if (box == nullptr && opened_ms >= 0 && closed_ms < 0) closed_ms = clock_.elapsed();
    }
    QTimer timer_;
    QElapsedTimer clock_;
};

}  // namespace

class PlayerWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void players_are_made_by_the_first_song_data();
    void players_are_made_by_the_first_song();
    void double_clicked_row_streams_to_its_end();
    void stop_and_seek_act_on_the_stream();
    void volume_bar_sets_level_and_label_data();
    void volume_bar_sets_level_and_label();
    void second_song_replaces_the_first();
    void unusable_address_changes_nothing_data();
    void unusable_address_changes_nothing();
    void song_under_a_second_gets_no_clock();
    void song_that_cannot_stream_plays_from_a_copy_data();
    void song_that_cannot_stream_plays_from_a_copy();
    void failed_copy_plays_nothing();
    void fallback_tick_after_the_box_closed_presses_nothing();
    void closing_removes_this_runs_copies();
    void paused_song_stands_still_and_goes_on();
    void paused_copy_stands_still_and_goes_on();
    void double_click_while_paused_plays_the_new_song();

private:
    Controls& controls() { return ui_->controls(); }
    void play_row(int row);
    QString copy_path_for_row(int row);

    sample::SampleService service_;
    QTemporaryDir temp_;
    std::unique_ptr<test::SampleWindow> ui_;
};

void PlayerWindowTest::initTestCase() {
    QVERIFY(service_.start());
    QVERIFY(temp_.isValid());
    // The copies of songs that cannot stream go to the temporary directory: this test's own.
    qputenv("TMPDIR", QFile::encodeName(temp_.path()));
}

void PlayerWindowTest::init() {
    ui_ = std::make_unique<test::SampleWindow>(service_);
    QVERIFY(ui_->wait_until_active());
    apply_volume(ui_->window());
    load_song_list(ui_->window(), ansi("抖音"));
    QCOMPARE(controls().超级列表框1->topLevelItemCount(), int(service_.catalogue().songs().size()));
}

void PlayerWindowTest::cleanup() { ui_.reset(); }

void PlayerWindowTest::play_row(int row) {
    controls().超级列表框1->set_current_selection(row);
    play_selected_song(ui_->window());
}

// Ticks go on while the song is held; none of them may move what the window shows.
void PlayerWindowTest::paused_song_stands_still_and_goes_on() {
    play_row(k_long_song);
    // Held within the second of a lyric line: a tick that ran on would write that line again.
    QTRY_VERIFY(controls().编辑框_歌词->toPlainText().contains(QStringLiteral("first line")));
    pause_playback(ui_->window());
    QCOMPARE(playback_status(ui_->window()), PlaybackStatus::paused);
    const long long held_at = controls().媒体播放->position();
    const QString time = controls().标签_时间->text();
    const int progress = controls().滑块条_进度->value();
    const QString lyrics = controls().编辑框_歌词->toPlainText();
    QTest::qWait(2500);
    QVERIFY(controls().时钟1->period() > 0);
    QCOMPARE(controls().媒体播放->position(), held_at);
    QCOMPARE(controls().标签_时间->text(), time);
    QCOMPARE(controls().滑块条_进度->value(), progress);
    QCOMPARE(controls().编辑框_歌词->toPlainText(), lyrics);
    resume_playback(ui_->window());
    QCOMPARE(playback_status(ui_->window()), PlaybackStatus::playing);
    QTRY_VERIFY(controls().媒体播放->position() > held_at + 500);
    QVERIFY(controls().媒体播放->position() < held_at + 3000);
    QTRY_VERIFY(controls().标签_时间->text() != time);
}

void PlayerWindowTest::paused_copy_stands_still_and_goes_on() {
    // Long enough that a slow machine still pauses it well before its end.
    play_row(k_long_no_stream_song);
    QTRY_COMPARE_WITH_TIMEOUT(controls().标签_时间->text(), ui_text("本地播放中"), 8000);
    QTRY_VERIFY(controls().滑块条_进度->value() > 5);
    QVERIFY(playback_status(ui_->window()) == PlaybackStatus::playing);
    pause_playback(ui_->window());
    QCOMPARE(playback_status(ui_->window()), PlaybackStatus::paused);
    const int progress = controls().滑块条_进度->value();
    QTest::qWait(1500);
    QCOMPARE(controls().滑块条_进度->value(), progress);
    resume_playback(ui_->window());
    QCOMPARE(playback_status(ui_->window()), PlaybackStatus::playing);
    QTRY_VERIFY(controls().滑块条_进度->value() > progress);
}

void PlayerWindowTest::double_click_while_paused_plays_the_new_song() {
    play_row(k_long_song);
    QTRY_VERIFY(controls().媒体播放->position() > 500);
    pause_playback(ui_->window());
    play_row(k_other_long_song);
    QCOMPARE(playback_status(ui_->window()), PlaybackStatus::playing);
    const auto& song = service_.catalogue().songs()[k_other_long_song];
    QCOMPARE(ui_->state.song_playing.title, utf8_to_ansi(song.title));
    QCOMPARE(ui_->state.song_playing.artist, utf8_to_ansi(song.singer));
    QCOMPARE(ui_->state.song_playing.hash, song.hash);
    // A stream's start can take seconds on a loaded machine under sanitizers.
    QTRY_VERIFY_WITH_TIMEOUT(controls().媒体播放->position() > 500, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(controls().标签_时间->text().startsWith(ui_text("总时间[00:08] - 剩余时间[")), 15000);
}

QString PlayerWindowTest::copy_path_for_row(int row) {
    const Text name = controls().超级列表框1->cell_text(row, k_column_name);
    return to_qstring(temp_copy_path(from_qstring(temp_.path() + QLatin1Char('/')), name));
}

void PlayerWindowTest::double_clicked_row_streams_to_its_end() {
    const auto& song = service_.catalogue().songs()[k_long_song];
    SongListWidget& list = *controls().超级列表框1;
    controls().列表框_预热->show();
    QTreeWidgetItem* item = list.topLevelItem(k_long_song);
    // Right of the suggestion box, which covers the left of the top rows.
    const QRect row_rect = list.visualItemRect(item);
    const QPoint on_row(std::min(row_rect.right(), list.viewport()->width()) - 20, row_rect.center().y());
    // Qt's item views take a double click as the second click of a pair.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, on_row);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, on_row);
    QVERIFY(!controls().列表框_预热->isVisible());
    QCOMPARE(ui_->state.current_row, k_long_song);
    QVERIFY(ui_->boxes.empty());
    QVERIFY(ui_->state.online_mode);
    QCOMPARE(controls().标签_name->text(), QString::fromStdString(song.file_name()));
    QVERIFY(!controls().图片框_image->pixmap().isNull());
    QCOMPARE(controls().标签_时间->text(), ui_text("总时间[00:08]"));
    QVERIFY(ui_->state.total_ms >= 7900 && ui_->state.total_ms <= 8200);
    QCOMPARE(controls().时钟1->period(), 1000);
    QCOMPARE(ui_->state.lyric_lines.lines().size(), std::size_t(6));  // ten header lines are no lyric lines

    // The remaining time counts down once a second.
    QStringList captions;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        const QString caption = controls().标签_时间->text();
        if (captions.isEmpty() || captions.last() != caption) captions << caption;
    });
    watch.start(50);
    QTRY_COMPARE_WITH_TIMEOUT(controls().标签_时间->text(), ui_text("播放结束 重新选择"), 15000);
    watch.stop();
    QVERIFY2(captions.size() >= 6, qPrintable(captions.join(QLatin1Char('|'))));
    for (const QString& caption : captions.mid(1, captions.size() - 2))
        QVERIFY2(caption.startsWith(ui_text("总时间[00:08] - 剩余时间[00:0")), qPrintable(caption));
    QCOMPARE(controls().滑块条_进度->value(), 100);
    QCOMPARE(controls().时钟1->period(), 0);
    QVERIFY(!controls().媒体播放->is_open());
    QCOMPARE(controls().媒体播放->position(), -1);

    // Every timed line shows once, in order, without its tag: the one at the song's very start
    // too, which no whole second of the clock names.
    QStringList expected;
    for (const Text& line : split_lyrics(utf8_to_ansi(lyrics_of(song))))
        if (line.starts_with("[0")) expected << to_qstring(line.substr(10));
    QCOMPARE(expected.size(), 6);
    QCOMPARE(controls().编辑框_歌词->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
}

void PlayerWindowTest::players_are_made_by_the_first_song_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("streams");
    QTest::newRow("a song that streams") << k_long_song << true;
    QTest::newRow("a song played from its copy") << k_no_stream_song << false;
}

// The media back-end is loaded by the first song, not by the start: until then the window has
// no Qt player, and the volume set meanwhile is the one the song plays at.
void PlayerWindowTest::players_are_made_by_the_first_song() {
    QFETCH(int, row);
    QFETCH(bool, streams);
    QVERIFY(ui_->window().findChildren<Playback*>().isEmpty());
    Slider& volume = *controls().滑块条_音量;
    volume.setValue(74);
    volume.triggerAction(QAbstractSlider::SliderSingleStepAdd);  // a user's move to 25 %
    QVERIFY(controls().标签_音量->text().startsWith(QStringLiteral("25%")));
    QVERIFY(ui_->window().findChildren<Playback*>().isEmpty());

    play_row(row);
    QCOMPARE(ui_->state.online_mode, streams);
    // Every song tries its address first; only one that cannot stream needs the file player.
    QVERIFY(controls().媒体播放->made_player() != nullptr);
    QCOMPARE(ui_->window().file_player().made_player() != nullptr, !streams);
    if (streams) {
        QCOMPARE(controls().媒体播放->playback().volume(), 0.25f);
        QTRY_VERIFY(controls().媒体播放->position() > 0);
    } else {
        QTRY_VERIFY(controls().滑块条_进度->value() > 0);
    }
}

void PlayerWindowTest::stop_and_seek_act_on_the_stream() {
    play_row(k_long_song);
    QVERIFY(ui_->state.online_mode);
    MediaPlayer& player = *controls().媒体播放;
    Slider& bar = *controls().滑块条_进度;
    bar.setValue(49);
    bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);  // a user's move to 50 %
    QTRY_VERIFY(player.position() >= ui_->state.total_ms / 2);
    QCOMPARE(player.playback().state(), Playback::State::playing);

    QTest::mouseClick(controls().按钮_停止, Qt::LeftButton);
    QCOMPARE(controls().时钟1->period(), 0);
    QCOMPARE(player.playback().state(), Playback::State::stopped);
    QTRY_COMPARE(player.position(), 0);
    QVERIFY(ui_->state.online_mode);
}

void PlayerWindowTest::volume_bar_sets_level_and_label_data() {
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<float>("level");
    const QString lines = QStringLiteral("\r\n\r\n\r\n\r\n\r\n\r\n") + ui_text("音量");
    QTest::newRow("start") << 60 << QStringLiteral("40%") + lines << 0.4f;
    QTest::newRow("top is full") << 0 << QStringLiteral("100%") + lines << 1.0f;
    QTest::newRow("bottom is silent") << 100 << QStringLiteral("0%") + lines << 0.0f;
}

void PlayerWindowTest::volume_bar_sets_level_and_label() {
    QFETCH(int, bar);
    QFETCH(QString, shown);
    QFETCH(float, level);
    Slider& volume = *controls().滑块条_音量;
    volume.setValue(bar == 0 ? 1 : bar - 1);
    volume.triggerAction(bar == 0 ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(volume.value(), bar);
    QCOMPARE(controls().标签_音量->text(), shown);
    QCOMPARE(controls().媒体播放->playback().volume(), level);
}

void PlayerWindowTest::second_song_replaces_the_first() {
    play_row(k_long_song);
    QTRY_VERIFY(controls().媒体播放->position() > 0);
    const auto& second = service_.catalogue().songs()[k_other_long_song];
    play_row(k_other_long_song);
    QCOMPARE(controls().标签_name->text(), QString::fromStdString(second.file_name()));
    QVERIFY(controls().媒体播放->playback().source().toString().contains(QString::fromStdString(second.hash)));
    QCOMPARE(controls().时钟1->period(), 1000);
    QCOMPARE(controls().标签_时间->text(), ui_text("总时间[00:08]"));
    QTRY_VERIFY(controls().标签_时间->text().startsWith(ui_text("总时间[00:08] - 剩余时间[")));
    QVERIFY(controls().媒体播放->position() < 3000);  // the second song runs from its start
}

void PlayerWindowTest::unusable_address_changes_nothing_data() {
    QTest::addColumn<QString>("play_url");  // as the answer's JSON writes it; "-": no member at all
    QTest::newRow("none") << QStringLiteral("-");
    QTest::newRow("file address") << QStringLiteral("file:///etc/hostname");
    QTest::newRow("path") << QStringLiteral("/etc/hostname");
    QTest::newRow("device") << QStringLiteral("/dev/zero");
    QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1/a.mp3");
    QTest::newRow("no host") << QStringLiteral("http:///etc/hostname");
    QTest::newRow("garbage") << QStringLiteral("%%zz :: \\u0001");
}

// The answer has no play address, or one that is no web address: only the box, the playing song
// goes on untouched, and nothing is read from the address.
void PlayerWindowTest::unusable_address_changes_nothing() {
    QFETCH(QString, play_url);
    play_row(k_long_song);
    const QString name = controls().标签_name->text();
    const qint64 cover = controls().图片框_image->pixmap().cacheKey();
    const QString time = controls().标签_时间->text();
    const QUrl source = controls().媒体播放->playback().source();
    const Text hash = ui_->state.song_playing.hash;
    const QStringList temp_files = QDir(temp_.path()).entryList(QDir::Files | QDir::Hidden);
    std::string answer = "{\"status\":1,\"data\":{\"img\":\"" + service_.origin() + "/cover/x.jpg\",\"lyrics\":\"[00:00.10]x\"";
    if (play_url != QStringLiteral("-")) answer += ",\"play_url\":\"" + play_url.toStdString() + "\"";
    service_.set_canned_answer(std::string(sample::k_details_path), {200, answer + "}}"});
    play_row(k_short_song);
    QCOMPARE(ui_->boxes.size(), std::size_t(1));
    QCOMPARE(to_qstring(ui_->boxes[0].text), ui_text("无效地址，无法播放"));
    QCOMPARE(ui_->boxes[0].icon, MessageIcon::error);
    QCOMPARE(controls().标签_name->text(), name);
    QCOMPARE(controls().图片框_image->pixmap().cacheKey(), cover);
    QCOMPARE(controls().标签_时间->text(), time);
    QCOMPARE(controls().时钟1->period(), 1000);
    QCOMPARE(controls().媒体播放->playback().source(), source);
    QCOMPARE(controls().媒体播放->playback().state(), Playback::State::playing);
    QVERIFY(ui_->state.online_mode);
    QCOMPARE(ui_->state.song_playing.hash, hash);
    QCOMPARE(ui_->state.playing_row, k_long_song);
    QCOMPARE(QDir(temp_.path()).entryList(QDir::Files | QDir::Hidden), temp_files);
}

// Its length reads 00:00, so the remaining time and the lyrics never update.
void PlayerWindowTest::song_under_a_second_gets_no_clock() {
    const QString short_song = temp_.path() + QStringLiteral("/short.mp3.source");
    QCOMPARE(QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-r"),
                                                        QStringLiteral("22050"), QStringLiteral("-t"), QStringLiteral("mp3"),
                                                        short_song, QStringLiteral("synth"), QStringLiteral("0.6"),
                                                        QStringLiteral("sine"), QStringLiteral("440")}),
             0);
    service_.set_canned_answer("/audio/short.mp3", {200, file_bytes(short_song), "audio/mpeg"});
    service_.set_canned_answer(std::string(sample::k_details_path),
                               {200, "{\"status\":1,\"data\":{\"img\":\"\",\"lyrics\":\"[00:00.10]short\","
                                     "\"play_url\":\"" + service_.origin() + "/audio/short.mp3\"}}"});
    play_row(k_short_song);
    QVERIFY(ui_->boxes.empty());
    QVERIFY(ui_->state.online_mode);
    QCOMPARE(controls().标签_时间->text(), ui_text("总时间[00:00]"));
    QCOMPARE(controls().时钟1->period(), 0);
    QVERIFY(controls().图片框_image->pixmap().isNull());
    QTest::qWait(1200);
    QCOMPARE(controls().标签_时间->text(), ui_text("总时间[00:00]"));
    QVERIFY(controls().编辑框_歌词->toPlainText().isEmpty());
}

void PlayerWindowTest::song_that_cannot_stream_plays_from_a_copy_data() {
    QTest::addColumn<QString>("name");  // empty: the row's own name
    QTest::newRow("row's own name") << QString();
    QTest::newRow("name with slashes") << QStringLiteral("AC/DC 乐队 - 高速/公路");
}

// The box closes by itself about 2 s after it shows; the copy holds what the service served
// and plays with the progress bar following it.
void PlayerWindowTest::song_that_cannot_stream_plays_from_a_copy() {
    QFETCH(QString, name);
    if (!name.isEmpty()) controls().超级列表框1->set_cell_text(k_no_stream_song, k_column_name, from_qstring(name));
    const auto& song = service_.catalogue().songs()[k_no_stream_song];
    const ByteArray served = fetch_page_inet(service_.origin() + "/audio/" + song.hash + ".mp3");
    QVERIFY(served.size() > 1000);
    ui_->show_real_boxes();  // a real box, which the clock must close
    BoxWatcher watcher;
    play_row(k_no_stream_song);
    QCOMPARE(watcher.texts, QStringList{ui_text("已经下载到临时目录，由于这个歌曲犯抽 没法在线播放 醉了")});
    QVERIFY2(watcher.closed_ms - watcher.opened_ms >= 1500 && watcher.closed_ms - watcher.opened_ms <= 4000,
             qPrintable(QString::number(watcher.closed_ms - watcher.opened_ms)));
    QVERIFY(!ui_->state.online_mode);
    QCOMPARE(controls().时钟1->period(), 0);
    QCOMPARE(controls().标签_时间->text(), ui_text("本地播放中"));
    const QString copy = copy_path_for_row(k_no_stream_song);
    QVERIFY(file_bytes(copy) == served);
    QTRY_VERIFY(controls().滑块条_进度->value() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(controls().滑块条_进度->value(), 100, 8000);
}

// Neither streaming nor the plain GET gets audio; the copy was not written, nothing plays.
void PlayerWindowTest::failed_copy_plays_nothing() {
    const auto& song = service_.catalogue().songs()[k_no_stream_song];
    service_.set_canned_answer("/audio/" + song.hash + ".mp3", {404, "<html>gone</html>"});
    play_row(k_no_stream_song);
    QCOMPARE(ui_->boxes.size(), std::size_t(1));
    QCOMPARE(controls().标签_时间->text(), ui_text("本地播放中"));
    QVERIFY(!QFile::exists(copy_path_for_row(k_no_stream_song)));
    QVERIFY(QDir(temp_.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")).isEmpty());
    QTest::qWait(300);  // a play that does nothing shows no progress either
    QCOMPARE(controls().滑块条_进度->value(), 0);
}

// The user closed the box before the clock's tick: the Space meant for the box must not press
// the control that has the focus now.
void PlayerWindowTest::fallback_tick_after_the_box_closed_presses_nothing() {
    play_row(k_no_stream_song);
    QCOMPARE(controls().时钟1->period(), 2000);
    QPushButton& download = *controls().按钮_下载;
    download.setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), &download);
    QSignalSpy pressed(&download, &QPushButton::clicked);
    QTRY_COMPARE_WITH_TIMEOUT(controls().时钟1->period(), 0, 4000);
    QCOMPARE(pressed.count(), 0);
}

// The copies of this run go when the window closes, and so does the old "dy.mp3"; nothing else.
void PlayerWindowTest::closing_removes_this_runs_copies() {
    const QString old_copy = temp_.path() + QStringLiteral("/dy.mp3");
    const QString stranger = temp_.path() + QStringLiteral("/other.mp3");
    for (const QString& path : {old_copy, stranger}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    play_row(k_no_stream_song);
    const QString copy = copy_path_for_row(k_no_stream_song);
    QVERIFY(QFile::exists(copy));
    ui_->window().close();
    QVERIFY(!QFile::exists(copy));
    QVERIFY(!QFile::exists(old_copy));
    QVERIFY(QFile::exists(stranger));
}

QTEST_MAIN(PlayerWindowTest)
#include "player_window_test.moc"
