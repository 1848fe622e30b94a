/*
 * Publishes the main window's playback on the session bus under the MPRIS names. Two adaptors, the
 * root interface and the Player interface, are exported on the service object and forward each
 * property read and method call to MprisService, which reads and drives the window. start connects
 * under a private connection name and registers the object and then the bus name. Only after that
 * does it hook the players and the window's controls to publish_changes. publish_changes rebuilds
 * the Player properties, compares them with announced_ and sends one PropertiesChanged signal that
 * holds only the differences. Calls that start a song are deferred to the event loop so the bus
 * caller gets its reply first.
 */
#include "player/mpris_service.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSlider>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "catalogue/song_list_widget.h"
#include "player/file_player.h"
#include "player/loop_mode_button.h"
#include "player/media_player.h"
#include "player/playback_control.h"
#include "player/playback_rules.h"
#include "shell/controls.h"
#include "shell/handlers.h"
#include "shell/main_window.h"
#include "shell/qt_text.h"
#include "shell/user_folders.h"

namespace melkora {

namespace {

// Named as the interface in every PropertiesChanged signal sent by announce.
constexpr char k_player_interface[] = "org.mpris.MediaPlayer2.Player";
// Used as the track id whenever no song hash is set.
constexpr char k_no_track[] = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

struct LoopStatusName {
    LoopMode mode;
    const char* name;
};
// One table serves both directions: loop_status turns modes into names, and set_loop_status turns
// names into modes. A mode missing from the table reads as "None".
constexpr LoopStatusName k_loop_status_names[] = {
    {LoopMode::none, "None"}, {LoopMode::track, "Track"}, {LoopMode::playlist, "Playlist"}};

// What the picture's first bytes say it is, for the cover file's name.
QString picture_extension(const ByteArray& bytes) {
    // Each test compares the leading signature bytes; a picture that matches none still gets a
    // usable name, ending in "img".
    if (bytes.starts_with("\xFF\xD8\xFF")) return QStringLiteral("jpg");
    if (bytes.starts_with("\x89PNG")) return QStringLiteral("png");
    if (bytes.starts_with("GIF8")) return QStringLiteral("gif");
    if (bytes.starts_with("BM")) return QStringLiteral("bmp");
    return QStringLiteral("img");
}

// Hash digits and letters only: a service's text never shapes the path or the object path.
QString safe_name(const Text& hash) {
    // A hash such as "ab/../C1" becomes "abC1". A hash made only of other characters becomes
    // empty, which callers treat as no track and no cover.
    QString name;
    for (const char c : hash) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) name += QLatin1Char(c);
    }
    return name;
}

}  // namespace

// The root interface gives fixed answers and forwards only Raise and Quit. HasTrackList is false,
// so clients do not look for a track list interface.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ yes)
    Q_PROPERTY(bool CanRaise READ yes)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktop_entry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ none)
    Q_PROPERTY(QStringList SupportedMimeTypes READ none)

public:
    // The adaptor's parent is the service, so registerObject with ExportAdaptors finds it and
    // exports it at the service's path.
    explicit MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}
    bool yes() const { return true; }
    bool no() const { return false; }
    QString identity() const { return QStringLiteral("Melkora"); }
    QString desktop_entry() const { return QStringLiteral(MELKORA_APP_ID); }
    QStringList none() const { return {}; }

public slots:
    void Raise() { service_->raise(); }
    void Quit() { service_->quit(); }

private:
    MprisService* service_;
};

// Each property and method forwards to the service except Rate and OpenUri. Property writes arrive
// as Properties.Set calls on the bus.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playback_status)
    Q_PROPERTY(double Rate READ rate WRITE set_rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE set_volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(QString LoopStatus READ loop_status WRITE set_loop_status)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE set_shuffle)
    Q_PROPERTY(bool CanGoNext READ can_go_next)
    Q_PROPERTY(bool CanGoPrevious READ can_go_previous)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ yes)
    Q_PROPERTY(bool CanControl READ yes)

