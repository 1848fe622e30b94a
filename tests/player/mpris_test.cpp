// The desktop's media controls on a real private session bus (a dbus-daemon this test starts):
// what a client reads after a double click, what each method does to the window and the signals
// each change sends, playerctl run as a user runs it, Quit, and a program without a bus.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "catalogue/catalogue_handlers.h"
#include "catalogue/song_list_widget.h"
#include "player/loop_mode_button.h"
#include "player/media_player.h"
#include "player/mpris_service.h"
#include "player/playback_control.h"
#include "sampleservice/sample_service.h"
#include "shell/controls.h"
#include "shell/handlers.h"
#include "shell/qt_text.h"
#include "tests/support/sample_window.h"
#include "web/page_request.h"

using namespace melkora;

namespace {

constexpr int k_long_song = 2;  // 8 s, rows 1 and 3 around it
// The bus name and object path come from the service's own constants, so the client talks to
// exactly the object the service registers.
const QString k_service = QString::fromLatin1(k_mpris_bus_name);
const QString k_path = QString::fromLatin1(k_mpris_object_path);
const QString k_player = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString k_root = QStringLiteral("org.mpris.MediaPlayer2");

// The bus's values as plain Qt values: a dictionary arrives as a D-Bus argument to unpack.
QVariant plain(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusArgument>()) return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value;
}

}  // namespace

class MprisTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void double_click_publishes_playing_and_the_song();
    void methods_act_on_the_window_and_announce_it();
    void volume_before_the_first_song_is_the_songs();
    void playerctl_drives_the_player();
    void next_and_previous_follow_the_playing_song();
    void a_new_list_leaves_no_playing_row();
    void loop_status_and_shuffle_are_set_from_the_desktop_and_the_window();
    void next_follows_the_loop_mode_and_shuffle();
    void quit_ends_the_program();
    void without_a_bus_or_with_the_name_taken_the_program_plays_on();

    void on_properties_changed(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void on_seeked(qlonglong position);

private:
    Controls& controls() { return ui_->controls(); }
    void play_row(int row);
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& arguments = {});
    QVariant property(const QString& interface, const QString& name);
    void set_property(const QString& name, const QVariant& value);
    QVariantMap metadata() { return property(k_player, QStringLiteral("Metadata")).toMap(); }
    QString status() { return property(k_player, QStringLiteral("PlaybackStatus")).toString(); }
    // The last value a PropertiesChanged signal carried for the name; invalid when none did.
    QVariant announced(const QString& name) const { return announced_.value(name); }
    QString playerctl(const QStringList& arguments);
    // What a client reads of CanGoNext and CanGoPrevious is what was last announced.
    void verify_can_go_announced(bool next, bool previous);

    QTemporaryDir cache_;  // the covers go under the user's cache: this test's own
    // The private dbus-daemon, started once for the whole run and terminated in cleanupTestCase.
    QProcess bus_;
    // The bus address the daemon printed. The client, each MprisService and every playerctl run
    // use it.
    QString address_;
    // Starts as an unconnected connection with an empty name and is replaced in initTestCase.
    QDBusConnection client_{QString()};
    sample::SampleService service_;
    std::unique_ptr<test::SampleWindow> ui_;
    // Created for each test in init and deleted in cleanup before the window is reset. A test that
    // deletes it early sets it to null so the cleanup delete does nothing.
    MprisService* mpris_ = nullptr;
    // Holds the last announced value for each Player property name, kept across signals and
    // cleared for each test.
    QVariantMap announced_;
    // Holds each position carried by a Seeked signal, in order of arrival.
    QList<qlonglong> seeks_;
};

