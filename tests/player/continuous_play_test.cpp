// Continuous play in the real window, against the sample service's short songs: the loop-mode
// button, Playlist going down the list and round (from the stream and from a temporary copy),
// Track, shuffle, rows that cannot play, and what ends a run.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <set>
#include <vector>

#include "catalogue/catalogue_handlers.h"
#include "catalogue/song_list_widget.h"
#include "player/loop_mode_button.h"
#include "player/playback_control.h"
#include "sampleservice/sample_service.h"
#include "shell/controls.h"
#include "shell/handlers.h"
#include "shell/main_window.h"
#include "shell/qt_text.h"
#include "tests/support/sample_window.h"

using namespace melkora;

namespace {

// Rows of the sample catalogue under the keyword 抖音: every third song lasts 3 s.
constexpr int k_unusable = -1;  // a row whose details address answers no details
constexpr int k_copy_song = 9;  // 3 s; its address answers a streaming player with a page

// Notes the row of every song that starts, once it plays.
class StartWatcher : public QObject {
public:
    explicit StartWatcher(MainWindow& window) : window_(window), seen_(window.state().songs_started) {
        connect(&timer_, &QTimer::timeout, this, [this] { look(); });
        timer_.start(10);
    }
    std::vector<int> rows;

private:
    void look() {
        const ProgramState& state = window_.state();
        if (state.songs_started != seen_ && playback_status(window_) == PlaybackStatus::playing) {
            seen_ = state.songs_started;
            rows.push_back(state.playing_row);
        }
    }
    MainWindow& window_;
    unsigned long long seen_;
    QTimer timer_;
};

}  // namespace

class ContinuousPlayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loop_button_cycles_the_modes_and_switches_shuffle();
    void playlist_goes_down_the_list_and_round_from_stream_and_copy();
    void track_repeats_the_song();
    void shuffle_plays_every_row_once_then_stops();
    void a_round_where_no_row_can_play_stops();
    void a_stop_during_the_next_songs_lookup_ends_the_run();
    void a_new_list_ends_the_run();

private:
    Controls& controls() { return ui_->controls(); }
    // The list holds these rows of the 抖音 list, in this order.
    void keep_rows(const std::vector<int>& sources);
    void play_row(int row);
    std::size_t details_requests() const { return service_.request_count(sample::k_details_path); }

    sample::SampleService service_;
    QTemporaryDir temp_;
    std::unique_ptr<test::SampleWindow> ui_;
};

void ContinuousPlayTest::initTestCase() {
    QVERIFY(service_.start());
    QVERIFY(temp_.isValid());
    qputenv("TMPDIR", QFile::encodeName(temp_.path()));
}

void ContinuousPlayTest::init() {
    ui_ = std::make_unique<test::SampleWindow>(service_);
    QVERIFY(ui_->wait_until_active());
    apply_volume(ui_->window());
    load_song_list(ui_->window(), ansi("抖音"));
    QVERIFY(controls().超级列表框1->row_count() > k_copy_song);
}

void ContinuousPlayTest::cleanup() { ui_.reset(); }

void ContinuousPlayTest::keep_rows(const std::vector<int>& sources) {
    SongListWidget& list = *controls().超级列表框1;
    std::vector<std::vector<Text>> cells;
    for (const int source : sources) {
        std::vector<Text>& row = cells.emplace_back();
        for (int column = 0; column < k_column_count; ++column) row.push_back(list.cell_text(source < 0 ? 1 : source, column));
        if (source == k_unusable) row[k_column_url] = service_.origin() + "/no-such-details";
    }
    list.delete_all_rows();
    for (const std::vector<Text>& row : cells) {
        const int at = list.insert_row();
        for (int column = 0; column < k_column_count; ++column) list.set_cell_text(at, column, row[std::size_t(column)]);
    }
}

void ContinuousPlayTest::play_row(int row) {
    controls().超级列表框1->set_current_selection(row);
    play_selected_song(ui_->window());
}

