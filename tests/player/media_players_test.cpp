// The two players on real MP3 files: the media player control over http and from disk, and the
// MP3 file player with its percentage reports.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "player/file_player.h"
#include "player/media_player.h"
#include "sampleservice/sample_service.h"
#include "shell/controls.h"

using namespace melkora;

namespace {

// Indices into the sample service's song list. Song 9 answers at its audio address with something
// other than audio, so opening it must fail.
constexpr int k_three_second_song = 0;
constexpr int k_five_second_song = 1;
constexpr int k_no_stream_song = 9;

// Takes the first argument of each recorded signal as an int, in the order the signals came, so a
// test can check the order of the reports.
QList<int> reported(const QSignalSpy& spy) {
    QList<int> percents;
    for (const QList<QVariant>& call : spy) percents << call.at(0).toInt();
    return percents;
}

}  // namespace

class MediaPlayersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void open_answers_whether_the_address_is_audio_data();
    void open_answers_whether_the_address_is_audio();
    void length_and_position_follow_playback();
    void volume_takes_channels_in_range_data();
    void volume_takes_channels_in_range();
    void file_player_reports_percentages_to_the_end_data();
    void file_player_reports_percentages_to_the_end();
    void new_file_play_replaces_the_running_one();
    void stopped_or_missing_file_reports_nothing();

private:
    // Builds the http address at which the running sample service serves the song's MP3: the
    // service origin, then /audio/, the song's hash and .mp3. The index must be within the
    // catalogue's song list.
    std::string audio_address(int song) const {
        return service_.origin() + "/audio/" + service_.catalogue().songs()[std::size_t(song)].hash + ".mp3";
    }
    // Uses what tone_file returns without checking it. initTestCase checks that tones 0 and 1
    // exist before any test uses this.
    std::string tone_path(int song) {
        return media_.tone_file(service_.catalogue().songs()[std::size_t(song)].tone)->string();
    }

    sample::SampleService service_;
    sample::SampleMedia media_;
};

// Qt Test runs this before every data function, so the service's origin is known by the time the
// data rows build their addresses.
void MediaPlayersTest::initTestCase() {
    QVERIFY(service_.start());
    QVERIFY(media_.tone_file(0) && media_.tone_file(1));
}

void MediaPlayersTest::open_answers_whether_the_address_is_audio_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");
    auto row = [](const char* name, const std::string& address, bool opens) {
        QTest::newRow(name) << QString::fromStdString(address) << opens;
    };
    row("mp3 over http", audio_address(k_three_second_song), true);
    row("page instead of audio", audio_address(k_no_stream_song), false);
    row("not found", service_.origin() + "/audio/none.mp3", false);
    // Nothing is expected to listen on port 9 of the loopback address, so the connection fails at
    // once rather than timing out.
    row("nobody listening", "http://127.0.0.1:9/a.mp3", false);
    row("local file", tone_path(k_three_second_song), true);
    row("missing local file", "/nonexistent/melkora/a.mp3", false);
    row("empty address", "", false);
}

void MediaPlayersTest::open_answers_whether_the_address_is_audio() {
    QFETCH(QString, address);
    QFETCH(bool, opens);
    MediaPlayer player;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(player.open(address.toStdString()), opens);
    // Every row, including the failing ones, must answer within the player's own bound.
    QVERIFY(clock.elapsed() < MediaPlayer::k_open_bound_ms);
    QCOMPARE(player.is_open(), opens);
    // An open player starts at position 0. One that is not open reports -1, and play then fails
    // too.
    QCOMPARE(player.position(), opens ? 0 : -1);
    QCOMPARE(player.play(), opens);
}

void MediaPlayersTest::length_and_position_follow_playback() {
    MediaPlayer player;
    QVERIFY(player.open(audio_address(k_five_second_song)));
    QVERIFY(player.play());
    const long long length = player.length_ms();
    // The decoder's length of a five-second MP3 is only approximate, so a window around 5000 ms is
    // accepted instead of an exact value.
    QVERIFY2(length > 4900 && length < 5200, qPrintable(QString::number(length)));
    QCOMPARE(player.length_s(), 5);
    // Playback runs on its own, so the position is polled until it has moved past 200 ms.
    QTRY_VERIFY(player.position() > 200);
    QVERIFY(player.play_from(3000));
    QTRY_VERIFY(player.position() >= 3000);
    QVERIFY(player.stop());
    // Stop resets the position to 0 asynchronously, hence the retry.
    QTRY_COMPARE(player.position(), 0);
    player.close();
    // After close the player is back to its unopened answers: position -1, length 0, and play_from
    // and stop both fail.
    QCOMPARE(player.position(), -1);
    QCOMPARE(player.length_ms(), 0);
    QVERIFY(!player.play_from(1000));
    QVERIFY(!player.stop());
}

void MediaPlayersTest::volume_takes_channels_in_range_data() {
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<float>("level");  // the output starts at 0.25
    // Set on a playing output, and before the first song has made the Qt player at all.
    QTest::addColumn<bool>("before_the_player");
    // Every row is produced twice, once on a playing output and once before the Qt player exists.
    // The flag is also added to the row name so the two rows stay distinct.
    for (const bool before : {false, true}) {
        auto row = [before](const char* name, int left, int right, bool applied, float level) {
            QTest::addRow("%s%s", name, before ? ", before the player" : "") << left << right << applied << level << before;
        };
        row("both channels", 40, 40, true, 0.4f);
        row("full", 100, 100, true, 1.0f);
        row("silent", 0, 0, true, 0.0f);
        // A channel outside 0..100 is ignored and the other sets the level: 101 is dropped, and 50
        // gives 0.5.
        row("one too loud", 101, 50, true, 0.5f);
        row("one below zero", 30, -1, true, 0.3f);
        // With no channel in range the call fails and the level stays at the starting 0.25.
        row("neither in range", -5, 200, false, 0.25f);
        // Two valid channels are averaged: (0 + 100) / 2 = 50, which gives 0.5.
        row("two levels meet halfway", 0, 100, true, 0.5f);
    }
}

