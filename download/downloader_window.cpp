#include "download/downloader_window.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>
#include <utility>

#include "download/audio_container.h"
#include "download/transfer_retries.h"
#include "web/whole_get.h"

namespace melkora {

namespace {

constexpr int k_width = 420;
constexpr int k_height = 140;
constexpr int k_countdown_seconds = 5;
constexpr int k_tick_ms = 1000;

QString utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* add_label(QVBoxLayout* layout, const char* object_name, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromUtf8(object_name));
    layout->addWidget(label);
    return label;
}

}  // namespace

DownloaderWindow::DownloaderWindow(DownloadJob job) : job_(std::move(job)), seconds_left_(k_countdown_seconds) {
    const std::filesystem::path target(job_.path_utf8);
    setWindowTitle(QString::fromUtf8("下载"));
    setFixedSize(k_width, k_height);
    auto* layout = new QVBoxLayout(this);
    add_label(layout, "标签_文件名", QString::fromUtf8("正在下载：") + utf8(target.filename().string()));
    add_label(layout, "标签_保存位置", QString::fromUtf8("保存位置：") + utf8(target.parent_path().string()));
    state_label_ = add_label(layout, "标签_状态", QString());
    countdown_label_ = add_label(layout, "标签_倒计时", QString());
    countdown_.setInterval(k_tick_ms);
    connect(&countdown_, &QTimer::timeout, this, [this] { tick(); });
}

void DownloaderWindow::run() {
    succeeded_ = download();
    if (closed_) return;
    show_seconds_left();
    countdown_.start();
}

bool DownloaderWindow::download() {
    if (job_.path_utf8.empty()) {
        log_failure(job_, "no target path");
        return false;
    }
    // A file under the name is the user's, whether it was there before or came meanwhile: a
    // second run over the same songs must not download them again over the first.
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(job_.path_utf8, error))) return keep_existing_file(job_);
    // The name follows the content, known only once the body is in: a FLAC song asked for as
    // ".mp3" lands as ".flac", and that name is checked by the rename, which takes no taken name.
    DownloadJob saved = job_;
    AudioContainer container = AudioContainer::none;
    WholeGetOptions options;
    options.cancelled = [this] { return closed_; };
    options.accept_body = [&container](const BodyReader& body) {
        container = audio_container(body);
        return container != AudioContainer::none;
    };
    options.target_for_body = [&saved, &container, this](const BodyReader&) {
        saved.path_utf8 = path_for_container(job_.path_utf8, container);
        return saved.path_utf8;
    };
    options.replace_target = false;
    const WholeGetOutcome outcome = fetch_with_retries(options);
    if (outcome.failure == WholeGetFailure::target_exists) return keep_existing_file(saved);
    if (!outcome.ok()) {
        log_failure(job_, failure_reason(outcome));
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(saved.path_utf8, error);
    log_download(saved, error ? 0 : size);
    return true;
}

// Only the address given can be asked again: a refused one stays refused, since this program
// has no details lookup to renew it.
WholeGetOutcome DownloaderWindow::fetch_with_retries(const WholeGetOptions& options) {
    for (int retry = 1;; ++retry) {
        const WholeGetOutcome outcome = fetch_whole(job_.address, job_.path_utf8, options);
        if (outcome.ok() || closed_ || retry > k_transfer_retries ||
            failure_kind(outcome) != DownloadFailure::transient) {
            return outcome;
        }
        state_label_->setText(QString::fromUtf8("重试 ") + QString::number(retry) + QLatin1Char('/') +
                              QString::number(k_transfer_retries));
        if (!pause(retry_pause(retry))) return outcome;
    }
}

// The window goes on handling its events meanwhile; false when it was closed.
bool DownloaderWindow::pause(std::chrono::milliseconds length) {
    QEventLoop loop;
    pause_loop_ = &loop;
    QTimer::singleShot(length, &loop, &QEventLoop::quit);
    loop.exec();
    pause_loop_ = nullptr;
    return !closed_;
}

bool DownloaderWindow::keep_existing_file(const DownloadJob& kept) {
    state_label_->setText(QString::fromUtf8("本地存在"));
    log_failure(kept, "本地存在");
    return false;
}

void DownloaderWindow::show_seconds_left() {
    countdown_label_->setText(QString::fromUtf8("剩余时间[") + QString::number(seconds_left_) +
                              QString::fromUtf8("]自动关闭!"));
}

void DownloaderWindow::tick() {
    --seconds_left_;
    show_seconds_left();
    if (seconds_left_ > 0) return;
    countdown_.stop();
    close();
}

void DownloaderWindow::closeEvent(QCloseEvent* event) {
    closed_ = true;
    countdown_.stop();
    if (pause_loop_ != nullptr) pause_loop_->quit();
    event->accept();
}

}  // namespace melkora
