#pragma once
// The carried downloader's small window: what is being saved and where, and once the download is
// over a countdown after which the window closes by itself.
#include <QTimer>
#include <QWidget>

#include "download/downloader_job.h"

class QLabel;

namespace melkora {

class DownloaderWindow : public QWidget {
public:
    explicit DownloaderWindow(DownloadJob job);

    // Downloads on this thread, the window kept alive through the pending-events hook, logs the
    // outcome and starts the countdown.
    void run();
    bool succeeded() const { return succeeded_; }

protected:
    // Closing the window during the download cancels it.
    void closeEvent(QCloseEvent* event) override;

private:
    bool download();
    bool keep_existing_file();
    void show_seconds_left();
    void tick();

    DownloadJob job_;
    QLabel* state_label_;
    QLabel* countdown_label_;
    QTimer countdown_;
    int seconds_left_;
    bool closed_ = false;
    bool succeeded_ = false;
};

}  // namespace melkora
