// Songs a music library can use, downloaded in the real window from the sample service: each
// read back by TagLib and by mutagen with the details answer's names, the cover's bytes and the
// lyrics, the audio exactly as served, the name of its content's extension and a lyrics file
// beside it; and the service's bytes untouched when the settings file turns both off.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "catalogue/catalogue_handlers.h"
#include "catalogue/song_list_widget.h"
#include "download/audio_container.h"
#include "download/lyrics_file.h"
#include "sampleservice/sample_answers.h"
#include "sampleservice/sample_media.h"
#include "shell/controls.h"
#include "shell/handlers.h"
#include "shell/main_window.h"
#include "shell/qt_text.h"
#include "tests/download/tag_read_back.h"
#include "tests/support/sample_window.h"
#include "web/page_request.h"

using namespace melkora;

namespace {

// Passed to the sample service as its first option. The list rows from this index to its end are
// the only ones these cases tick, download and check.
constexpr int k_generated_songs = 12;

// Reads the whole file. A file that cannot be opened gives an empty string, which the checks treat
// as a song that did not arrive.
std::string file_bytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Drops a leading three-byte UTF-8 byte order mark, because the lyrics read back from the tags are
// compared without one.
std::string without_byte_order_mark(const std::string& text) {
    return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
}

}  // namespace

class DownloadTagsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void library_songs_land_tagged_with_their_lyrics_files();
    void both_settings_off_keep_the_served_bytes();
    void existing_file_of_the_contents_name_stays();

private:
    Controls& controls() { return ui_->controls(); }
    SongListWidget& list() { return *controls().超级列表框1; }
    const sample::SampleSong& song(int row) { return service_.catalogue().songs()[std::size_t(row)]; }
    // Fetches the row's audio straight from the service as the reference bytes; each call adds one
    // more request to the service.
    std::string served(int row) { return fetch_page_inet(service_.origin() + "/audio/" + song(row).hash + ".mp3"); }
    // The song's file name as the batch makes it: the row's name, made safe, and its content's extension.
    QString file_of(int row, AudioContainer container);
    void write_settings(const char* text);
    void download_library_rows();

    sample::SampleService service_{{k_generated_songs, {}, 30, true}};
    // Holds the config folder plus one songsN folder per case, and lives for the whole run.
    QTemporaryDir root_;
    QString save_dir_;
    std::unique_ptr<test::SampleWindow> ui_;
};

void DownloadTagsWindowTest::initTestCase() {
    QVERIFY(service_.start());
    QVERIFY(root_.isValid());
    // The user's own settings must not reach the test.
    QVERIFY(qputenv("XDG_CONFIG_HOME", (root_.path() + QStringLiteral("/config")).toUtf8()));
}

// The counter lives across cases, so each case saves into its own songs1, songs2, … folder.
// Removing the settings file first means the defaults apply unless the case writes one before
// downloading. A fresh window is then built, and the loaded list must have one row per catalogue
// song.
void DownloadTagsWindowTest::init() {
    static int run = 0;
    save_dir_ = root_.path() + QStringLiteral("/songs%1").arg(++run);
    QFile::remove(root_.path() + QStringLiteral("/config/melkora/melkora.conf"));
    ui_ = std::make_unique<test::SampleWindow>(service_);
    QVERIFY(ui_->wait_until_active());
    set_engine_network_options(ui_->window());
    controls().编辑框_保存目录->setText(save_dir_ + QLatin1Char('/'));
    load_song_list(ui_->window(), ansi("抖音"));
    QCOMPARE(list().row_count(), int(service_.catalogue().songs().size()));
}

void DownloadTagsWindowTest::cleanup() { ui_.reset(); }

QString DownloadTagsWindowTest::file_of(int row, AudioContainer container) {
    const QString name = to_qstring(list().cell_text(row, k_column_name));
    QString safe = name;
    for (const QChar bad : QStringLiteral("\\/:*?\"<>|")) safe.replace(bad, QLatin1Char('_'));
    return save_dir_ + QLatin1Char('/') + safe + QLatin1Char('.') + QString::fromUtf8(container_name(container).data());
}