// A click cycles None, Playlist, Track; the menu, by mouse or by keys, picks a mode or switches
// shuffle. The caption always shows what holds.
void ContinuousPlayTest::loop_button_cycles_the_modes_and_switches_shuffle() {
    LoopModeButton& button = *controls().按钮_循环;
    const PlayOrder& order = ui_->state.play_order;
    QCOMPARE(button.accessibleName(), ui_text("循环模式"));
    QCOMPARE(button.text(), ui_text("不循环"));
    QVERIFY(button.isVisible());
    QVERIFY(!button.geometry().intersects(controls().按钮_停止->geometry()));
    QVERIFY(!button.geometry().intersects(controls().标签_音量->geometry()));
    QVERIFY(!button.geometry().intersects(controls().滑块条_进度->geometry()));

    const struct {
        LoopMode mode;
        const char* caption;
    } cycle[] = {{LoopMode::playlist, "列表循环"}, {LoopMode::track, "单曲循环"}, {LoopMode::none, "不循环"}};
    for (const auto& step : cycle) {
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(order.loop_mode(), step.mode);
        QCOMPARE(button.text(), ui_text(step.caption));
    }
    button.setFocus();
    QTRY_VERIFY(button.hasFocus());
    QTest::keyClick(&button, Qt::Key_Space);
    QCOMPARE(order.loop_mode(), LoopMode::playlist);

    // The menu key opens the menu; its last entry switches shuffle.
    QTest::keyClick(&button, Qt::Key_Menu);
    QTRY_VERIFY(button.modes_menu().isVisible());
    QTest::keyClick(&button.modes_menu(), Qt::Key_Up);
    QTest::keyClick(&button.modes_menu(), Qt::Key_Return);
    QTRY_VERIFY(!button.modes_menu().isVisible());
    QVERIFY(order.shuffle());
    QCOMPARE(order.loop_mode(), LoopMode::playlist);
    QCOMPARE(button.text(), ui_text("随机循环"));
    QVERIFY(button.toolTip().contains(ui_text("随机播放：开")));
    button.modes_menu().actions().constFirst()->trigger();  // 不循环
    QCOMPARE(order.loop_mode(), LoopMode::none);
    QCOMPARE(button.text(), ui_text("随机一轮"));
}

// 0 streams, 1 plays from its copy, 2 cannot play and is passed over without a box and without
// touching its row, then 0 again.
void ContinuousPlayTest::playlist_goes_down_the_list_and_round_from_stream_and_copy() {
    keep_rows({0, k_copy_song, k_unusable});
    SongListWidget& list = *controls().超级列表框1;
    list.set_cell_text(2, k_column_state, ansi("下载完成"));
    set_loop_mode(ui_->window(), LoopMode::playlist);
    StartWatcher starts(ui_->window());
    play_row(0);
    QTRY_COMPARE_WITH_TIMEOUT(starts.rows.size(), std::size_t(3), 25000);
    QCOMPARE(starts.rows, (std::vector<int>{0, 1, 0}));
    QCOMPARE(ui_->boxes.size(), std::size_t(1));  // the copy's own box
    QCOMPARE(to_qstring(ui_->boxes[0].text), ui_text("已经下载到临时目录，由于这个歌曲犯抽 没法在线播放 醉了"));
    QCOMPARE(to_qstring(list.cell_text(2, k_column_state)), ui_text("下载完成"));
    QVERIFY(ui_->state.online_mode);
}

void ContinuousPlayTest::track_repeats_the_song() {
    keep_rows({0, 3});
    QTest::mouseClick(controls().按钮_循环, Qt::LeftButton);
    QTest::mouseClick(controls().按钮_循环, Qt::LeftButton);
    QCOMPARE(ui_->state.play_order.loop_mode(), LoopMode::track);
    StartWatcher starts(ui_->window());
    play_row(1);
    QTRY_COMPARE_WITH_TIMEOUT(starts.rows.size(), std::size_t(2), 15000);
    QCOMPARE(starts.rows, (std::vector<int>{1, 1}));
    QVERIFY(ui_->boxes.empty());
}

