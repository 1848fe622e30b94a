#pragma once
// The desktop's media controls, media keys and tools such as playerctl drive the player through
// the Media Player Remote Interfacing Specification 2.2 on the session bus: the window's song,
// its state, position and volume are published there, and the calls act as the window's own
// controls do. Without a session bus, or with the name taken, the program runs as it would
// without this: no box, no wait.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>


namespace melkora {

class MainWindow;
class Playback;
class MprisPlayerAdaptor;

inline constexpr char k_mpris_bus_name[] = "org.mpris.MediaPlayer2.melkora";
inline constexpr char k_mpris_object_path[] = "/org/mpris/MediaPlayer2";

// The session bus's address: $DBUS_SESSION_BUS_ADDRESS, else the per-user socket under
// $XDG_RUNTIME_DIR when it exists; empty when there is none. Nothing is started to provide one.
QString session_bus_address();

class MprisService : public QObject {
    Q_OBJECT
public:
    explicit MprisService(MainWindow& window);
    ~MprisService() override;
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    // Connects to the bus at `address` and takes the name; false when either fails.
    bool start(const QString& address);
    bool started() const { return started_; }

    MainWindow& window() { return window_; }

    // What the Player interface reads.
    QString playback_status() const;
    QVariantMap metadata() const;
    qlonglong position_us() const;
    double volume() const;
    void set_volume(double volume);
    QString loop_status() const;
    void set_loop_status(const QString& status);
    bool shuffle() const;
    void set_shuffle(bool on);
    bool can_go_next() const;
    bool can_go_previous() const;

    // What its methods do.
    void play();
    void pause();
    void play_pause();
    void stop();
    void next();
    void previous();
    void seek(qlonglong offset_us);
    void set_position(const QString& track_id, qlonglong position_us);
    void raise();
    void quit();

private:
    // Compares what the Player interface shows with what it last announced and announces the
    // difference; every change of the player, the list or the volume bar comes through here.
    void publish_changes();
    void watch_player(Playback* player);
    void announce(const QVariantMap& changed);
    void play_row_later(int row);
    void seek_to_us(qlonglong position_us);
    qlonglong length_us() const;
    QString track_id() const;
    QString cover_file() const;

    MainWindow& window_;
    QDBusConnection connection_;
    QString connection_name_;
    MprisPlayerAdaptor* player_adaptor_ = nullptr;
    bool started_ = false;
    QVariantMap announced_;
    QString cover_key_;   // names the song and picture the cover file was written for
    QString cover_path_;
};

}  // namespace melkora
