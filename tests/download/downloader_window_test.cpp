// The carried downloader's window in this process: closed while its download still looks up the
// host or waits to ask a busy server again, the download ends at once; an address that is or
// leads to a local file saves nothing.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>

#include "download/downloader_window.h"
#include "tests/support/hung_lookup.h"
#include "tests/support/loopback_server.h"
#include "web/pending_events.h"

using namespace melkora;

class DownloaderWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closing_during_a_name_lookup_ends_the_download_at_once();
    void closing_while_a_retry_waits_ends_the_download_at_once();
    void local_file_is_never_saved_data();
    void local_file_is_never_saved();

private:
    std::string target() const { return folder_->filePath(QStringLiteral("song.mp3")).toStdString(); }
    // Lists hidden entries too, but not . and .., so a hidden partial file left by a cut-off
    // download would still break the emptiness checks.
    QStringList folder_entries() const { return QDir(folder_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    std::unique_ptr<QTemporaryDir> folder_;
};

// Qt Test runs this once, before the first init, so the hook is already in place when each test
// calls run().
void DownloaderWindowTest::initTestCase() {
    // As the downloader's own start-up does: the window lives on while the download runs.
    set_pending_events_hook([] { QCoreApplication::processEvents(); });
}

// Qt Test calls init before and cleanup after every test function, so each test saves into its own
// fresh temporary folder and sees only what its own download left.
void DownloaderWindowTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
}

void DownloaderWindowTest::cleanup() { folder_.reset(); }

void DownloaderWindowTest::closing_during_a_name_lookup_ends_the_download_at_once() {
    DownloaderWindow window({"http://" + test::hanging_host_port("song") + "/song.mp3", target()});
    window.show();
    // The count is taken before run(), so a later rise means this download's own lookup has begun.
    const int lookups = test::hung_lookups_begun();
    QElapsedTimer clock;
    qint64 closed_at = -1;
    QTimer watch;
    // Polls every 5 ms while run() is still going, and times the close from the moment the lookup
    // is seen, so the check below measures only how long run() takes to return after the close.
    connect(&watch, &QTimer::timeout, this, [&] {
        if (test::hung_lookups_begun() == lookups) return;
        watch.stop();
        closed_at = clock.elapsed();
        window.close();
    });
    watch.start(5);
    clock.start();
    window.run();
    const qint64 returned = clock.elapsed();
    QVERIFY(closed_at >= 0);
    // The lookup would hang for 20 s.
    QVERIFY2(returned - closed_at < 1000, qPrintable(QString::number(returned - closed_at)));
    QVERIFY(!window.succeeded());
    // Neither the target nor any partial file may be left behind.
    QCOMPARE(folder_entries(), QStringList());
}

void DownloaderWindowTest::closing_while_a_retry_waits_ends_the_download_at_once() {
    // Every request gets a 503 with body busy, so no attempt succeeds and the window goes on to
    // its retries.
    test::RawHttpServer server([](const std::string&) {
        return test::RawReply{test::RawHttpServer::answer("503 Service Unavailable", "busy")};
    });
    DownloaderWindow window({server.url("/song.mp3"), target()});
    window.show();
    // Found by object name; the watch below reads its text to tell which retry pause is under way.
    const auto* state = window.findChild<QLabel*>(QStringLiteral("标签_状态"));
    QVERIFY(state != nullptr);
    QElapsedTimer clock;
    qint64 closed_at = -1;
    QTimer watch;
    // The second pause is the long one.
    connect(&watch, &QTimer::timeout, this, [&] {
        if (state->text() != QString::fromUtf8("重试 2/2")) return;
        watch.stop();
        closed_at = clock.elapsed();
        window.close();
    });
    watch.start(5);
    clock.start();
    window.run();
    const qint64 returned = clock.elapsed();
    QVERIFY(closed_at >= 0);
    QVERIFY2(returned - closed_at < 1000, qPrintable(QString::number(returned - closed_at)));
    QVERIFY(!window.succeeded());
    // Two requests in all, the first try and the first retry: closing during the pause before the
    // second retry keeps that request from being sent.
    QCOMPARE(server.requests().size(), std::size_t(2));
    QCOMPARE(folder_entries(), QStringList());
}

void DownloaderWindowTest::local_file_is_never_saved_data() {
    // The window is given either the file: address itself or an HTTP address whose server
    // redirects to it.
    QTest::addColumn<bool>("redirected");
    QTest::newRow("file address") << false;
    QTest::newRow("redirect to a file") << true;
}

void DownloaderWindowTest::local_file_is_never_saved() {
    QFETCH(bool, redirected);
    const std::string local = "file://" + folder_->filePath(QStringLiteral("local.mp3")).toStdString();
    QFile file(folder_->filePath(QStringLiteral("local.mp3")));
    // The source file holds real bytes, so a copy of it under the target name would show up as a
    // second entry.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("a local song") > 0);
    file.close();
    // Every request is answered with a 302 whose Location is the file: address, and Content-Length
    // 0 ends the reply right after the headers.
    test::RawHttpServer server([local](const std::string&) {
        return test::RawReply{"HTTP/1.1 302 Found\r\nLocation: " + local + "\r\nContent-Length: 0\r\n\r\n"};
    });
    DownloaderWindow window({redirected ? server.url("/song.mp3") : local, target()});
    window.run();
    QVERIFY(!window.succeeded());
    // Only the source file may remain, so song.mp3 was never created.
    QCOMPARE(folder_entries(), QStringList{QStringLiteral("local.mp3")});
}

QTEST_MAIN(DownloaderWindowTest)
#include "downloader_window_test.moc"