public:
    explicit MprisPlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}
    QString playback_status() const { return service_->playback_status(); }
    double rate() const { return 1.0; }
    // Rate writes are dropped, and the minimum and maximum both read 1.0, so clients see the speed
    // as fixed.
    void set_rate(double) {}  // one speed only
    QVariantMap metadata() const { return service_->metadata(); }
    double volume() const { return service_->volume(); }
    void set_volume(double volume) { service_->set_volume(volume); }
    // Reported in microseconds. Position is not part of publish_changes, so clients read it on
    // demand or learn of jumps from Seeked.
    qlonglong position() const { return service_->position_us(); }
    QString loop_status() const { return service_->loop_status(); }
    void set_loop_status(const QString& status) { service_->set_loop_status(status); }
    bool shuffle() const { return service_->shuffle(); }
    void set_shuffle(bool on) { service_->set_shuffle(on); }
    bool can_go_next() const { return service_->can_go_next(); }
    bool can_go_previous() const { return service_->can_go_previous(); }
    bool yes() const { return true; }

public slots:
    void Next() { service_->next(); }
    void Previous() { service_->previous(); }
    void Pause() { service_->pause(); }
    void PlayPause() { service_->play_pause(); }
    void Stop() { service_->stop(); }
    void Play() { service_->play(); }
    void Seek(qlonglong Offset) { service_->seek(Offset); }
    // TrackId is compared with the current track by the service, so a request meant for an earlier
    // song is ignored.
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
        service_->set_position(TrackId.path(), Position);
    }
    void OpenUri(const QString&) {}  // the player plays the service's songs only

signals:
    // Emitted by the service after each seek it performs, carrying the new position in
    // microseconds.
    void Seeked(qlonglong Position);

private:
    MprisService* service_;
};

// An empty result means there is no bus; start then returns false without trying to connect.
QString session_bus_address() {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString socket = runtime + QStringLiteral("/bus");
    // The socket is used only if it already exists.
    if (!runtime.isEmpty() && QFileInfo(socket).exists()) return QStringLiteral("unix:path=") + socket;
    return {};
}

// connection_ starts as an unconnected default. The adaptors are made here, before start, so
// registerObject can export them; both are owned through their Qt parent.
MprisService::MprisService(MainWindow& window) : QObject(&window), window_(window), connection_(QString()) {
    new MprisRootAdaptor(this);
    player_adaptor_ = new MprisPlayerAdaptor(this);
}

// Only a started service holds the name, the object and the private connection. The name is
// released first, so no client can reach it after the object has gone.
MprisService::~MprisService() {
    if (!started_) return;
    connection_.unregisterService(QString::fromLatin1(k_mpris_bus_name));
    connection_.unregisterObject(QString::fromLatin1(k_mpris_object_path));
    QDBusConnection::disconnectFromBus(connection_name_);
}

bool MprisService::start(const QString& address) {
    // After a successful start, later calls return true without connecting again; an empty address
    // returns false.
    if (address.isEmpty() || started_) return started_;
    // Each attempt gets a new connection name, because connectToBus with a name already in use
    // returns that connection instead of making a new one.
    static int connections = 0;
    connection_name_ = QStringLiteral("melkora-mpris-%1").arg(++connections);
    connection_ = QDBusConnection::connectToBus(address, connection_name_);
    const QString path = QString::fromLatin1(k_mpris_object_path);
    // The object is registered before the name, so a client that sees the name also finds the
    // object. On either failure the connection is dropped and started_ stays false.
    if (!connection_.isConnected() || !connection_.registerObject(path, this, QDBusConnection::ExportAdaptors)) {
        QDBusConnection::disconnectFromBus(connection_name_);
        return false;
    }
    // Fails when another process already owns the name; the service then gives up quietly.
    if (!connection_.registerService(QString::fromLatin1(k_mpris_bus_name))) {
        connection_.unregisterObject(path);
        QDBusConnection::disconnectFromBus(connection_name_);
        return false;
    }
    // Set before anything is connected, because publish_changes does nothing while started_ is
    // false.
    started_ = true;
    Controls& c = window_.controls();
    // The players are made on the first song: each is watched from the moment it is.
    for (Playback* player : {c.媒体播放->made_player(), window_.file_player().made_player()}) {
        if (player != nullptr) watch_player(player);
    }
    connect(c.媒体播放, &MediaPlayer::player_made, this, &MprisService::watch_player);
    connect(&window_.file_player(), &Mp3FilePlayer::player_made, this, &MprisService::watch_player);
    connect(c.滑块条_音量, &QSlider::valueChanged, this, &MprisService::publish_changes);
    connect(c.按钮_循环, &LoopModeButton::modes_shown, this, &MprisService::publish_changes);
    // The window's own seek has run by now: its handler was connected first.
    connect(c.滑块条_进度, &Slider::position_changed_by_user, this,
            [this] { emit player_adaptor_->Seeked(position_us()); });
    // Adding, removing or replacing rows can change CanGoNext and CanGoPrevious.
    const QAbstractItemModel* rows = c.超级列表框1->model();
    connect(rows, &QAbstractItemModel::rowsInserted, this, &MprisService::publish_changes);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, &MprisService::publish_changes);
    connect(rows, &QAbstractItemModel::modelReset, this, &MprisService::publish_changes);
    // announced_ is still empty, so this first call announces every property.
    publish_changes();
    return true;
}

