// Melkora: search the music service, play a song, download the ticked ones.
#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <string_view>

#include "player/mpris_service.h"
#include "shell/ending_signals.h"
#include "shell/main_window.h"
#include "shell/program_state.h"
#include "shell/test_hook.h"
#include "shell/test_steps.h"
#include "shell/window_created.h"

namespace {

// Runs the exit routine when start-up or the message loop is over, whichever way: after the
// window is gone and before the application object goes.
class ExitRoutine {
public:
    explicit ExitRoutine(melkora::ProgramState& state) : state_(state) {}
    ~ExitRoutine() {
        melkora::teardown_program_state(state_);
        melkora::trace_for_tests("exit_routine");
    }
    ExitRoutine(const ExitRoutine&) = delete;
    ExitRoutine& operator=(const ExitRoutine&) = delete;

private:
    melkora::ProgramState& state_;
};

}  // namespace

int main(int argc, char** argv) {
    // Packagers and scripts ask which version is installed, with or without a display: answered
    // before anything of Qt starts.
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::printf("melkora %s\n", MELKORA_VERSION);
        return 0;
    }
    // Otherwise the program takes no options: Qt sees the program name only.
    int qt_argc = argc > 0 ? 1 : 0;
    // The player is built and tested on Qt Multimedia's GStreamer back-end; pin it.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication application(qt_argc, argv);
    // The desktop finds the entry, the icon and the running window by these names, whatever name
    // the program was started under (the icon itself is set below).
    QApplication::setApplicationName(QStringLiteral(MELKORA_WINDOW_CLASS));
    QGuiApplication::setDesktopFileName(QStringLiteral(MELKORA_APP_ID));
    melkora::close_windows_on_ending_signals();

    melkora::ProgramState state;
    melkora::setup_program_state(state);
    const ExitRoutine exit_routine(state);

    melkora::MainWindow window(state);
    window.show_centred();
    // The icon theme is read once the window is on its way to the screen, which does not wait for
    // it; the icon follows a few milliseconds later.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(MELKORA_APP_ID)));
    if (melkora::main_window_created(window) == melkora::StartDecision::end_program) return 0;
    if (melkora::ending_signal_received()) return 0;
    // The desktop's media controls join the bus once the loop runs, so that the window never
    // waits for the bus; without a session bus the program runs on without them.
    melkora::MprisService media_controls(window);
    QTimer::singleShot(0, &media_controls, [&media_controls] { media_controls.start(melkora::session_bus_address()); });
    melkora::run_test_steps(window);
    melkora::trace_for_tests("message_loop");
    QApplication::exec();
    return 0;
}
