#pragma once
// The carried downloader's small window: what is being saved and where, and once the download is
// over a countdown after which the window closes by itself.
#include <QTimer>
#include <QWidget>

#include <chrono>

#include "download/downloader_job.h"

class QEventLoop;
class QLabel;

namespace melkora {

class DownloaderWindow : public QWidget {
public:
    explicit DownloaderWindow(DownloadJob job);

    // Downloads on this thread, the window kept alive through the pending-events hook, logs the
    // outcome and starts the countdown. A failure that passes is asked again twice after a pause,
    // the window saying which retry it waits for.
    void run();
    bool succeeded() const { return succeeded_; }

protected:
    // Closing the window during the download, or during a pause before a retry, cancels it.
    void closeEvent(QCloseEvent* event) override;

private:
    bool download();
    WholeGetOutcome fetch_with_retries(const WholeGetOptions& options);
    bool pause(std::chrono::milliseconds length);
    // `kept` names the file found under the name.
    bool keep_existing_file(const DownloadJob& kept);
    void show_seconds_left();
    void tick();

    DownloadJob job_;
    QLabel* state_label_;
    QLabel* countdown_label_;
    QTimer countdown_;
    QEventLoop* pause_loop_ = nullptr;  // while a pause before a retry runs
    int seconds_left_;
    bool closed_ = false;
    bool succeeded_ = false;
};

}  // namespace melkora