void MprisService::watch_player(Playback* player) {
    connect(player, &Playback::state_changed, this, &MprisService::publish_changes);
    connect(player, &Playback::status_changed, this, &MprisService::publish_changes);
    connect(player, &Playback::duration_changed, this, &MprisService::publish_changes);
}

QString MprisService::playback_status() const {
    switch (melkora::playback_status(window_)) {
        case PlaybackStatus::playing: return QStringLiteral("Playing");
        case PlaybackStatus::paused: return QStringLiteral("Paused");
        case PlaybackStatus::stopped: break;
    }
    return QStringLiteral("Stopped");
}

QString MprisService::track_id() const {
    const QString hash = safe_name(window_.state().song_playing.hash);
    // A hash of "3fa9" gives "/org/example/melkora/song/3fa9"; safe_name keeps only letters and
    // digits, so the result is a valid object path.
    return hash.isEmpty() ? QString::fromLatin1(k_no_track) : QStringLiteral("/org/example/melkora/song/") + hash;
}

qlonglong MprisService::length_us() const {
    // The device's own length: it is known, and announced, before the handler has read it.
    MainWindow& window = window_;
    // The player is chosen by the current mode, and either one may not have been made yet, which
    // gives 0.
    const Playback* player = window.state().online_mode ? window.controls().媒体播放->made_player()
                                                            : window.file_player().made_player();
    // A negative (unknown) duration becomes 0. Milliseconds become microseconds, so 215000 becomes
    // 215000000.
    return player == nullptr ? 0 : std::max<qlonglong>(player->duration(), 0) * 1000;
}

QVariantMap MprisService::metadata() const {
    const ProgramState::SongPlaying& song = window_.state().song_playing;
    // With no song, the map holds only the NoTrack id.
    if (song.hash.empty()) return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(k_no_track))}};
    QVariantMap map{
        {QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(track_id()))},
        {QStringLiteral("xesam:title"), to_qstring(song.title)},
        {QStringLiteral("xesam:artist"), QStringList{to_qstring(song.artist)}},
        {QStringLiteral("xesam:asText"), to_qstring(song.lyrics)},
        {QStringLiteral("xesam:url"), to_qstring(song.play_address)},
    };
    if (!song.album.empty()) map.insert(QStringLiteral("xesam:album"), to_qstring(song.album));
    // mpris:length is left out until the player knows a duration.
    if (const qlonglong length = length_us(); length > 0) map.insert(QStringLiteral("mpris:length"), length);
    // Uses the path cached by publish_changes, so reading metadata never touches files.
    if (!cover_path_.isEmpty()) map.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(cover_path_).toString());
    return map;
}

