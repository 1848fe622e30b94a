// The real window against a sample service that answers slowly, or whose host names are never
// looked up: the close box ends the program at once during every kind of request, the window
// paints while a request waits and handles the keys made meanwhile only after it, and a newer
// search wins over an older one still waiting.
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "catalogue/catalogue_handlers.h"
#include "catalogue/song_list_view.h"
#include "catalogue/song_list_widget.h"
#include "sampleservice/sample_service.h"
#include "shell/controls.h"
#include "shell/handlers.h"
#include "shell/qt_text.h"
#include "tests/support/hung_lookup.h"
#include "tests/support/loopback_server.h"
#include "tests/support/sample_window.h"

using namespace melkora;
using namespace std::chrono_literals;

namespace {

// A song address that never answers a plain GET, and answers a streaming player (which asks for
// stream metadata) at once with a page, or, when `stall_streaming` is set, never either.
class StallingSongServer {
public:
    explicit StallingSongServer(bool stall_streaming) {
        server_.http().Get("/song.mp3", [this, stall_streaming](const httplib::Request& request, httplib::Response& response) {
            if (request.has_header("Icy-MetaData") && !stall_streaming) {
                response.set_content("<html><body>no stream</body></html>", "text/html");
                return;
            }
            ++stalled_;
            while (!released_) std::this_thread::sleep_for(5ms);
            response.status = 503;
        });
        server_.start();
    }
    ~StallingSongServer() { released_ = true; }
    StallingSongServer(const StallingSongServer&) = delete;
    StallingSongServer& operator=(const StallingSongServer&) = delete;

    std::string url() const { return server_.url("/song.mp3"); }
    int stalled() const { return stalled_; }

private:
    std::atomic<bool> released_ = false;
    std::atomic<int> stalled_ = 0;
    test::LoopbackServer server_;
};

// One kind of request to close the window in: how the test makes it stall, what starts it, and
// when it is known to be waiting.
struct StalledRequest {
    const char* name;
    std::function<void(sample::SampleService&, test::SampleWindow&)> stall;
    std::function<void(test::SampleWindow&)> start;
    std::function<bool(const sample::SampleService&)> waiting;
};

constexpr auto k_stall = 20s;

bool requested(const sample::SampleService& service, std::string_view path, std::size_t count = 1) {
    return service.request_count(path) >= count;
}

void play_first_row(test::SampleWindow& ui) {
    ui.controls().超级列表框1->set_current_selection(0);
    play_selected_song(ui.window());
}

StallingSongServer* song_server = nullptr;

void point_first_row_at_song_server(sample::SampleService& service, bool stall_streaming) {
    static std::unique_ptr<StallingSongServer> server;
    server = std::make_unique<StallingSongServer>(stall_streaming);
    song_server = server.get();
    service.set_canned_answer(std::string(sample::k_details_path),
                              {200, "{\"status\":1,\"data\":{\"play_url\":\"" + server->url() + "\",\"lyrics\":\"\"}}"});
}

// Lookups of hanging names begun before the stall: the request waits once there is one more.
int lookups_before_stall = 0;

void hang_lookups_of(const char* host_variable) {
    lookups_before_stall = test::hung_lookups_begun();
    setenv(host_variable, test::hanging_host_port().c_str(), 1);
}

bool looking_up_a_hanging_name() { return test::hung_lookups_begun() > lookups_before_stall; }

// The details answer of every song names a play address whose host is never looked up.
void hang_play_address_lookups(sample::SampleService& service) {
    lookups_before_stall = test::hung_lookups_begun();
    service.set_canned_answer(std::string(sample::k_details_path),
                              {200, "{\"status\":1,\"data\":{\"play_url\":\"http://" + test::hanging_host_port("song") +
                                        "/song.mp3\",\"lyrics\":\"\"}}"});
}

const StalledRequest k_stalled_requests[] = {
    {"search, first request", [](auto& service, auto&) { service.set_delay(std::string(sample::k_search_path), k_stall); },
     [](auto& ui) { load_song_list(ui.window(), ansi("抖音")); },
     [](const auto& service) { return requested(service, sample::k_search_path); }},
    {"search, second request",
     [](auto& service, auto&) { service.set_delay(std::string(sample::k_search_path), k_stall, 1); },
     [](auto& ui) { load_song_list(ui.window(), ansi("抖音")); },
     [](const auto& service) { return requested(service, sample::k_search_path, 2); }},
    {"suggestions", [](auto& service, auto&) { service.set_delay(std::string(sample::k_tip_path), k_stall); },
     [](auto& ui) { ui.controls().编辑框_输入->setText(ui_text("晴")); },
     [](const auto& service) { return requested(service, sample::k_tip_path); }},
    {"details lookup", [](auto& service, auto&) { service.set_delay(std::string(sample::k_details_path), k_stall); },
     play_first_row, [](const auto& service) { return requested(service, sample::k_details_path); }},
    {"cover", [](auto& service, auto&) { service.set_delay("/cover/", k_stall); }, play_first_row,
     [](const auto& service) { return requested(service, "/cover/"); }},
    {"media open", [](auto& service, auto&) { point_first_row_at_song_server(service, true); }, play_first_row,
     [](const auto&) { return song_server->stalled() > 0; }},
    {"copy for local play", [](auto& service, auto&) { point_first_row_at_song_server(service, false); }, play_first_row,
     [](const auto&) { return song_server->stalled() > 0; }},
    {"download batch",
     [](auto& service, auto& ui) {
         service.set_delay("/audio/", k_stall);
         ui.controls().超级列表框1->set_ticked(0, true);
     },
     [](auto& ui) { download_ticked_songs(ui.window()); },
     [](const auto& service) { return requested(service, "/audio/"); }},
    {"search, name lookup", [](auto&, auto&) { hang_lookups_of("MELKORA_SEARCH_HOST"); },
     [](auto& ui) { load_song_list(ui.window(), ansi("抖音")); }, [](const auto&) { return looking_up_a_hanging_name(); }},
    {"suggestions, name lookup", [](auto&, auto&) { hang_lookups_of("MELKORA_TIP_HOST"); },
     [](auto& ui) { ui.controls().编辑框_输入->setText(ui_text("晴")); },
     [](const auto&) { return looking_up_a_hanging_name(); }},
    {"download batch, name lookup",
     [](auto& service, auto& ui) {
         hang_play_address_lookups(service);
         ui.controls().超级列表框1->set_ticked(0, true);
     },
     [](auto& ui) { download_ticked_songs(ui.window()); }, [](const auto&) { return looking_up_a_hanging_name(); }},
};

}  // namespace

class SlowServiceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closing_during_a_request_ends_the_program_at_once_data();
    void closing_during_a_request_ends_the_program_at_once();
    void window_paints_and_holds_keys_while_a_request_waits();
    void newer_search_wins_over_an_older_one_still_waiting();
    void newer_search_stops_an_older_one_still_looking_up_its_host();
    void program_closed_during_a_name_lookup_ends_at_once();

private:
    Controls& controls() { return ui_->controls(); }
    QWindow* window_handle() { return ui_->window().windowHandle(); }
    void type_into_window(const QString& text);

    sample::SampleService service_;
    QTemporaryDir save_root_;
    std::unique_ptr<test::SampleWindow> ui_;
};

void SlowServiceTest::initTestCase() {
    QVERIFY(service_.start());
    QVERIFY(save_root_.isValid());
}

void SlowServiceTest::init() {
    ui_ = std::make_unique<test::SampleWindow>(service_);
    QVERIFY(ui_->wait_until_active());
    controls().编辑框_保存目录->setText(save_root_.path() + QStringLiteral("/songs/"));
    load_song_list(ui_->window(), ansi("抖音"));
    QCOMPARE(controls().超级列表框1->row_count(), int(service_.catalogue().songs().size()));
    service_.clear_requests();
}

void SlowServiceTest::cleanup() {
    ui_.reset();
    service_.clear_delays();
}

void SlowServiceTest::type_into_window(const QString& text) {
    for (const QChar character : text) {
        QTest::sendKeyEvent(QTest::Click, window_handle(), Qt::Key_unknown, QString(character), Qt::NoModifier);
    }
}

