// The batch download in the real window, against the sample service on loopback: ticked rows go
// one after another into the save directory with exactly the served bytes, the next song as soon
// as the engine is free, names made safe and kept apart, existing files left alone, failing rows
// marked and the batch going on, a busy service asked again and an expired address renewed;
// closing the window mid-download and while a retry waits; the external downloader mode.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "catalogue/catalogue_handlers.h"
#include "catalogue/song_list_widget.h"
#include "download/carried_downloader.h"
#include "download/download_engine.h"
#include "shell/controls.h"
#include "shell/handlers.h"
#include "shell/main_window.h"
#include "shell/qt_text.h"
#include "tests/support/loopback_server.h"
#include "tests/support/sample_window.h"
#include "web/page_request.h"

using namespace melkora;

namespace {

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList files_in(const QString& directory) {
    return QDir(directory).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

qint64 thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

class DownloadWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ticked_rows_land_with_the_served_bytes_data();
    void ticked_rows_land_with_the_served_bytes();
    void next_song_goes_once_the_engine_is_free();
    void same_name_twice_gets_a_suffix();
    void existing_file_stays_untouched();
    void rows_that_fail_are_marked_and_the_batch_goes_on();
    void nothing_ticked_makes_only_the_directory();
    void closing_mid_download_ends_promptly();
    void busy_song_is_asked_three_times_with_the_window_idle();
    void song_that_fails_first_lands_data();
    void song_that_fails_first_lands();
    void closing_while_a_retry_waits_ends_promptly();
    void external_mode_hands_rows_to_the_carried_program();
    void both_modes_ask_for_a_chinese_address_alike();
    void closing_during_the_hand_off_starts_no_downloader();

private:
    Controls& controls() { return ui_->controls(); }
    SongListWidget& list() { return *controls().超级列表框1; }
    QString row_name(int row) { return to_qstring(list().cell_text(row, k_column_name)); }
    QByteArray served(int row);
    std::string audio_path(int row) const { return "/audio/" + service_.catalogue().songs()[std::size_t(row)].hash + ".mp3"; }
    void tick(const QList<int>& rows);
    void click_download() { QTest::mouseClick(controls().按钮_下载, Qt::LeftButton); }
    // Waits until the row's state reads as given; the last task of a batch may still run when
    // the button's handler returns.
    bool wait_for_state(int row, const QString& state, int milliseconds = 15000);

    sample::SampleService service_;
    QTemporaryDir save_root_;
    QString save_dir_;
    std::unique_ptr<test::SampleWindow> ui_;
};

void DownloadWindowTest::initTestCase() {
    QVERIFY(service_.start());
    QVERIFY(save_root_.isValid());
    // The batch's rules on the service's bytes as they are; tags and lyrics files are tested apart.
    QVERIFY(QDir().mkpath(save_root_.path() + QStringLiteral("/config/melkora")));
    QFile settings(save_root_.path() + QStringLiteral("/config/melkora/melkora.conf"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[download]\ntags=false\nlyrics_file=false\n");
    settings.close();
    QVERIFY(qputenv("XDG_CONFIG_HOME", (save_root_.path() + QStringLiteral("/config")).toUtf8()));
}

void DownloadWindowTest::init() {
    static int run = 0;
    save_dir_ = save_root_.path() + QStringLiteral("/songs%1").arg(++run);
    ui_ = std::make_unique<test::SampleWindow>(service_);
    QVERIFY(ui_->wait_until_active());
    set_engine_network_options(ui_->window());
    controls().编辑框_保存目录->setText(save_dir_ + QLatin1Char('/'));
    load_song_list(ui_->window(), ansi("抖音"));
    QCOMPARE(list().row_count(), int(service_.catalogue().songs().size()));
}

void DownloadWindowTest::cleanup() { ui_.reset(); }

QByteArray DownloadWindowTest::served(int row) {
    const auto& song = service_.catalogue().songs()[std::size_t(row)];
    const ByteArray bytes = fetch_page_inet(service_.origin() + "/audio/" + song.hash + ".mp3");
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

void DownloadWindowTest::tick(const QList<int>& rows) {
    for (int row : rows) list().set_ticked(row, true);
}

bool DownloadWindowTest::wait_for_state(int row, const QString& state, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (to_qstring(list().cell_text(row, k_column_state)) != state) {
        if (clock.elapsed() > milliseconds) return false;
        QTest::qWait(20);
    }
    return true;
}

void DownloadWindowTest::ticked_rows_land_with_the_served_bytes_data() {
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("three songs, Korean and emoji names") << QList<int>{0, 6, 7}
        << QStringList{QStringLiteral("周北辰 - 抖音神曲 晚风.mp3"), QStringLiteral("아이유별 - 사랑해요 밤하늘.mp3"),
                       QStringLiteral("晴天乐队 - 晴天 🌞 心情.mp3")};
    QTest::newRow("names with characters a file name cannot hold") << QList<int>{1, 2, 3, 4, 8, 10}
        << QStringList{QStringLiteral("AC_DC 乐队 - 高速_公路.mp3"), QStringLiteral("林夕雨 - 时间_ 凌晨3点.mp3"),
                       QStringLiteral("Mira - 为什么_ 为什么_.mp3"), QStringLiteral("陈小雪 - 他说_再见_.mp3"),
                       QStringLiteral("The Quiet Harbour - Brackets }] and _tags_ _ pipes.mp3"),
                       QStringLiteral("反斜杠 - C__music_歌.mp3")};
}

void DownloadWindowTest::ticked_rows_land_with_the_served_bytes() {
    QFETCH(QList<int>, rows);
    QFETCH(QStringList, files);
    tick(rows);
    click_download();
    QVERIFY(wait_for_state(rows.last(), ui_text("下载完成")));
    QStringList expected = files;
    expected.sort();
    QCOMPARE(files_in(save_dir_), expected);
    const QRegularExpression progress(QStringLiteral("^100% \\+ \\d+\\.\\d\\dKB$"));
    for (qsizetype k = 0; k < rows.size(); ++k) {
        const int row = rows[k];
        QVERIFY2(file_bytes(save_dir_ + QLatin1Char('/') + files[k]) == served(row), qPrintable(files[k]));
        QCOMPARE(to_qstring(list().cell_text(row, k_column_state)), ui_text("下载完成"));
        QVERIFY2(progress.match(to_qstring(list().cell_text(row, k_column_progress))).hasMatch(),
                 qPrintable(to_qstring(list().cell_text(row, k_column_progress))));
        QVERIFY(!list().is_ticked(row));
    }
    QVERIFY(!ui_->state.download_busy);
    QVERIFY(ui_->boxes.empty());
}

// The waits between two songs end on the engine's notices: handing a song on never costs the
// 50 ms and 100 ms that the waits may last at most. Songs of a server that answers at once follow
// one another quicker than that at least once in ten, however loaded the machine, and still one
// at a time.
void DownloadWindowTest::next_song_goes_once_the_engine_is_free() {
    const QByteArray song = served(0);
    test::LoopbackServer songs;
    std::mutex mutex;
    std::vector<qint64> asked_at_ms;
    QElapsedTimer clock;
    clock.start();
    songs.http().Get("/song.mp3", [&](const httplib::Request&, httplib::Response& response) {
        {
            const std::lock_guard lock(mutex);
            asked_at_ms.push_back(clock.elapsed());
        }
        response.set_content(song.toStdString(), "audio/mpeg");
    });
    songs.start();
    service_.set_canned_answer(std::string(sample::k_details_path),
                               {200, "{\"status\":1,\"data\":{\"play_url\":\"" + songs.url("/song.mp3") + "\"}}"});
    const QList<int> rows{12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    QStringList states_seen;
    connect(list().model(), &QAbstractItemModel::dataChanged, this, [&](const QModelIndex& from, const QModelIndex&) {
        if (from.column() == k_column_state)
            states_seen.append(QString::number(from.row()) + QLatin1Char(' ') + from.data().toString());
    });
    tick(rows);
    click_download();

    // One song at a time, each through its start, its data and its end.
    QStringList expected;
    for (const int row : rows) {
        for (const char* state : {"初始化", "下载中", "下载完成"})
            expected.append(QString::number(row) + QLatin1Char(' ') + ui_text(state));
        QVERIFY(!list().is_ticked(row));
        QVERIFY(file_bytes(save_dir_ + QLatin1Char('/') + row_name(row) + QStringLiteral(".mp3")) == song);
    }
    QCOMPARE(states_seen, expected);
    const std::lock_guard lock(mutex);
    QCOMPARE(asked_at_ms.size(), std::size_t(rows.size()));
    qint64 shortest_gap = std::numeric_limits<qint64>::max();
    for (std::size_t k = 1; k < asked_at_ms.size(); ++k)
        shortest_gap = std::min(shortest_gap, asked_at_ms[k] - asked_at_ms[k - 1]);
    QVERIFY2(shortest_gap < 150, qPrintable(QString::number(shortest_gap)));
}

// The second song of a name gets "(_n)"; the test is on the name before it is made safe.
void DownloadWindowTest::same_name_twice_gets_a_suffix() {
    list().set_cell_text(5, k_column_name, list().cell_text(0, k_column_name));
    tick({0, 5});
    click_download();
    QVERIFY(wait_for_state(5, ui_text("下载完成")));
    const QStringList files = files_in(save_dir_);
    QCOMPARE(files.size(), 2);
    QVERIFY(files.contains(row_name(0) + QStringLiteral(".mp3")));
    const QRegularExpression suffixed(QRegularExpression::escape(row_name(0)) + QStringLiteral("\\(_(\\d+)\\)\\.mp3"));
    const QStringList second = files.filter(suffixed);
    QCOMPARE(second.size(), 1);
    const int number = suffixed.match(second[0]).captured(1).toInt();
    QVERIFY(number >= 123 && number <= 9999);
    QVERIFY(file_bytes(save_dir_ + QLatin1Char('/') + second[0]) == served(5));
}

void DownloadWindowTest::existing_file_stays_untouched() {
    QVERIFY(QDir().mkpath(save_dir_));
    const QString existing = save_dir_ + QLatin1Char('/') + row_name(0) + QStringLiteral(".mp3");
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the user's own copy");
    file.close();
    tick({0, 1});
    click_download();
    QVERIFY(wait_for_state(1, ui_text("下载完成")));
    QCOMPARE(to_qstring(list().cell_text(0, k_column_state)), ui_text("本地存在"));
    QVERIFY(!list().is_ticked(0));
    QCOMPARE(file_bytes(existing), QByteArray("the user's own copy"));
}

// A row without a play address, a row whose song answers 404 and one whose song answers 200 with
// a page (an expired address): all marked, all keep their ticks for the next click, nothing of
// theirs is left in the folder, and the rows after them still download.
void DownloadWindowTest::rows_that_fail_are_marked_and_the_batch_goes_on() {
    list().set_cell_text(0, k_column_url, service_.origin() + "/yy/index.php?r=play/getdata&hash=00&album_id=1&_=");
    service_.set_canned_answer("/audio/" + service_.catalogue().songs()[2].hash + ".mp3", {404, "<html>gone</html>"});
    service_.set_canned_answer("/audio/" + service_.catalogue().songs()[3].hash + ".mp3",
                               {200, "<html><body>Server busy</body></html>"});
    tick({0, 2, 3, 4});
    click_download();
    QVERIFY(wait_for_state(4, ui_text("下载完成")));
    QCOMPARE(to_qstring(list().cell_text(0, k_column_state)), ui_text("错误地址"));
    QCOMPARE(to_qstring(list().cell_text(2, k_column_state)), ui_text("出错任务"));
    QCOMPARE(to_qstring(list().cell_text(3, k_column_state)), ui_text("出错任务"));
    for (const int row : {0, 2, 3}) QVERIFY(list().is_ticked(row));
    QCOMPARE(files_in(save_dir_), QStringList{QStringLiteral("陈小雪 - 他说_再见_.mp3")});
    // Refused twice: once with the first address, once with the one the second lookup gave.
    for (const int row : {2, 3}) QCOMPARE(service_.requests(audio_path(row)).size(), std::size_t(2));
}

void DownloadWindowTest::nothing_ticked_makes_only_the_directory() {
    click_download();
    QVERIFY(QDir(save_dir_).exists());
    QVERIFY(files_in(save_dir_).isEmpty());
    for (int row = 0; row < list().row_count(); ++row) QVERIFY(list().cell_text(row, k_column_state).empty());
}

// The batch's handler returns at once, the engine stops its task when the program's state is
// released, and nothing is left under the song's name.
void DownloadWindowTest::closing_mid_download_ends_promptly() {
    test::LoopbackServer slow;
    std::atomic<bool> stop_serving = false;
    slow.http().Get("/slow.mp3", [&stop_serving](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(10'000'000, "audio/mpeg", [&stop_serving](std::size_t, std::size_t, httplib::DataSink& sink) {
            if (stop_serving) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a slow line, not a wait of the test
            static const std::string chunk(4096, 'x');
            return sink.write(chunk.data(), chunk.size());
        });
    });
    slow.start();
    service_.set_canned_answer(std::string(sample::k_details_path),
                               {200, "{\"status\":1,\"data\":{\"play_url\":\"" + slow.url("/slow.mp3") + "\"}}"});
    tick({0, 1});  // the batch waits for the first while the second is due
    QElapsedTimer clock;
    qint64 closed_at = -1;
    QString state_when_closed;
    QTimer::singleShot(1000, this, [&] {
        state_when_closed = to_qstring(list().cell_text(0, k_column_state));
        closed_at = clock.elapsed();
        ui_->window().close();
    });
    clock.start();
    click_download();
    QVERIFY(closed_at >= 0);
    const qint64 handler_returned_after = clock.elapsed() - closed_at;
    QVERIFY2(handler_returned_after < 500, qPrintable(QString::number(handler_returned_after)));
    QCOMPARE(state_when_closed, ui_text("下载中"));
    ui_.reset();  // the window goes, then the exit routine stops the engine
    const qint64 ended_after = clock.elapsed() - closed_at;
    stop_serving = true;
    QVERIFY2(ended_after < 1000, qPrintable(QString::number(ended_after)));
    QVERIFY(files_in(save_dir_).isEmpty());
}

// With the pauses the program really takes. The row says which retry it waits for, the next
// row goes only after the last attempt, and the window's thread sleeps meanwhile.
void DownloadWindowTest::busy_song_is_asked_three_times_with_the_window_idle() {
    service_.set_canned_answer(audio_path(0), {503, "<html>busy</html>"});
    tick({0, 6});
    struct Seen {
        QString state;
        qint64 at_ms;
        std::size_t next_row_requests;
    };
    QList<Seen> seen;
    QElapsedTimer clock;
    const auto look = [&] {
        const QString state = to_qstring(list().cell_text(0, k_column_state));
        if (seen.isEmpty() || seen.last().state != state)
            seen.append({state, clock.elapsed(), service_.requests(audio_path(6)).size()});
    };
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, look);
    watch.start(20);
    clock.start();
    const qint64 cpu_before = thread_cpu_ms();
    click_download();
    const qint64 cpu_ms = thread_cpu_ms() - cpu_before;
    const qint64 wall_ms = clock.elapsed();
    watch.stop();
    // The next row may have gone within a tick of the last state.
    look();

    QVERIFY(wait_for_state(6, ui_text("下载完成")));
    QStringList states;
    for (const Seen& each : seen) states.append(each.state);
    const qsizetype first = states.indexOf(ui_text("重试 1/2"));
    QVERIFY2(first >= 0, qPrintable(states.join(QLatin1Char('|'))));
    QCOMPARE(states.mid(first, 3), (QStringList{ui_text("重试 1/2"), ui_text("重试 2/2"), ui_text("出错任务")}));
    const qint64 first_pause = seen[first + 1].at_ms - seen[first].at_ms;
    const qint64 second_pause = seen[first + 2].at_ms - seen[first + 1].at_ms;
    QVERIFY2(first_pause >= 900 && first_pause < 2000, qPrintable(QString::number(first_pause)));
    QVERIFY2(second_pause >= 2900 && second_pause < 4000, qPrintable(QString::number(second_pause)));
    QCOMPARE(seen[first + 1].next_row_requests, std::size_t(0));
    QCOMPARE(service_.requests(audio_path(0)).size(), std::size_t(3));
    QCOMPARE(service_.requests(std::string(sample::k_details_path)).size(), std::size_t(2));
    QVERIFY(list().is_ticked(0));
    QVERIFY(!list().is_ticked(6));
    QCOMPARE(files_in(save_dir_), QStringList{row_name(6) + QStringLiteral(".mp3")});
    // A wait that spun would take most of the wall time; painting and the watch above cost a few
    // per cent, more under sanitizers on a busy machine.
    QVERIFY2(cpu_ms * 8 < wall_ms, qPrintable(QStringLiteral("%1 ms of %2 ms").arg(cpu_ms).arg(wall_ms)));
}

// A service busy for a moment, and a signed address that expired before its song was asked for:
// the second details lookup gives an address that works.
void DownloadWindowTest::song_that_fails_first_lands_data() {
    QTest::addColumn<bool>("expired");
    QTest::newRow("503 once") << false;
    QTest::newRow("403 on the first address") << true;
}

void DownloadWindowTest::song_that_fails_first_lands() {
    QFETCH(bool, expired);
    const std::string expired_path = "/signed/expired.mp3";
    if (expired) {
        service_.set_canned_answer(std::string(sample::k_details_path),
                                   {200, "{\"status\":1,\"data\":{\"play_url\":\"" + service_.origin() + expired_path + "\"}}",
                                    "text/html; charset=utf-8", 1});
        service_.set_canned_answer(expired_path, {403, "<html>signature expired</html>"});
    } else {
        service_.set_canned_answer(audio_path(0), {503, "<html>busy</html>", "text/html; charset=utf-8", 1});
    }
    tick({0});
    click_download();
    QVERIFY(wait_for_state(0, ui_text("下载完成")));
    QVERIFY(!list().is_ticked(0));
    QCOMPARE(files_in(save_dir_), QStringList{row_name(0) + QStringLiteral(".mp3")});
    QVERIFY(file_bytes(save_dir_ + QLatin1Char('/') + row_name(0) + QStringLiteral(".mp3")) == served(0));
    // served() asked for the song once more.
    QCOMPARE(service_.requests(audio_path(0)).size(), std::size_t(expired ? 2 : 3));
    QCOMPARE(service_.requests(expired_path).size(), std::size_t(expired ? 1 : 0));
    QCOMPARE(service_.requests(std::string(sample::k_details_path)).size(), std::size_t(expired ? 2 : 1));
}

// The close box ends a pause before a retry as it ends a transfer.
void DownloadWindowTest::closing_while_a_retry_waits_ends_promptly() {
    ui_->state.download_object->set_retry_pauses_ms(60'000, 60'000);
    service_.set_canned_answer(audio_path(0), {503, "<html>busy</html>"});
    tick({0, 1});
    QElapsedTimer clock;
    qint64 closed_at = -1;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (closed_at >= 0 || to_qstring(list().cell_text(0, k_column_state)) != ui_text("重试 1/2")) return;
        closed_at = clock.elapsed();
        ui_->window().close();
    });
    watch.start(5);
    clock.start();
    click_download();
    watch.stop();
    QVERIFY(closed_at >= 0);
    const qint64 handler_returned_after = clock.elapsed() - closed_at;
    QVERIFY2(handler_returned_after < 500, qPrintable(QString::number(handler_returned_after)));
    ui_.reset();
    const qint64 ended_after = clock.elapsed() - closed_at;
    QVERIFY2(ended_after < 1000, qPrintable(QString::number(ended_after)));
    QCOMPARE(service_.requests(audio_path(0)).size(), std::size_t(1));
    QCOMPARE(service_.requests(audio_path(1)).size(), std::size_t(0));
    QVERIFY(files_in(save_dir_).isEmpty());
}

void DownloadWindowTest::external_mode_hands_rows_to_the_carried_program() {
    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    const QString program = work.path() + QStringLiteral("/Qorvik.exe");
    QTest::mouseClick(controls().选择框1, Qt::LeftButton);
    QVERIFY(controls().选择框1->isChecked());
    QCOMPARE(ui_->boxes.size(), std::size_t(1));
    QVERIFY(to_qstring(ui_->boxes[0].text).startsWith(ui_text("回调将不会有提示")));
    QCOMPARE(QFile(program).size(), qint64(carried_downloader_image().size()));
    QVERIFY(QFileInfo(program).isExecutable());
    // Ticking again leaves the program that is there alone.
    QTest::mouseClick(controls().选择框1, Qt::LeftButton);
    QCOMPARE(ui_->boxes.size(), std::size_t(1));
    QVERIFY(QFile::resize(program, 100));
    QTest::mouseClick(controls().选择框1, Qt::LeftButton);
    QCOMPARE(QFile(program).size(), qint64(100));
    QVERIFY(QFile::remove(program));
    ensure_downloader_file();

    tick({0});
    click_download();
    QCOMPARE(to_qstring(list().cell_text(0, k_column_progress)), ui_text("回调已启动"));
    QCOMPARE(to_qstring(list().cell_text(0, k_column_state)), ui_text("未知状态~"));
    QVERIFY(list().is_ticked(0));
    QCOMPARE(list().current_selection(), 0);
    const QString target = save_dir_ + QLatin1Char('/') + row_name(0) + QStringLiteral(".mp3");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(target), 20000);
    QCOMPARE(file_bytes(target), served(0));
    QVERIFY(QDir::setCurrent(previous));
}

// The engine and the carried program send the same request for one play address, whatever its
// characters: a song saved by either comes from the same place.
void DownloadWindowTest::both_modes_ask_for_a_chinese_address_alike() {
    test::LoopbackServer songs;
    const QByteArray song = served(0);
    songs.http().Get(".*", [&song](const httplib::Request&, httplib::Response& response) {
        response.set_content(song.toStdString(), "audio/mpeg");
    });
    songs.start();
    // 晴天 in the path, 周杰伦 in the query, as JSON escapes.
    service_.set_canned_answer(std::string(sample::k_details_path),
                               {200, "{\"status\":1,\"data\":{\"play_url\":\"" + songs.url("/\\u6674\\u5929.mp3") +
                                         "?singer=\\u5468\\u6770\\u4f26\"}}"});
    const QString target = save_dir_ + QLatin1Char('/') + row_name(0) + QStringLiteral(".mp3");

    tick({0});
    click_download();
    QVERIFY(wait_for_state(0, ui_text("下载完成")));
    const std::string engine_target = songs.last_request().target;
    QVERIFY2(engine_target.find("%E6%99%B4%E5%A4%A9") != std::string::npos, engine_target.c_str());
    QVERIFY(QFile::remove(target));

    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    QTest::mouseClick(controls().选择框1, Qt::LeftButton);
    QVERIFY(controls().选择框1->isChecked());
    tick({0});
    click_download();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(target), 20000);
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(songs.requests().size(), std::size_t(2));
    QCOMPARE(songs.last_request().target, engine_target);
}