void MprisTest::initTestCase() {
    QVERIFY(cache_.isValid());
    // This is set before any service starts, so cover art is written under the temporary
    // directory, which double_click_publishes_playing_and_the_song checks.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache_.path()));
    // --nofork keeps the daemon as this process's child so that terminate ends it.
    // --print-address=1 writes the bus address to standard output, which is read next.
    bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--print-address=1")});
    QVERIFY(bus_.waitForStarted());
    // Waits up to 10 s for the first output line, which holds the address.
    QVERIFY(bus_.waitForReadyRead(10000));
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    QVERIFY(!address_.isEmpty());
    // The connection is named so cleanupTestCase can disconnect it by name.
    client_ = QDBusConnection::connectToBus(address_, QStringLiteral("test-client"));
    QVERIFY(client_.isConnected());
    // The subscriptions are made once for the whole run. Each test's service registers the same
    // name and path, so these signals keep arriving from every new service.
    QVERIFY(client_.connect(k_service, k_path, QStringLiteral("org.freedesktop.DBus.Properties"),
                            QStringLiteral("PropertiesChanged"), this,
                            SLOT(on_properties_changed(QString, QVariantMap, QStringList))));
    QVERIFY(client_.connect(k_service, k_path, k_player, QStringLiteral("Seeked"), this, SLOT(on_seeked(qlonglong))));
    QVERIFY(service_.start());
}

void MprisTest::cleanupTestCase() {
    QDBusConnection::disconnectFromBus(QStringLiteral("test-client"));
    bus_.terminate();
    bus_.waitForFinished();
}

// Each test gets a fresh window with a list loaded, then a new service on the private bus, and
// starts with no recorded announcements or seeks.
void MprisTest::init() {
    ui_ = std::make_unique<test::SampleWindow>(service_);
    QVERIFY(ui_->wait_until_active());
    load_song_list(ui_->window(), ansi("抖音"));
    mpris_ = new MprisService(ui_->window());
    QVERIFY(mpris_->start(address_));
    announced_.clear();
    seeks_.clear();
}

void MprisTest::cleanup() {
    // The service is deleted before the window it was built over.
    delete mpris_;
    mpris_ = nullptr;
    ui_.reset();
}

void MprisTest::on_properties_changed(const QString& interface, const QVariantMap& changed, const QStringList&) {
    // Only the Player interface's changes are recorded. Changes on the root interface are ignored.
    if (interface != k_player) return;
    for (auto it = changed.begin(); it != changed.end(); ++it) announced_.insert(it.key(), plain(it.value()));
}

void MprisTest::on_seeked(qlonglong position) { seeks_.append(position); }

// Selecting the row and then playing the selection follows the path a double click in the window
// takes.
void MprisTest::play_row(int row) {
    controls().超级列表框1->set_current_selection(row);
    play_selected_song(ui_->window());
}

// The service answers on this same thread: the call must not block it, so the test's loop
// turns until the answer is in.
QDBusMessage MprisTest::call(const QString& interface, const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(k_service, k_path, interface, method);
    message.setArguments(arguments);
    QDBusPendingCall pending = client_.asyncCall(message);
    QElapsedTimer clock;
    clock.start();
    while (!pending.isFinished() && clock.elapsed() < 10000) QTest::qWait(5);
    return pending.reply();
}

QVariant MprisTest::property(const QString& interface, const QString& name) {
    const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {interface, name});
    // An error reply or an empty one gives an invalid QVariant, so a comparison fails instead of
    // reading a missing argument.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // Get returns the value wrapped in a D-Bus variant. It is unwrapped first, then a dictionary
    // is unpacked.
    return plain(reply.arguments().constFirst().value<QDBusVariant>().variant());
}

void MprisTest::set_property(const QString& name, const QVariant& value) {
    // Set needs the value wrapped as a D-Bus variant. The reply is ignored, and the tests check
    // the effect on the window instead.
    call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
         {k_player, name, QVariant::fromValue(QDBusVariant(value))});
}

QString MprisTest::playerctl(const QStringList& arguments) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // playerctl finds the private bus through this variable. -p melkora picks this player by name.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("-p"), QStringLiteral("melkora")} + arguments);
    if (!tool.waitForStarted()) return QStringLiteral("<playerctl did not start>");
    QElapsedTimer clock;
    clock.start();
    while (tool.state() != QProcess::NotRunning && clock.elapsed() < 10000) QTest::qWait(5);
    // Only query commands print anything. For commands such as pause the empty result is ignored
    // by the callers.
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