// Loop mode None with shuffle: the double-clicked row and then each other row once, and the
// player waits at the end as it always did.
void ContinuousPlayTest::shuffle_plays_every_row_once_then_stops() {
    keep_rows({0, 3, 6});
    set_shuffle(ui_->window(), true);
    StartWatcher starts(ui_->window());
    play_row(1);
    QTRY_COMPARE_WITH_TIMEOUT(starts.rows.size(), std::size_t(3), 25000);
    QTRY_COMPARE_WITH_TIMEOUT(controls().标签_时间->text(), ui_text("播放结束 重新选择"), 8000);
    const unsigned long long started = ui_->state.songs_started;
    QTest::qWait(500);  // nothing follows the third
    QCOMPARE(ui_->state.songs_started, started);
    QCOMPARE(starts.rows.front(), 1);
    QCOMPARE(std::set<int>(starts.rows.begin(), starts.rows.end()), (std::set<int>{0, 1, 2}));
}

// The service stops giving usable addresses while the first song plays: each row is tried once,
// the last caption says so, and the run ends instead of trying again.
void ContinuousPlayTest::a_round_where_no_row_can_play_stops() {
    keep_rows({0, 3, 6});
    SongListWidget& list = *controls().超级列表框1;
    set_loop_mode(ui_->window(), LoopMode::playlist);
    play_row(0);
    const unsigned long long started = ui_->state.songs_started;
    service_.set_canned_answer(std::string(sample::k_details_path),
                               {200, "{\"status\":1,\"data\":{\"img\":\"\",\"play_url\":\"file:///etc/hostname\"}}"});
    const std::size_t asked = details_requests();
    QTRY_COMPARE_WITH_TIMEOUT(details_requests(), asked + 3, 10000);
    QTRY_COMPARE(controls().标签_时间->text(), ui_text("无效地址，跳过"));
    QTest::qWait(500);  // no fourth try
    QCOMPARE(details_requests(), asked + 3);
    QCOMPARE(ui_->state.songs_started, started);
    QVERIFY(ui_->boxes.empty());
    for (int row = 0; row < 3; ++row) QVERIFY(list.cell_text(row, k_column_state).empty());
}

// The stop comes while the next song's details are on their way: that song does not start.
void ContinuousPlayTest::a_stop_during_the_next_songs_lookup_ends_the_run() {
    keep_rows({0, 3});
    set_loop_mode(ui_->window(), LoopMode::playlist);
    play_row(0);
    const unsigned long long started = ui_->state.songs_started;
    const std::size_t asked = details_requests();
    service_.set_delay(std::string(sample::k_details_path), std::chrono::milliseconds(800), 0, 1);
    // The lookup waits inside the window's handler: the click has to come from inside that wait.
    bool stopped = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (stopped || details_requests() != asked + 1) return;
        stopped = true;
        QTest::mouseClick(controls().按钮_停止, Qt::LeftButton);
    });
    watch.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
    QTRY_VERIFY(!ui_->state.play_order.run_active());
    QTest::qWait(1000);  // the held answer has come and gone
    QCOMPARE(ui_->state.songs_started, started);
    QCOMPARE(ui_->state.playing_row, 0);
    QVERIFY(playback_status(ui_->window()) != PlaybackStatus::playing);
}

// The song goes on over the new rows, but none of them follows it.
void ContinuousPlayTest::a_new_list_ends_the_run() {
    set_loop_mode(ui_->window(), LoopMode::playlist);
    play_row(0);
    load_song_list(ui_->window(), ansi("抖音"));
    const std::size_t asked = details_requests();
    QCOMPARE(playback_status(ui_->window()), PlaybackStatus::playing);
    QTRY_COMPARE_WITH_TIMEOUT(controls().标签_时间->text(), ui_text("播放结束 重新选择"), 8000);
    QTest::qWait(500);
    QCOMPARE(details_requests(), asked);
    // A double click starts a run again.
    StartWatcher starts(ui_->window());
    play_row(0);
    QTRY_COMPARE_WITH_TIMEOUT(starts.rows.size(), std::size_t(2), 15000);
    QCOMPARE(starts.rows, (std::vector<int>{0, 1}));
}

QTEST_MAIN(ContinuousPlayTest)
#include "continuous_play_test.moc"