void MediaPlayersTest::volume_takes_channels_in_range() {
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(bool, applied);
    QFETCH(float, level);
    QFETCH(bool, before_the_player);
    MediaPlayer player;
    if (before_the_player) {
        // The baseline is set to 25 first, so a rejected row leaves 0.25 here as well.
        QVERIFY(player.set_volume(25, 25));
        QCOMPARE(player.set_volume(left, right), applied);
        // No Qt player exists yet, so the volume can only be stored. The open below must then
        // apply the stored level to the new player.
        QCOMPARE(player.made_player(), nullptr);
        QVERIFY(player.open(audio_address(k_three_second_song)));
    } else {
        // On this path the baseline is set directly on the playback output.
        player.playback().set_volume(0.25f);
        QCOMPARE(player.set_volume(left, right), applied);
    }
    // The comparison is exact, so the level must come out as exactly these float values, with no
    // rounding on the way.
    QCOMPARE(player.playback().volume(), level);
}

void MediaPlayersTest::file_player_reports_percentages_to_the_end_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("first_at_least");
    QTest::newRow("from the start") << 0 << 0;
    QTest::newRow("from the middle") << 50 << 50;
    // The start percentage is clamped: -20 starts at 0, and 250 starts at 100.
    QTest::newRow("below zero starts at zero") << -20 << 0;
    QTest::newRow("past the end is the end") << 250 << 100;
}

void MediaPlayersTest::file_player_reports_percentages_to_the_end() {
    QFETCH(int, start);
    QFETCH(int, first_at_least);
    Mp3FilePlayer player;
    FeedbackLabel label;
    QSignalSpy spy(&label, &FeedbackLabel::feedback);
    player.play_file(tone_path(k_three_second_song), start, label);
    // Up to 8 s is allowed for the 100% report of a three-second song, which leaves room for a
    // slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty() && spy.last().at(0).toInt() == 100, 8000);
    const QList<int> percents = reported(spy);
    QVERIFY2(percents.first() >= first_at_least, qPrintable(QString::number(percents.first())));
    // Started from zero, the first report must come near the beginning, at most 5%.
    if (start <= 0) QVERIFY(percents.first() <= 5);
    // The reports must strictly increase, so no percentage is reported twice.
    for (qsizetype k = 1; k < percents.size(); ++k) QVERIFY(percents[k] > percents[k - 1]);
    // Only the final report may reach 100.
    for (qsizetype k = 0; k + 1 < percents.size(); ++k) QVERIFY(percents[k] <= 99);
    // Qt reports the position every few hundred milliseconds at best, and less often on a loaded
    // machine; a handful of steps already shows progress reported as the song goes.
    if (start <= 0)
        QVERIFY2(percents.size() >= 5, qPrintable(QStringLiteral("only %1 reports of a three-second song").arg(percents.size())));
}

void MediaPlayersTest::new_file_play_replaces_the_running_one() {
    Mp3FilePlayer player;
    FeedbackLabel first;
    FeedbackLabel second;
    QSignalSpy first_spy(&first, &FeedbackLabel::feedback);
    QSignalSpy second_spy(&second, &FeedbackLabel::feedback);
    // The five-second song is started first, so it is still running when the second play replaces
    // it.
    player.play_file(tone_path(k_five_second_song), 0, first);
    QTRY_VERIFY(!first_spy.isEmpty());
    player.play_file(tone_path(k_three_second_song), 0, second);
    // The count is taken right after the replacement. From then on the first label must get no
    // more reports.
    const qsizetype first_reports = first_spy.size();
    QTRY_VERIFY_WITH_TIMEOUT(!second_spy.isEmpty() && second_spy.last().at(0).toInt() == 100, 8000);
    QCOMPARE(first_spy.size(), first_reports);
    // The output's source must now be the three-second tone file, whose name ends in 3s.mp3.
    QVERIFY(player.playback().source().toLocalFile().endsWith(QStringLiteral("3s.mp3")));
}

void MediaPlayersTest::stopped_or_missing_file_reports_nothing() {
    Mp3FilePlayer player;
    FeedbackLabel label;
    QSignalSpy spy(&label, &FeedbackLabel::feedback);
    player.play_file(tone_path(k_three_second_song), 0, label);
    QTRY_VERIFY(!spy.isEmpty());
    // Stopping must end the reports. The count taken after the stop must still hold after the
    // failed play below.
    player.stop_file();
    const qsizetype reports = spy.size();
    QCOMPARE(player.playback().state(), Playback::State::stopped);
    // A missing file must send nothing to the label. The 500 ms wait gives any stray report time
    // to arrive.
    player.play_file("/nonexistent/melkora/a.mp3", 0, label);
    QTest::qWait(500);
    QCOMPARE(spy.size(), reports);
}

QTEST_MAIN(MediaPlayersTest)
#include "media_players_test.moc"