void MprisTest::double_click_publishes_playing_and_the_song() {
    QCOMPARE(property(k_root, QStringLiteral("Identity")).toString(), QStringLiteral("Melkora"));
    QCOMPARE(property(k_root, QStringLiteral("DesktopEntry")).toString(), QStringLiteral(MELKORA_APP_ID));
    QCOMPARE(property(k_root, QStringLiteral("CanQuit")).toBool(), true);
    QCOMPARE(property(k_root, QStringLiteral("HasTrackList")).toBool(), false);
    // The list was just loaded and nothing has played from it yet.
    QCOMPARE(status(), QStringLiteral("Stopped"));
    // No song has played from this list: Next would start its first row.
    QCOMPARE(property(k_player, QStringLiteral("CanGoNext")).toBool(), true);
    QCOMPARE(property(k_player, QStringLiteral("CanGoPrevious")).toBool(), false);

    play_row(k_long_song);
    // The status is read right after play_row with no retry, so it is set synchronously. The
    // signal comes later, hence QTRY on the announcement.
    QCOMPARE(status(), QStringLiteral("Playing"));
    QTRY_COMPARE(announced(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
    const auto& song = service_.catalogue().songs()[k_long_song];
    const QVariantMap meta = metadata();
    QCOMPARE(meta.value(QStringLiteral("xesam:title")).toString(), QString::fromStdString(song.title));
    QCOMPARE(meta.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QString::fromStdString(song.singer)});
    QCOMPARE(meta.value(QStringLiteral("xesam:album")).toString(), QString::fromStdString(song.album));
    QCOMPARE(meta.value(QStringLiteral("xesam:url")).toString(),
             QString::fromStdString(service_.origin() + "/audio/" + song.hash + ".mp3"));
    QVERIFY(meta.value(QStringLiteral("xesam:asText")).toString().contains(QStringLiteral("first line")));
    QVERIFY(meta.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path().endsWith(QString::fromStdString(song.hash)));
    const qlonglong length = meta.value(QStringLiteral("mpris:length")).toLongLong();
    // mpris:length is in microseconds. The 8 s song gives about 8,000,000, and half a second
    // either way is accepted.
    QVERIFY2(length > 7'500'000 && length < 8'500'000, qPrintable(QString::number(length)));
    const QUrl art(meta.value(QStringLiteral("mpris:artUrl")).toString());
    QVERIFY(art.isLocalFile());
    // The cover is stored as a local file under the test's cache directory, in a melkora folder.
    QVERIFY(art.toLocalFile().startsWith(cache_.path() + QStringLiteral("/melkora/")));
    QFile cover(art.toLocalFile());
    QVERIFY(cover.open(QIODevice::ReadOnly));
    // The stored bytes must equal the cover the service serves at /cover/<hash>.jpg.
    QCOMPARE(cover.readAll(), QByteArray::fromStdString(fetch_page_inet(service_.origin() + "/cover/" + song.hash + ".jpg")));
    QTRY_COMPARE(announced(QStringLiteral("Metadata")).toMap().value(QStringLiteral("xesam:title")).toString(),
                 QString::fromStdString(song.title));
    QCOMPARE(property(k_player, QStringLiteral("CanGoNext")).toBool(), true);
    // The song plays on row 2, which has rows on both sides, so both moves are possible.
    QCOMPARE(property(k_player, QStringLiteral("CanGoPrevious")).toBool(), true);
    QTRY_VERIFY(property(k_player, QStringLiteral("Position")).toLongLong() > 0);
}

void MprisTest::methods_act_on_the_window_and_announce_it() {
    play_row(k_long_song);
    // Waiting past 300 ms makes sure the pause holds a running time rather than zero.
    QTRY_VERIFY(controls().媒体播放->position() > 300);

    call(k_player, QStringLiteral("Pause"));
    QCOMPARE(status(), QStringLiteral("Paused"));
    QTRY_COMPARE(announced(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
    const QString held_time = controls().标签_时间->text();
    // The time label must not change for 1.2 s while paused.
    QTest::qWait(1200);
    QCOMPARE(controls().标签_时间->text(), held_time);

    call(k_player, QStringLiteral("Play"));
    QTRY_COMPARE(announced(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
    // PlayPause toggles between the two states. It is called twice so that both directions are
    // checked.
    call(k_player, QStringLiteral("PlayPause"));
    QTRY_COMPARE(announced(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
    call(k_player, QStringLiteral("PlayPause"));
    QTRY_COMPARE(announced(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));

    const QVariant track = metadata().value(QStringLiteral("mpris:trackid"));
    const qlonglong length = metadata().value(QStringLiteral("mpris:length")).toLongLong();
    // SetPosition takes the current track id and a position in microseconds. For an 8,000,000 µs
    // song, half is 4,000,000 µs, the progress bar reads 50, and the position must reach 4000 −
    // 100 = 3900 ms.
    call(k_player, QStringLiteral("SetPosition"), {track, length / 2});
    QTRY_COMPARE(seeks_.size(), 1);
    QCOMPARE(controls().滑块条_进度->value(), 50);
    QTRY_VERIFY(controls().媒体播放->position() >= length / 2000 - 100);
    // A track that is no longer playing is not moved.
    call(k_player, QStringLiteral("SetPosition"), {QVariant::fromValue(QDBusObjectPath("/org/example/old")), qlonglong(0)});
    // The pause gives a wrongly sent Seeked signal time to arrive before the count is checked.
    QTest::qWait(100);
    QCOMPARE(seeks_.size(), 1);

    // A move of the progress bar in the window is a seek too.
    controls().滑块条_进度->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QTRY_COMPARE(seeks_.size(), 2);

    // The volume slider runs inverted: its value is 100 minus the percentage. So 0.3 shows as 70,
    // and a slider value of 20 is announced as 0.8.
    set_property(QStringLiteral("Volume"), 0.3);
    QCOMPARE(controls().滑块条_音量->value(), 70);
    QVERIFY(controls().标签_音量->text().startsWith(QStringLiteral("30%")));
    QTRY_COMPARE(announced(QStringLiteral("Volume")).toDouble(), 0.3);
    controls().滑块条_音量->setValue(20);
    QTRY_COMPARE(announced(QStringLiteral("Volume")).toDouble(), 0.8);

    const auto& songs = service_.catalogue().songs();
    // Next moves from the playing row to the one below it, and the window's selection follows.
    call(k_player, QStringLiteral("Next"));
    QTRY_COMPARE(metadata().value(QStringLiteral("xesam:title")).toString(), QString::fromStdString(songs[k_long_song + 1].title));
    QCOMPARE(controls().超级列表框1->current_selection(), k_long_song + 1);
    QTRY_COMPARE(status(), QStringLiteral("Playing"));
    QTRY_COMPARE(announced(QStringLiteral("Metadata")).toMap().value(QStringLiteral("xesam:title")).toString(),
                 QString::fromStdString(songs[k_long_song + 1].title));
    call(k_player, QStringLiteral("Previous"));
    QTRY_COMPARE(metadata().value(QStringLiteral("xesam:title")).toString(), QString::fromStdString(songs[k_long_song].title));
    QCOMPARE(controls().超级列表框1->current_selection(), k_long_song);
    QTRY_COMPARE(announced(QStringLiteral("Metadata")).toMap().value(QStringLiteral("xesam:title")).toString(),
                 QString::fromStdString(songs[k_long_song].title));

    // Raise must both restore the minimized window and make it active.
    ui_->window().showMinimized();
    QTRY_VERIFY(ui_->window().isMinimized());
    call(k_root, QStringLiteral("Raise"));
    QTRY_VERIFY(!ui_->window().isMinimized() && ui_->window().isActiveWindow());

    call(k_player, QStringLiteral("Stop"));
    QCOMPARE(status(), QStringLiteral("Stopped"));
    QTRY_COMPARE(announced(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
    QCOMPARE(controls().时钟1->period(), 0);
}

// No player exists before the first song: the volume is the bar's, and the song plays at it.
void MprisTest::volume_before_the_first_song_is_the_songs() {
    // Before any song the volume comes from the slider, which starts at 0.4.
    QCOMPARE(property(k_player, QStringLiteral("Volume")).toDouble(), 0.4);
    set_property(QStringLiteral("Volume"), 0.3);
    QCOMPARE(controls().滑块条_音量->value(), 70);
    QTRY_COMPARE(announced(QStringLiteral("Volume")).toDouble(), 0.3);
    // Setting the volume made no player, so the value is held until the first song.
    QCOMPARE(controls().媒体播放->made_player(), nullptr);

    play_row(k_long_song);
    QTRY_COMPARE(announced(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
    // The first song's output starts at the level set through the bus.
    QCOMPARE(controls().媒体播放->playback().volume(), 0.3f);
    QCOMPARE(property(k_player, QStringLiteral("Volume")).toDouble(), 0.3);
}

void MprisTest::playerctl_drives_the_player() {
    play_row(k_long_song);
    const auto& songs = service_.catalogue().songs();
    QCOMPARE(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
    QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("title")}), QString::fromStdString(songs[k_long_song].title));
    playerctl({QStringLiteral("pause")});
    // playerctl waits for the method reply, so by the time the process ends the window's state has
    // changed and no retry is needed.
    QCOMPARE(playback_status(ui_->window()), PlaybackStatus::paused);
    playerctl({QStringLiteral("play")});
    QCOMPARE(playback_status(ui_->window()), PlaybackStatus::playing);
    playerctl({QStringLiteral("next")});
    // Next starts a download and playback asynchronously, so the new song is polled for.
    QTRY_COMPARE(ui_->state.song_playing.hash, songs[k_long_song + 1].hash);
    QTRY_COMPARE(playback_status(ui_->window()), PlaybackStatus::playing);
    playerctl({QStringLiteral("volume"), QStringLiteral("0.3")});
    QCOMPARE(controls().滑块条_音量->value(), 70);
    playerctl({QStringLiteral("position"), QStringLiteral("2")});
    // 2 s becomes 2,000,000 µs. The duration in ms times 1000 is the length in µs, and integer
    // division gives the percentage: an 8000 ms song would give 25.
    QCOMPARE(controls().滑块条_进度->value(), int(2'000'000LL * 100 / (controls().媒体播放->playback().duration() * 1000)));
    playerctl({QStringLiteral("stop")});
    QCOMPARE(playback_status(ui_->window()), PlaybackStatus::stopped);
    QCOMPARE(playerctl({QStringLiteral("status")}), QStringLiteral("Stopped"));
}

void MprisTest::verify_can_go_announced(bool next, bool previous) {
    // Waits for the announcements first, then reads the properties directly to check that the two
    // agree.
    QTRY_COMPARE(announced(QStringLiteral("CanGoNext")), QVariant(next));
    QTRY_COMPARE(announced(QStringLiteral("CanGoPrevious")), QVariant(previous));
    QCOMPARE(property(k_player, QStringLiteral("CanGoNext")), QVariant(next));
    QCOMPARE(property(k_player, QStringLiteral("CanGoPrevious")), QVariant(previous));
}

// A download makes its row the current one, and a click selects another: neither moves the
// song that Next and Previous go from.
void MprisTest::next_and_previous_follow_the_playing_song() {
    QTemporaryDir save;
    QVERIFY(save.isValid());
    set_engine_network_options(ui_->window());
    // Downloads go to this temporary directory. The path is given with a trailing separator.
    controls().编辑框_保存目录->setText(save.path() + QLatin1Char('/'));
    const auto& songs = service_.catalogue().songs();
    play_row(0);
    QTRY_COMPARE(status(), QStringLiteral("Playing"));
    verify_can_go_announced(true, false);

    controls().超级列表框1->set_ticked(2, true);
    download_ticked_songs(ui_->window());
    // The download made row 2 current, yet Next and Previous still go from the playing row 0.
    QCOMPARE(ui_->state.current_row, 2);
    // Up to 15 s is allowed for the download to mark its row as finished.
    QTRY_COMPARE_WITH_TIMEOUT(to_qstring(controls().超级列表框1->cell_text(2, k_column_state)), ui_text("下载完成"), 15000);
    controls().超级列表框1->set_current_selection(5);
    verify_can_go_announced(true, false);

    // Next goes from the playing row 0 to row 1, not from the selected row 5.
    playerctl({QStringLiteral("next")});
    QTRY_COMPARE(ui_->state.song_playing.hash, songs[1].hash);
    QCOMPARE(ui_->state.playing_row, 1);
    verify_can_go_announced(true, true);
    // The selection of row 7 is ignored, so Previous goes back to row 0.
    controls().超级列表框1->set_current_selection(7);
    playerctl({QStringLiteral("previous")});
    QTRY_COMPARE(ui_->state.song_playing.hash, songs[0].hash);
    verify_can_go_announced(true, false);
}

// The rows were replaced: the song goes on, but it stands on none of them; Next starts the
// first row of the new list and Previous does nothing.
void MprisTest::a_new_list_leaves_no_playing_row() {
    const auto& songs = service_.catalogue().songs();
    play_row(k_long_song);
    QTRY_COMPARE(status(), QStringLiteral("Playing"));
    verify_can_go_announced(true, true);

    load_song_list(ui_->window(), ansi("抖音神曲 晚风"));
    // The new list has a single row. The playing song continues but is on none of its rows.
    QCOMPARE(controls().超级列表框1->row_count(), 1);
    verify_can_go_announced(true, false);
    QCOMPARE(ui_->state.song_playing.hash, songs[k_long_song].hash);
    QCOMPARE(status(), QStringLiteral("Playing"));

    const unsigned long long started = ui_->state.songs_started;
    playerctl({QStringLiteral("previous")});
    playerctl({QStringLiteral("next")});
    QTRY_COMPARE(ui_->state.song_playing.hash, songs[0].hash);
    // The songs_started counter shows that only Next started a song.
    QCOMPARE(ui_->state.songs_started, started + 1);  // Previous started nothing before it
    // On a one-row list with row 0 playing there is nowhere to go in either direction.
    verify_can_go_announced(false, false);
}

// Both are offered read-write; a change from either side shows in the window's button and goes
// out to the bus.
void MprisTest::loop_status_and_shuffle_are_set_from_the_desktop_and_the_window() {
    LoopModeButton& button = *controls().按钮_循环;
    QCOMPARE(property(k_player, QStringLiteral("LoopStatus")).toString(), QStringLiteral("None"));
    QCOMPARE(property(k_player, QStringLiteral("Shuffle")), QVariant(false));
    // playerctl prints the loop status with no argument.
    QCOMPARE(playerctl({QStringLiteral("loop")}), QStringLiteral("None"));

    set_property(QStringLiteral("LoopStatus"), QStringLiteral("Playlist"));
    QCOMPARE(ui_->state.play_order.loop_mode(), LoopMode::playlist);
    QCOMPARE(button.text(), ui_text("列表循环"));
    QTRY_COMPARE(announced(QStringLiteral("LoopStatus")).toString(), QStringLiteral("Playlist"));

    playerctl({QStringLiteral("loop"), QStringLiteral("Track")});
    QCOMPARE(ui_->state.play_order.loop_mode(), LoopMode::track);
    QTRY_COMPARE(announced(QStringLiteral("LoopStatus")).toString(), QStringLiteral("Track"));
    QCOMPARE(playerctl({QStringLiteral("loop")}), QStringLiteral("Track"));
    // An unknown value is rejected, and the mode stays Track.
    set_property(QStringLiteral("LoopStatus"), QStringLiteral("Sideways"));  // no such mode
    QCOMPARE(property(k_player, QStringLiteral("LoopStatus")).toString(), QStringLiteral("Track"));

    playerctl({QStringLiteral("shuffle"), QStringLiteral("On")});
    QVERIFY(ui_->state.play_order.shuffle());
    QTRY_COMPARE(announced(QStringLiteral("Shuffle")), QVariant(true));
    QCOMPARE(playerctl({QStringLiteral("shuffle")}), QStringLiteral("On"));
    QCOMPARE(button.text(), ui_text("单曲随机"));

    // The window's button: Track goes on to None.
    QTest::mouseClick(&button, Qt::LeftButton);
    QTRY_COMPARE(announced(QStringLiteral("LoopStatus")).toString(), QStringLiteral("None"));
    QCOMPARE(property(k_player, QStringLiteral("LoopStatus")).toString(), QStringLiteral("None"));
    button.modes_menu().actions().constLast()->trigger();  // shuffle off
    QTRY_COMPARE(announced(QStringLiteral("Shuffle")), QVariant(false));
}

// Without a loop mode the last row has no next; with Playlist Next goes round to the first. With
// shuffle Next picks a row not played yet, and with None there is none once every row has played.
void MprisTest::next_follows_the_loop_mode_and_shuffle() {
    const auto& songs = service_.catalogue().songs();
    // The last row is used because, without a loop mode, it has no next.
    const int last = controls().超级列表框1->row_count() - 1;
    play_row(last);
    QTRY_COMPARE(status(), QStringLiteral("Playing"));
    verify_can_go_announced(false, true);
    playerctl({QStringLiteral("loop"), QStringLiteral("Playlist")});
    verify_can_go_announced(true, true);
    playerctl({QStringLiteral("next")});
    QTRY_COMPARE(ui_->state.song_playing.hash, songs[0].hash);
    QCOMPARE(ui_->state.playing_row, 0);

    playerctl({QStringLiteral("loop"), QStringLiteral("None")});
    playerctl({QStringLiteral("shuffle"), QStringLiteral("On")});
    const unsigned long long started = ui_->state.songs_started;
    playerctl({QStringLiteral("next")});
    QTRY_COMPARE(ui_->state.songs_started, started + 1);
    QVERIFY(ui_->state.playing_row != 0);  // the playing song counted as played when shuffle came on
    // The playing song is the one on the row that shuffle picked.
    QCOMPARE(ui_->state.song_playing.hash, songs[std::size_t(ui_->state.playing_row)].hash);
    verify_can_go_announced(true, true);

    // Loop is None and shuffle is on. On the one-row list Next starts row 0, and then nothing is
    // left.
    load_song_list(ui_->window(), ansi("抖音神曲 晚风"));
    playerctl({QStringLiteral("next")});
    QTRY_COMPARE(ui_->state.song_playing.hash, songs[0].hash);
    verify_can_go_announced(false, false);
}

// As the close box: the application's loop ends with 0.
void MprisTest::quit_ends_the_program() {
    // The call is queued to run once exec's loop turns, because call needs that loop to receive
    // its answer.
    QTimer::singleShot(0, this, [this] { call(k_root, QStringLiteral("Quit")); });
    // If Quit never ends the loop, this exits with 7, and the comparison with 0 fails.
    QTimer::singleShot(10000, this, [] { QCoreApplication::exit(7); });  // a guard, not a wait
    // Quitting must close the window, and with this setting closing the last window ends exec with
    // 0.
    QApplication::setQuitOnLastWindowClosed(true);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(ui_->window().is_closing());
}

void MprisTest::without_a_bus_or_with_the_name_taken_the_program_plays_on() {
    MprisService second(ui_->window());
    QVERIFY(!second.start(address_));  // the name is the first one's
    MprisService none(ui_->window());
    QElapsedTimer clock;
    clock.start();
    // An empty address and a socket that does not exist must both fail quickly, within 500 ms
    // together.
    QVERIFY(!none.start(QString()));
    QVERIFY(!none.start(QStringLiteral("unix:path=/nonexistent/melkora-bus")));
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    // Without any working service the window must still play as usual, and nothing must be added
    // to ui_->boxes.
    delete mpris_;
    mpris_ = nullptr;
    play_row(k_long_song);
    QCOMPARE(playback_status(ui_->window()), PlaybackStatus::playing);
    QTRY_VERIFY(controls().媒体播放->position() > 0);
    QVERIFY(ui_->boxes.empty());
}

QTEST_MAIN(MprisTest)
#include "mpris_test.moc"
