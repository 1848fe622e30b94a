// The carried downloader as Melkora writes it out and starts it: the file is the built program,
// one already there is left alone, the program saves an address into a percent-encoded Chinese
// path and logs it, commands inside an address reach no shell, a busy server is asked again, and
// its window ends by itself. A song whose content is no MP3 lands under the extension of its
// content, never over a file already there.
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

#include "download/carried_downloader.h"
#include "download/external_downloader.h"
#include "shell/qt_text.h"
#include "tests/support/loopback_server.h"

using namespace melkora;

namespace {

// An MPEG frame header, then all byte values, zeros included, in an order no simple pattern
// reproduces by accident.
const std::string& served_song() {
    // 300 KiB plus 17 bytes; byte i is (i*31 + i/509) mod 256, so every byte value appears, zeros
    // included.
    static const std::string song = [] {
        std::string bytes(300 * 1024 + 17, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + i / 509) & 0xFF);
        // The first four bytes become the frame header, so the content is recognised as MP3.
        bytes.replace(0, 4, "\xFF\xFB\x90\x64");
        return bytes;
    }();
    return song;
}

// The served song's bytes behind another container's signature.
std::string song_in(std::string_view signature) {
    std::string bytes = served_song();
    // Overwrites only the first signature.size() bytes; the length and the rest of the bytes stay
    // those of served_song.
    return bytes.replace(0, signature.size(), signature);
}

// Planted in a target before a run; it must still be there, byte for byte, afterwards.
const QByteArray k_users_copy = "the user's own copy";

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    // An empty array when the file cannot be opened, so a missing file fails any comparison with
    // non-empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_text(const QString& path, const QByteArray& text) {
    QFile file(path);
    // True only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// A detached program is reaped by whoever adopted it; until then it lingers as a zombie.
bool process_ended(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // No stat file means no such process any more.
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    // The state letter follows the last ')' and one space. lastIndexOf handles a program name that
    // itself holds ')': in "41 (Qorvik.exe) Z 1", the text after the parenthesis is " Z", so the
    // process counts as ended.
    const qsizetype name_end = text.lastIndexOf(')');
    return name_end < 0 || text.mid(name_end + 2, 1) == QByteArray("Z");
}

// The log lines beside the program, each split into its tab-separated fields.
QList<QStringList> log_records(const QString& path) {
    QList<QStringList> records;
    const QString text = QString::fromUtf8(file_bytes(path));
    // Empty lines are skipped. Fields stay in logged order, so index 1 onward holds the address,
    // the target and the last field.
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        records.append(line.split(QLatin1Char('\t')));
    }
    return records;
}

}  // namespace

// Each slot runs in a fresh temporary directory made current, because the program is written to,
// and logs into, the current directory.
class CarriedDownloaderTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void written_program_is_the_built_one();
    void program_already_there_is_left_alone();
    void saves_into_an_encoded_chinese_path_and_logs_it();
    void commands_in_the_address_never_run();
    void read_only_current_directory_sends_it_to_the_data_folder();
    void page_instead_of_audio_is_logged_and_not_saved();
    void existing_target_is_kept_and_the_program_ends_with_one();
    void song_busy_at_first_is_saved_on_the_second_attempt();
    void song_lands_under_the_extension_of_its_content();
    void existing_file_under_the_content_extension_is_kept();

private:
    QString in_work(const QString& name) const { return work_->path() + QLatin1Char('/') + name; }
    // Starts the written program as Melkora does and waits until its window has closed itself.
    void run_downloader(const QStringList& targets, const QStringList& addresses);

    // Counts hits on /busy-once.bin. It is atomic because the server's handler threads update it,
    // and it is never reset, so only one slot may use that route.
    std::atomic<int> busy_once_requests_{0};
    // One loopback server serves every slot; its routes are registered once in initTestCase.
    test::LoopbackServer server_;
    std::unique_ptr<QTemporaryDir> work_;
    // Restored in cleanup so later slots, and the temporary directory's removal, do not depend on
    // this one.
    QString previous_directory_;
};