// The desktop shows the cover from a file: the song's picture goes under the user's cache once.
QString MprisService::cover_file() const {
    const ProgramState::SongPlaying& song = window_.state().song_playing;
    const QString name = safe_name(song.hash);
    // Returns empty when there is no picture or the hash leaves no usable name; an existing file
    // of that name is returned without being written again.
    if (song.cover_bytes.empty() || name.isEmpty()) return {};
    const QString folder = QString::fromStdString(cache_home()) + QStringLiteral("/melkora/covers");
    const QString path = folder + QLatin1Char('/') + name + QLatin1Char('.') + picture_extension(song.cover_bytes);
    if (QFileInfo::exists(path)) return path;
    QDir().mkpath(folder);
    // QSaveFile writes to a temporary file and puts it at path only on commit, so a failed write
    // never leaves a partial picture that the exists test would later accept.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(song.cover_bytes.data(), qint64(song.cover_bytes.size()));
    return file.commit() ? path : QString();
}

qlonglong MprisService::position_us() const {
    // In online mode the media player gives -1 when nothing is open, which becomes 0. The file
    // player's position is used as it comes.
    if (window_.state().online_mode) return std::max<qlonglong>(window_.controls().媒体播放->position(), 0) * 1000;
    const Playback* player = window_.file_player().made_player();
    return player == nullptr ? 0 : player->position() * 1000;
}

double MprisService::volume() const { return volume_from_bar(window_.controls().滑块条_音量->value()) / 100.0; }

void MprisService::set_volume(double volume) {
    // A value of 0.456 becomes level 46 and bar value 54. The bar is set to 100 minus the level,
    // and values outside 0 to 1 are clamped first, so 1.7 gives level 100 and bar value 0.
    const int level = int(std::lround(std::clamp(volume, 0.0, 1.0) * 100));
    window_.controls().滑块条_音量->setValue(100 - level);
    apply_volume(window_);
}

QString MprisService::loop_status() const {
    const LoopMode mode = window_.state().play_order.loop_mode();
    for (const LoopStatusName& known : k_loop_status_names) {
        if (known.mode == mode) return QString::fromLatin1(known.name);
    }
    return QStringLiteral("None");
}

// A name the interface does not know leaves the mode as it is.
void MprisService::set_loop_status(const QString& status) {
    for (const LoopStatusName& known : k_loop_status_names) {
        // Names are matched exactly, with case.
        if (status == QLatin1String(known.name)) set_loop_mode(window_, known.mode);
    }
}

bool MprisService::shuffle() const { return window_.state().play_order.shuffle(); }

void MprisService::set_shuffle(bool on) { melkora::set_shuffle(window_, on); }

// Next and Previous go from the row of the song playing or played last (Next: or passed over),
// whatever a download or a selection has made the current row since; with none (no song since
// the rows were replaced) Next starts the first row. Next follows the loop mode and shuffle: it
// goes round after the last row under Playlist or Track, and picks the next shuffled row.
bool MprisService::can_go_next() const {
    return window_.state().play_order.can_go_next(window_.controls().超级列表框1->row_count());
}

bool MprisService::can_go_previous() const {
    // Row 0 or no row (-1) gives false. Because playing may equal the row count, playing - 1 is
    // always an existing row.
    const int playing = window_.state().playing_row;
    return playing > 0 && playing <= window_.controls().超级列表框1->row_count();
}

void MprisService::play() {
    switch (melkora::playback_status(window_)) {
        case PlaybackStatus::playing: return;
        case PlaybackStatus::paused: resume_playback(window_); return;
        case PlaybackStatus::stopped: break;
    }
    const int playing = window_.state().playing_row;
    // When stopped, the row played last is replayed if there is one, otherwise the current
    // selection; -1 from both leaves nothing to play.
    const int row = playing >= 0 ? playing : window_.controls().超级列表框1->current_selection();
    if (row >= 0 && row < window_.controls().超级列表框1->row_count()) play_row_later(row);
}

void MprisService::pause() {
    if (melkora::playback_status(window_) == PlaybackStatus::playing) pause_playback(window_);
}

void MprisService::play_pause() {
    if (melkora::playback_status(window_) == PlaybackStatus::playing) {
        pause_playback(window_);
    } else {
        play();
    }
}

void MprisService::stop() { stop_playback(window_); }