// The close aborts the second details lookup of the hand-off; a downloader started after that
// would open its window with Melkora gone.
void DownloadWindowTest::closing_during_the_hand_off_starts_no_downloader() {
    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    // A stand-in that only notes each start, kept by the mode's switch as any existing program.
    const QString started = work.path() + QStringLiteral("/started.txt");
    QFile program(work.path() + QStringLiteral("/Qorvik.exe"));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\necho \"$1\" >> '" + started.toUtf8() + "'\n");
    program.close();
    QVERIFY(program.setPermissions(program.permissions() | QFile::ExeOwner));
    QTest::mouseClick(controls().选择框1, Qt::LeftButton);
    QVERIFY(controls().选择框1->isChecked());

    service_.set_delay(std::string(sample::k_details_path), std::chrono::seconds(20), 1, 1);
    tick({0});
    bool closed = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (closed || service_.request_count(sample::k_details_path) < 2) return;
        closed = true;
        ui_->window().close();
    });
    watch.start(5);
    click_download();
    watch.stop();
    QVERIFY(closed);
    ui_.reset();
    service_.clear_delays();

    // Any start before this one has run its script by the time this one's line is there.
    QVERIFY(start_downloader(" probe"));
    QTRY_VERIFY_WITH_TIMEOUT(file_bytes(started).contains("probe"), 10000);
    QCOMPARE(file_bytes(started), QByteArray("probe\n"));
    QVERIFY(QDir::setCurrent(previous));
}

QTEST_MAIN(DownloadWindowTest)
#include "download_window_test.moc"
