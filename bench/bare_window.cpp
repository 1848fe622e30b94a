// The floor of the start benchmark: a bare Qt Widgets window with a line edit and a list. Built
// a second time with BARE_WINDOW_MEDIA, it also makes a media player and its audio output at
// start, as a program that keeps them ready for the first song would.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>

#ifdef BARE_WINDOW_MEDIA
#include <QAudioOutput>
#include <QMediaPlayer>
#endif

int main(int argc, char** argv) {
#ifdef BARE_WINDOW_MEDIA
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
#endif
    QApplication application(argc, argv);
    QWidget window;
    auto* rows = new QVBoxLayout(&window);
    rows->addWidget(new QLineEdit(&window));
    rows->addWidget(new QListWidget(&window));
#ifdef BARE_WINDOW_MEDIA
    QMediaPlayer player;
    QAudioOutput output;
    player.setAudioOutput(&output);
#endif
    window.resize(837, 713);
    window.show();
    return QApplication::exec();
}
