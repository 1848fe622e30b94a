// The downloader Melkora carries and writes out as "Qorvik.exe":
//     Qorvik.exe <percent-encoded target path> <address>
// saves the address into the target, shows what it saves where, and closes itself five seconds
// after the download ended. Only audio is saved, under the extension of its content (a FLAC song
// asked for as ".mp3" lands as ".flac"); a file already under the target's name or the content's
// is kept, and a server that fails for a moment is asked again twice. Exit code 0 after a
// download, 1 after a failure or a kept file.
#include <QApplication>
#include <QTimer>

#include "download/downloader_job.h"
#include "download/downloader_window.h"
#include "web/pending_events.h"

int main(int argc, char** argv) {
    // The arguments are the job's: Qt sees the program name only.
    int qt_argc = argc > 0 ? 1 : 0;
    QApplication application(qt_argc, argv);
    melkora::set_pending_events_hook([] { QCoreApplication::processEvents(); });

    melkora::DownloaderWindow window(melkora::job_from_arguments(argc, argv));
    window.show();
    QTimer::singleShot(0, &window, [&window] { window.run(); });
    QApplication::exec();
    return window.succeeded() ? 0 : 1;
}