// Writes into root_/config, where initTestCase pointed XDG_CONFIG_HOME. The file is closed when
// the QFile goes out of scope, which happens before the download is started.
void DownloadTagsWindowTest::write_settings(const char* text) {
    QVERIFY(QDir().mkpath(root_.path() + QStringLiteral("/config/melkora")));
    QFile file(root_.path() + QStringLiteral("/config/melkora/melkora.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Ticks every library row, clicks download and waits up to 30 s for the last row to read done. It
// then requires every earlier library row to read done as well.
void DownloadTagsWindowTest::download_library_rows() {
    const int last = list().row_count() - 1;
    for (int row = k_generated_songs; row <= last; ++row) list().set_ticked(row, true);
    QTest::mouseClick(controls().按钮_下载, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(to_qstring(list().cell_text(last, k_column_state)), ui_text("下载完成"), 30000);
    for (int row = k_generated_songs; row <= last; ++row)
        QCOMPARE(to_qstring(list().cell_text(row, k_column_state)), ui_text("下载完成"));
}

// Every kind other than flac and m4a, tagged MP3 included, is saved as MP3.
static AudioContainer container_of(sample::SongAudio audio) {
    switch (audio) {
        case sample::SongAudio::flac: return AudioContainer::flac;
        case sample::SongAudio::m4a: return AudioContainer::m4a;
        default: return AudioContainer::mp3;
    }
}

// For each library row, checks the song file under its content's extension, its audio against the
// served audio, and what both tag readers see. It also checks the lyrics file beside any song with
// lyrics, and that the folder holds only these files.
void DownloadTagsWindowTest::library_songs_land_tagged_with_their_lyrics_files() {
    download_library_rows();
    QStringList expected;
    for (int row = k_generated_songs; row < list().row_count(); ++row) {
        const sample::SampleSong& s = song(row);
        const AudioContainer container = container_of(s.audio);
        const QString path = file_of(row, container);
        expected << QFileInfo(path).fileName();
        // A song without lyrics expects none. A cover served as a page expects no picture; any
        // other cover expects the bitmap made from the song's index plus one.
        const std::string lyrics = s.has_lyrics ? sample::lyrics_of(s) : std::string();
        const std::string cover = s.cover_is_page ? std::string() : sample::cover_bitmap(unsigned(s.index) + 1);
        const std::string song_bytes = file_bytes(path);
        QVERIFY2(!song_bytes.empty(), qPrintable(path));
        // The served MP3's audio: after its tag, before its ID3v1 trailer.
        std::string audio = test::audio_payload(served(row), container);
        // A tagged MP3 from the service ends in a 128-byte ID3v1 block that starts with "TAG".
        // Cutting it off leaves only the audio for the comparison.
        if (s.audio == sample::SongAudio::tagged_mp3) {
            QVERIFY(audio.compare(audio.size() - 128, 3, "TAG") == 0);
            audio.resize(audio.size() - 128);
        }
        QVERIFY2(test::audio_payload(song_bytes, container) == audio, qPrintable(path));
        for (const auto& [reader, read] : {std::pair{"TagLib", test::read_with_taglib(path.toStdString(), container)},
                                           std::pair{"mutagen", test::read_with_mutagen(path.toStdString())}}) {
            // Labels each failure with the file's path and the reader's name, so a mismatch in
            // only one reader can be told apart.
            const QByteArray where = path.toUtf8() + " read by " + reader;
            QVERIFY2(read.known, where);
            QVERIFY2(read.title == s.title && read.artist == s.singer && read.album == s.album, where);
            QVERIFY2(read.comment.empty(), where);  // nothing of the service's own tag survives
            QVERIFY2(read.cover_count == (cover.empty() ? 0 : 1) && read.cover == cover, where);
            QVERIFY2(read.lyrics_count == (lyrics.empty() ? 0 : 1) && read.lyrics == without_byte_order_mark(lyrics), where);
        }
        // A saved MP3 must have no ID3v1 trailer and contain no "Service title" text from the
        // service's own tag.
        if (container == AudioContainer::mp3) {
            QVERIFY2(song_bytes.compare(song_bytes.size() - 128, 3, "TAG") != 0, qPrintable(path));
            QVERIFY2(song_bytes.find("Service title") == std::string::npos, qPrintable(path));
        }
        if (!lyrics.empty()) {
            // The lyrics file's name comes from lyrics_file_path, and its content must equal
            // lrc_text of the served lyrics.
            const QString lrc = QString::fromStdString(lyrics_file_path(path.toStdString()));
            expected << QFileInfo(lrc).fileName();
            QCOMPARE(file_bytes(lrc), lrc_text(lyrics));
        }
    }
    expected.sort();
    // entryList returns names sorted by QDir::Name, which is why the expected list is sorted
    // first. QDir::Hidden makes a stray hidden file fail the comparison too.
    QCOMPARE(QDir(save_dir_).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    QCOMPARE(ui_->state.untagged_songs.load(), 0);
}

// With both settings off, each song file holds exactly the served bytes, tag and trailer included,
// and no lyrics file is written.
void DownloadTagsWindowTest::both_settings_off_keep_the_served_bytes() {
    write_settings("[download]\ntags=false\nlyrics_file=false\n");
    download_library_rows();
    QStringList expected;
    for (int row = k_generated_songs; row < list().row_count(); ++row) {
        const QString path = file_of(row, container_of(song(row).audio));
        expected << QFileInfo(path).fileName();
        QVERIFY2(file_bytes(path) == served(row), qPrintable(path));
    }
    expected.sort();
    QCOMPARE(QDir(save_dir_).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

// The FLAC's name is known only once it has arrived: a file there under it is the user's.
void DownloadTagsWindowTest::existing_file_of_the_contents_name_stays() {
    // Keeps the last FLAC row among the library songs; the case fails if there is none.
    int flac_row = -1;
    for (int row = k_generated_songs; row < list().row_count(); ++row)
        if (song(row).audio == sample::SongAudio::flac) flac_row = row;
    QVERIFY(flac_row >= 0);
    QVERIFY(QDir().mkpath(save_dir_));
    // The user's file is placed under the name the FLAC will get once its content has arrived.
    const QString existing = file_of(flac_row, AudioContainer::flac);
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the user's own copy");
    file.close();
    list().set_ticked(flac_row, true);
    QTest::mouseClick(controls().按钮_下载, Qt::LeftButton);
    // The row must read 本地存在 and lose its tick. The user's bytes must stay unchanged, and nothing
    // else may be left in the folder.
    QTRY_COMPARE_WITH_TIMEOUT(to_qstring(list().cell_text(flac_row, k_column_state)), ui_text("本地存在"), 30000);
    QVERIFY(!list().is_ticked(flac_row));
    QCOMPARE(file_bytes(existing), std::string("the user's own copy"));
    QCOMPARE(QDir(save_dir_).entryList(QDir::Files | QDir::Hidden, QDir::Name), QStringList{QFileInfo(existing).fileName()});
}

QTEST_MAIN(DownloadTagsWindowTest)
#include "download_tags_window_test.moc"