void CarriedDownloaderTest::initTestCase() {
    server_.http().Get("/song.bin", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(served_song(), "application/octet-stream");
    });
    // The regex route serves each container's signature on the served song. The WAV signature is
    // built with an explicit length of 12 because it holds four zero bytes.
    server_.http().Get(R"(/song\.(flac|ogg|wav))", [](const httplib::Request& request, httplib::Response& response) {
        const std::string kind = request.matches[1];
        const std::string signature = kind == "flac" ? "fLaC" : kind == "ogg" ? "OggS" : std::string("RIFF\0\0\0\0WAVE", 12);
        response.set_content(song_in(signature), "application/octet-stream");
    });
    server_.http().Get("/busy", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<html><body>Server busy</body></html>", "text/html");
    });
    server_.http().Get("/busy-once.bin", [this](const httplib::Request&, httplib::Response& response) {
        // The first request gets 503 with an HTML page; every later one gets the song.
        if (busy_once_requests_++ == 0) {
            response.status = 503;
            response.set_content("<html><body>Service unavailable</body></html>", "text/html");
            return;
        }
        response.set_content(served_song(), "application/octet-stream");
    });
    // Started only after every route is registered.
    server_.start();
}

void CarriedDownloaderTest::init() {
    work_ = std::make_unique<QTemporaryDir>();
    QVERIFY(work_->isValid());
    previous_directory_ = QDir::currentPath();
    // Made current so ensure_downloader_file writes Qorvik.exe into the temporary folder.
    QVERIFY(QDir::setCurrent(work_->path()));
}

void CarriedDownloaderTest::cleanup() {
    QDir::setCurrent(previous_directory_);
    // The old directory is restored first, so the process is not left inside a folder being
    // deleted.
    work_.reset();
}

void CarriedDownloaderTest::run_downloader(const QStringList& targets, const QStringList& addresses) {
    QVERIFY(ensure_downloader_file());
    QList<qint64> pids;
    for (qsizetype i = 0; i < targets.size(); ++i) {
        // A leading space, the percent-encoded target, a space, then the address exactly as given.
        // Encoding keeps spaces and non-ASCII characters in the target inside one argument, while
        // ';' and '$(...)' in the address reach the program untouched.
        const Text parameters = " " + percent_encode(from_qstring(targets[i])) + " " + from_qstring(addresses[i]);
        qint64 pid = 0;
        QVERIFY(start_downloader(parameters, &pid));
        pids.append(pid);
    }
    // Five seconds of countdown after the download, then the window closes and the program ends.
    for (const qint64 pid : pids) QTRY_VERIFY_WITH_TIMEOUT(process_ended(pid), 20000);
}

void CarriedDownloaderTest::written_program_is_the_built_one() {
    QVERIFY(ensure_downloader_file());
    const QString program = in_work(QStringLiteral("Qorvik.exe"));
    const std::span<const unsigned char> image = carried_downloader_image();
    // The embedded image must match the built program file in size and, once written, byte for
    // byte, and the written file must be executable.
    QCOMPARE(qint64(image.size()), QFileInfo(QString::fromUtf8(MELKORA_DOWNLOADER_PROGRAM)).size());
    QCOMPARE(file_bytes(program), QByteArray(reinterpret_cast<const char*>(image.data()), qsizetype(image.size())));
    QVERIFY(QFileInfo(program).isExecutable());
}

void CarriedDownloaderTest::program_already_there_is_left_alone() {
    const QString program = in_work(QStringLiteral("Qorvik.exe"));
    // A non-executable file already at the program's path: ensure_downloader_file succeeds without
    // touching its bytes or its permissions.
    QVERIFY(write_text(program, "not the program"));
    QVERIFY(ensure_downloader_file());
    QCOMPARE(file_bytes(program), QByteArray("not the program"));
    QVERIFY(!QFileInfo(program).isExecutable());
}

void CarriedDownloaderTest::saves_into_an_encoded_chinese_path_and_logs_it() {
    const QString target = in_work(QString::fromUtf8("海阔天空 한.mp3"));
    const QString address = QString::fromStdString(server_.url("/song.bin"));
    run_downloader({target}, {address});
    // A failed QVERIFY inside run_downloader returns only from that helper, so the slot checks for
    // failure itself before reading files.
    if (QTest::currentTestFailed()) return;

    QCOMPARE(file_bytes(target), QByteArray::fromStdString(served_song()));
    const QList<QStringList> records = log_records(in_work(QString::fromUtf8("下载信息.TXT")));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].size(), 4);
    // The first field is not compared; the rest are the address, the target and the saved size in
    // bytes.
    QCOMPARE(records[0].mid(1), (QStringList{address, target, QString::number(served_song().size())}));
    QVERIFY(!QFile::exists(in_work(QString::fromUtf8("错误信息.TXT"))));
}