void SlowServiceTest::closing_during_a_request_ends_the_program_at_once_data() {
    QTest::addColumn<int>("kind");
    for (int k = 0; k < int(std::size(k_stalled_requests)); ++k) QTest::newRow(k_stalled_requests[k].name) << k;
}

// The window closes while the handler waits; the application's loop then returns with 0, and
// the window and the exit routine are gone, all within a second of the click, with no box and no
// request sent after the close.
void SlowServiceTest::closing_during_a_request_ends_the_program_at_once() {
    QFETCH(int, kind);
    const StalledRequest& request = k_stalled_requests[kind];
    request.stall(service_, *ui_);
    QElapsedTimer clock;
    qint64 closed_at = -1;
    std::size_t requests_at_close = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (closed_at >= 0 || !request.waiting(service_)) return;
        requests_at_close = service_.request_count();
        closed_at = clock.elapsed();
        ui_->window().close();
    });
    QTimer::singleShot(0, this, [&] { request.start(*ui_); });
    QTimer::singleShot(10000, this, [] { QCoreApplication::exit(7); });  // a guard, not a wait
    watch.start(5);
    clock.start();
    QApplication::setQuitOnLastWindowClosed(true);
    const int exit_code = QApplication::exec();
    const qint64 loop_ended = clock.elapsed();
    ui_.reset();
    const qint64 ended = clock.elapsed();
    // The stall lasts 20 s: a close seen only after it would come far later than this.
    QVERIFY2(closed_at >= 0 && closed_at < 3000, qPrintable(QString::number(closed_at)));
    QCOMPARE(exit_code, 0);
    QVERIFY2(ended - closed_at < 1000, qPrintable(QStringLiteral("loop %1 ms, all %2 ms after the close")
                                                      .arg(loop_ended - closed_at)
                                                      .arg(ended - closed_at)));
    QVERIFY(ui_ == nullptr);
    QCOMPARE(service_.request_count(), requests_at_close);
}

// The list keeps its songs while the search waits; a repaint asked for meanwhile arrives, and
// the letter typed meanwhile reaches the input box only once the answer is in.
void SlowServiceTest::window_paints_and_holds_keys_while_a_request_waits() {
    service_.set_delay(std::string(sample::k_search_path), 600ms, 0, 1);
    controls().编辑框_输入->setFocus();
    controls().编辑框_输入->clear();
    int paints_during_wait = 0;
    bool answered = false;
    QString text_during_wait;
    struct PaintCounter : QObject {
        std::function<void()> on_paint;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) on_paint();
            return false;
        }
    } counter;
    counter.on_paint = [&] {
        if (!answered) ++paints_during_wait;
    };
    QTimer::singleShot(150, this, [&] {
        QApplication::instance()->installEventFilter(&counter);
        ui_->window().update();
        type_into_window(QStringLiteral("x"));
    });
    QTimer::singleShot(400, this, [&] { text_during_wait = controls().编辑框_输入->text(); });
    load_song_list(ui_->window(), ansi("抖音"));
    answered = true;
    QApplication::instance()->removeEventFilter(&counter);
    QVERIFY(paints_during_wait > 0);
    QCOMPARE(text_during_wait, QString());
    QTRY_COMPARE(controls().编辑框_输入->text(), QStringLiteral("x"));
}

// The second keyword and its Enter are typed while the first search waits for its first answer.
// The second search then runs to its end; the first sends nothing more and leaves the list alone.
void SlowServiceTest::newer_search_wins_over_an_older_one_still_waiting() {
    service_.set_delay(std::string(sample::k_search_path), 800ms, 0, 1);
    controls().编辑框_输入->setFocus();
    QTimer::singleShot(150, this, [&] {
        controls().编辑框_输入->selectAll();
        type_into_window(QStringLiteral("晴天"));
        QTest::keyClick(window_handle(), Qt::Key_Return);
    });
    load_song_list(ui_->window(), ansi("抖音"));
    QTRY_COMPARE(service_.requests(sample::k_search_path).size(), std::size_t(3));
    const auto searches = service_.requests(sample::k_search_path);
    const std::string first_keyword = "keyword=%E6%8A%96%E9%9F%B3";  // 抖音
    const std::string second_keyword = "keyword=%E6%99%B4%E5%A4%A9";  // 晴天
    QVERIFY2(searches[0].find(first_keyword) != std::string::npos, searches[0].c_str());
    QVERIFY2(searches[1].find(second_keyword) != std::string::npos, searches[1].c_str());
    QVERIFY2(searches[2].find(second_keyword) != std::string::npos, searches[2].c_str());
    const auto expected = service_.catalogue().search("晴天");
    SongListWidget& list = *controls().超级列表框1;
    QCOMPARE(list.row_count(), int(expected.size()));
    for (int row = 0; row < list.row_count(); ++row)
        QCOMPARE(ansi_to_utf8(list.cell_text(row, k_column_name)), expected[std::size_t(row)]->file_name());
    QVERIFY(!controls().列表框_预热->isVisible());
    QVERIFY(ui_->boxes.empty());
    // Nothing of the first search arrives later either.
    QTest::qWait(300);
    QCOMPARE(service_.requests(sample::k_search_path).size(), std::size_t(3));
}