// As play_row_later: the caller gets its answer before the song starts.
void MprisService::next() {
    if (!can_go_next()) return;
    // Deferred by a zero timer so the bus reply goes out before the song starts. A window that is
    // closing by then plays nothing.
    QTimer::singleShot(0, this, [this] {
        if (!window_.is_closing()) play_next_song(window_, NextReason::asked);
    });
}

void MprisService::previous() {
    if (can_go_previous()) play_row_later(window_.state().playing_row - 1);
}

// A song starts with requests that wait: the caller gets its answer first, and the row plays
// as after a double click on it.
void MprisService::play_row_later(int row) {
    QTimer::singleShot(0, this, [this, row] {
        // The row is checked again when the timer fires, because the list may have shrunk since
        // the call.
        if (window_.is_closing() || row >= window_.controls().超级列表框1->row_count()) return;
        window_.controls().超级列表框1->set_current_selection(row);
        play_selected_song(window_);
    });
}

void MprisService::seek(qlonglong offset_us) {
    // A negative offset past the start seeks to 0, and a target past the end moves on to the next
    // song. Position 200 s plus 30 s on a 210 s song calls next. While the length is unknown (0),
    // any forward seek calls next.
    const qlonglong target = std::max<qlonglong>(position_us() + offset_us, 0);
    if (target > length_us()) {
        next();
        return;
    }
    seek_to_us(target);
}

void MprisService::set_position(const QString& track, qlonglong position) {
    // A wrong track, a negative position or one past the length is ignored. While the length is 0,
    // only position 0 passes, and seek_to_us then does nothing.
    if (track != track_id() || position < 0 || position > length_us()) return;
    seek_to_us(position);
}

// As a move of the progress bar by the user: the bar's whole percentages are the steps.
void MprisService::seek_to_us(qlonglong position) {
    const qlonglong length = length_us();
    if (length <= 0) return;
    // The position is turned into a whole percentage, rounded down, and Seeked reports where that
    // percentage lies: a target of 123.4 s on a 200 s song gives 61 percent and Seeked at 122 s.
    const int percent = int(position * 100 / length);
    window_.controls().滑块条_进度->setValue(percent);
    seek_to_progress(window_);
    emit player_adaptor_->Seeked(length * percent / 100);
}

void MprisService::raise() {
    window_.showNormal();
    window_.raise();
    window_.activateWindow();
}

// As the close box: the answer goes out first.
void MprisService::quit() {
    // The window is the timer's context, so the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, &window_, [this] { window_.close(); });
}

void MprisService::publish_changes() {
    if (!started_) return;
    const ProgramState::SongPlaying& song = window_.state().song_playing;
    // The key joins the hash with the picture's size, so the cover file is rewritten only when the
    // song or the picture's length changes; different bytes of the same size keep the old file.
    const QString cover_key = to_qstring(song.hash) + QString::number(song.cover_bytes.size());
    if (cover_key != cover_key_) {
        cover_key_ = cover_key;
        cover_path_ = cover_file();
    }
    // Position is left out on purpose, because it changes continuously; clients read it on demand
    // or learn of jumps from Seeked.
    const QVariantMap now{
        {QStringLiteral("PlaybackStatus"), playback_status()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("Volume"), volume()},
        {QStringLiteral("LoopStatus"), loop_status()},
        {QStringLiteral("Shuffle"), shuffle()},
        {QStringLiteral("CanGoNext"), can_go_next()},
        {QStringLiteral("CanGoPrevious"), can_go_previous()},
    };
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it) {
        // A key missing from announced_ gives an invalid QVariant, which never equals a real
        // value, so a new key is always announced.
        if (announced_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    }
    // announced_ is replaced as a whole, so the next comparison is made against exactly what was
    // just sent.
    announced_ = now;
    if (!changed.isEmpty()) announce(changed);
}

void MprisService::announce(const QVariantMap& changed) {
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(k_mpris_object_path),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // PropertiesChanged takes the interface name, the map of changed values, and the list of
    // invalidated names, which is always empty here.
    signal << QString::fromLatin1(k_player_interface) << changed << QStringList();
    connection_.send(signal);
}

}  // namespace melkora

#include "mpris_service.moc"