void CarriedDownloaderTest::commands_in_the_address_never_run() {
    const QStringList targets{in_work(QString::fromUtf8("分号.mp3")), in_work(QString::fromUtf8("替换.mp3"))};
    const QString song = QString::fromStdString(server_.url("/song.bin"));
    // A shell reading either address would run "touch x" and leave a file named x.
    const QStringList addresses{song + QStringLiteral(";touch x"), song + QStringLiteral("$(touch x)")};
    run_downloader(targets, addresses);
    if (QTest::currentTestFailed()) return;

    QDirIterator everything(work_->path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
    while (everything.hasNext()) QVERIFY2(everything.nextFileInfo().fileName() != QStringLiteral("x"), "a shell ran");
    // Neither address names the served song, so neither download succeeds.
    for (const QString& target : targets) QVERIFY(!QFile::exists(target));
    QList<QStringList> records = log_records(in_work(QString::fromUtf8("错误信息.TXT")));
    QCOMPARE(records.size(), 2);
    QStringList logged;
    // The two programs run at once and may log in either order, so records and expectations are
    // both sorted before comparing.
    for (const QStringList& record : records) logged.append(record.value(1) + QLatin1Char('|') + record.value(2));
    logged.sort();
    QStringList expected{addresses[0] + QLatin1Char('|') + targets[0], addresses[1] + QLatin1Char('|') + targets[1]};
    expected.sort();
    QCOMPARE(logged, expected);
}

// An installed Melkora may run in a folder of its own that the user cannot write to.
void CarriedDownloaderTest::read_only_current_directory_sends_it_to_the_data_folder() {
    // Root ignores permission bits and would write into the read-only folder anyway.
    if (::geteuid() == 0) QSKIP("root writes to read-only folders");
    QTemporaryDir data;
    const QByteArray previous_data = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // Read and execute only, so the program cannot be written into the current directory.
    QFile::setPermissions(work_->path(), QFile::ReadOwner | QFile::ExeOwner);
    const bool written = ensure_downloader_file();
    // Write permission and XDG_DATA_HOME are restored before any QVERIFY, because a failed check
    // would return before restoring them.
    QFile::setPermissions(work_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_DATA_HOME", previous_data);
    QVERIFY(written);
    // The fallback location is $XDG_DATA_HOME/melkora/Qorvik.exe.
    QVERIFY(QFileInfo(data.path() + QStringLiteral("/melkora/Qorvik.exe")).isExecutable());
    QVERIFY(!QFileInfo::exists(in_work(QStringLiteral("Qorvik.exe"))));
}

// The service answers an expired address with a page and 200: that page is no song.
void CarriedDownloaderTest::page_instead_of_audio_is_logged_and_not_saved() {
    const QString target = in_work(QString::fromUtf8("忙.mp3"));
    const QString address = QString::fromStdString(server_.url("/busy"));
    run_downloader({target}, {address});
    if (QTest::currentTestFailed()) return;

    // Only the program and the error log remain: no target file and no partial download.
    const QStringList left = QDir(work_->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(left, (QStringList{QStringLiteral("Qorvik.exe"), QString::fromUtf8("错误信息.TXT")}));
    const QList<QStringList> records = log_records(in_work(QString::fromUtf8("错误信息.TXT")));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].mid(1, 2), (QStringList{address, target}));
}

// A second run over songs already saved must not download them again over the first.
void CarriedDownloaderTest::existing_target_is_kept_and_the_program_ends_with_one() {
    const QString target = in_work(QString::fromUtf8("晴天.mp3"));
    QVERIFY(write_text(target, k_users_copy));
    QVERIFY(ensure_downloader_file());
    const std::size_t requests_before = server_.requests().size();
    const QString address = QString::fromStdString(server_.url("/song.bin"));
    QProcess downloader;
    // Started directly rather than through run_downloader so the exit code can be read; 1 marks
    // the skipped target.
    downloader.start(in_work(QStringLiteral("Qorvik.exe")),
                     {QString::fromStdString(percent_encode(from_qstring(target))), address});
    QVERIFY(downloader.waitForFinished(20000));
    QCOMPARE(downloader.exitStatus(), QProcess::NormalExit);
    QCOMPARE(downloader.exitCode(), 1);

    QCOMPARE(file_bytes(target), k_users_copy);
    // An unchanged request count shows the program never contacted the server for a target that
    // already exists.
    QCOMPARE(server_.requests().size(), requests_before);
    const QList<QStringList> records = log_records(in_work(QString::fromUtf8("错误信息.TXT")));
    QCOMPARE(records.size(), 1);
    // The last field is the marker 本地存在, logged in place of a byte count.
    QCOMPARE(records[0].mid(1), (QStringList{address, target, QString::fromUtf8("本地存在")}));
    QVERIFY(!QFile::exists(in_work(QString::fromUtf8("下载信息.TXT"))));
}

void CarriedDownloaderTest::song_busy_at_first_is_saved_on_the_second_attempt() {
    const QString target = in_work(QString::fromUtf8("稍后.mp3"));
    const QString address = QString::fromStdString(server_.url("/busy-once.bin"));
    run_downloader({target}, {address});
    if (QTest::currentTestFailed()) return;

    // Exactly two requests: the 503, then the successful retry.
    QCOMPARE(busy_once_requests_.load(), 2);
    QCOMPARE(file_bytes(target), QByteArray::fromStdString(served_song()));
    QCOMPARE(log_records(in_work(QString::fromUtf8("下载信息.TXT"))).size(), 1);
    QVERIFY(!QFile::exists(in_work(QString::fromUtf8("错误信息.TXT"))));
}

// The address says nothing of the content; the name is that of the content, the ".mp3" asked
// for gives way.
void CarriedDownloaderTest::song_lands_under_the_extension_of_its_content() {
    struct Case {
        const char* path;
        std::string body;
        const char* asked_name;
        const char* saved_name;
    };
    // Every asked name ends in ".mp3"; the saved name takes the content's extension, and "歌.四"
    // keeps its inner dot.
    const Case cases[] = {
        {"/song.bin", served_song(), "歌 - 一.mp3", "歌 - 一.mp3"},
        {"/song.flac", song_in("fLaC"), "歌 - 二.mp3", "歌 - 二.flac"},
        {"/song.ogg", song_in("OggS"), "歌 - 三.mp3", "歌 - 三.ogg"},
        {"/song.wav", song_in(std::string("RIFF\0\0\0\0WAVE", 12)), "歌.四.mp3", "歌.四.wav"},
    };
    QStringList targets;
    QStringList addresses;
    for (const Case& song : cases) {
        targets.append(in_work(QString::fromUtf8(song.asked_name)));
        addresses.append(QString::fromStdString(server_.url(song.path)));
    }
    run_downloader(targets, addresses);
    if (QTest::currentTestFailed()) return;

    QStringList expected{QStringLiteral("Qorvik.exe"), QString::fromUtf8("下载信息.TXT")};
    for (const Case& song : cases) {
        const QString saved = QString::fromUtf8(song.saved_name);
        QVERIFY2(file_bytes(in_work(saved)) == QByteArray::fromStdString(song.body), qPrintable(saved));
        expected.append(saved);
    }
    expected.sort();
    // The exact listing also shows that no file remains under an ".mp3" name beside a renamed one.
    QCOMPARE(QDir(work_->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    QStringList logged;
    // Field 2 of each success record is the path actually saved, so it must be the renamed path.
    for (const QStringList& record : log_records(in_work(QString::fromUtf8("下载信息.TXT")))) logged.append(record.value(2));
    logged.sort();
    QStringList saved_paths;
    for (const Case& song : cases) saved_paths.append(in_work(QString::fromUtf8(song.saved_name)));
    saved_paths.sort();
    QCOMPARE(logged, saved_paths);
}

// The ".mp3" name is free, but the content asks for a name the user already has.
void CarriedDownloaderTest::existing_file_under_the_content_extension_is_kept() {
    const QString target = in_work(QString::fromUtf8("稻香.mp3"));
    const QString users_file = in_work(QString::fromUtf8("稻香.flac"));
    QVERIFY(write_text(users_file, k_users_copy));
    QVERIFY(ensure_downloader_file());
    const QString address = QString::fromStdString(server_.url("/song.flac"));
    QProcess downloader;
    downloader.start(in_work(QStringLiteral("Qorvik.exe")),
                     {QString::fromStdString(percent_encode(from_qstring(target))), address});
    QVERIFY(downloader.waitForFinished(20000));
    QCOMPARE(downloader.exitStatus(), QProcess::NormalExit);
    // The content is FLAC, so the program aims at 稻香.flac. That file exists, so it writes nothing,
    // leaves the ".mp3" name unused and exits with 1.
    QCOMPARE(downloader.exitCode(), 1);

    QCOMPARE(file_bytes(users_file), k_users_copy);
    QVERIFY(!QFile::exists(target));
    const QStringList left = QDir(work_->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(left, (QStringList{QStringLiteral("Qorvik.exe"), QString::fromUtf8("稻香.flac"), QString::fromUtf8("错误信息.TXT")}));
    const QList<QStringList> records = log_records(in_work(QString::fromUtf8("错误信息.TXT")));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].value(3), QString::fromUtf8("本地存在"));
}

// QTEST_MAIN supplies main() and runs every private slot. The moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(CarriedDownloaderTest)
#include "carried_downloader_test.moc"