// The older search still looks up its host when a newer one begins. The older one's request is
// stopped then: it returns as soon as the newer search is done, with the newer songs in the list.
void SlowServiceTest::newer_search_stops_an_older_one_still_looking_up_its_host() {
    hang_lookups_of("MELKORA_SEARCH_HOST");
    QElapsedTimer clock;
    qint64 newer_done = -1;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!looking_up_a_hanging_name()) return;
        watch.stop();
        test::point_hosts_at(service_.host_port());
        load_song_list(ui_->window(), ansi("晴天"));
        newer_done = clock.elapsed();
    });
    watch.start(5);
    clock.start();
    load_song_list(ui_->window(), ansi("抖音"));
    const qint64 older_done = clock.elapsed();
    QVERIFY(newer_done >= 0);
    // The lookup would hang for 20 s.
    QVERIFY2(older_done - newer_done < 1000, qPrintable(QString::number(older_done - newer_done)));
    const auto expected = service_.catalogue().search("晴天");
    QCOMPARE(controls().超级列表框1->row_count(), int(expected.size()));
    QCOMPARE(service_.requests(sample::k_search_path).size(), std::size_t(2));
    QVERIFY(ui_->boxes.empty());
}

namespace {

constexpr char k_child_variable[] = "MELKORA_TEST_CLOSE_DURING_LOOKUP";
constexpr char k_closing_line[] = "closing the window\n";

// The child program: the window searches on a host whose name is never looked up, and is closed
// while the lookup hangs; it says so on its output just before.
int close_during_a_name_lookup() {
    sample::SampleService service;
    if (!service.start()) return 2;
    test::SampleWindow ui(service);
    hang_lookups_of("MELKORA_SEARCH_HOST");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &ui.window(), [&] {
        if (!looking_up_a_hanging_name()) return;
        watch.stop();
        std::fputs(k_closing_line, stdout);
        std::fflush(stdout);
        ui.window().close();
    });
    QTimer::singleShot(0, &ui.window(), [&ui] { load_song_list(ui.window(), ansi("抖音")); });
    watch.start(5);
    QApplication::setQuitOnLastWindowClosed(true);
    return QApplication::exec();
}

}  // namespace

// The whole program, service and window, ends within a second of the close, its exit included.
void SlowServiceTest::program_closed_during_a_name_lookup_ends_at_once() {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(k_child_variable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    QElapsedTimer clock;
    qint64 closing_at = -1;
    qint64 ended_at = -1;
    QByteArray output;
    connect(&child, &QProcess::readyReadStandardOutput, this, [&] {
        output += child.readAllStandardOutput();
        if (closing_at < 0 && output.contains(k_closing_line)) closing_at = clock.elapsed();
    });
    connect(&child, &QProcess::finished, this, [&] { ended_at = clock.elapsed(); });
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {});
    QTRY_VERIFY_WITH_TIMEOUT(ended_at >= 0, 60000);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(closing_at >= 0, output.constData());
    // The lookup would hang for 20 s.
    QVERIFY2(ended_at - closing_at < 1000, qPrintable(QString::number(ended_at - closing_at)));
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    if (qEnvironmentVariableIsSet(k_child_variable)) return close_during_a_name_lookup();
    SlowServiceTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "slow_service_test.moc"
