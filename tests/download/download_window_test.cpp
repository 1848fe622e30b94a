// The batch download in the real window, against the sample service on loopback: ticked rows go
// one after another into the save directory with exactly the served bytes, names made safe and
// kept apart, existing files left alone, failing rows marked and the batch going on; closing
// the window mid-download; the external downloader mode.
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

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "catalogue/catalogue_handlers.h"
#include "catalogue/song_list_widget.h"
#include "download/carried_downloader.h"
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

}  // namespace

class DownloadWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ticked_rows_land_with_the_served_bytes_data();
    void ticked_rows_land_with_the_served_bytes();
    void same_name_twice_gets_a_suffix();
    void existing_file_stays_untouched();
    void rows_that_fail_are_marked_and_the_batch_goes_on();
    void nothing_ticked_makes_only_the_directory();
    void closing_mid_download_ends_promptly();
    void external_mode_hands_rows_to_the_carried_program();

private:
    Controls& controls() { return ui_->controls(); }
    SongListWidget& list() { return *controls().超级列表框1; }
    QString row_name(int row) { return to_qstring(list().cell_text(row, k_column_name)); }
    QByteArray served(int row);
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

// A row without a play address and a row whose song answers 404: both marked, both keep their
// ticks for the next click, and the rows after them still download.
void DownloadWindowTest::rows_that_fail_are_marked_and_the_batch_goes_on() {
    list().set_cell_text(0, k_column_url, service_.origin() + "/yy/index.php?r=play/getdata&hash=00&album_id=1&_=");
    const auto& failing = service_.catalogue().songs()[2];
    service_.set_canned_answer("/audio/" + failing.hash + ".mp3", {404, "<html>gone</html>"});
    tick({0, 2, 4});
    click_download();
    QVERIFY(wait_for_state(4, ui_text("下载完成")));
    QCOMPARE(to_qstring(list().cell_text(0, k_column_state)), ui_text("错误地址"));
    QCOMPARE(to_qstring(list().cell_text(2, k_column_state)), ui_text("出错任务"));
    QVERIFY(list().is_ticked(0));
    QVERIFY(list().is_ticked(2));
    QCOMPARE(files_in(save_dir_), QStringList{QStringLiteral("陈小雪 - 他说_再见_.mp3")});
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

QTEST_MAIN(DownloadWindowTest)
#include "download_window_test.moc"
