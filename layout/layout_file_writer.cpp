#include "layout/layout_file_writer.h"

#include <pthread.h>

#include <utility>

#include "layout/layout_rules.h"

namespace melkora {

void LayoutFileWriter::write(std::string path, std::vector<IniEntry> entries) {
    std::unique_lock lock(mutex_);
    if (finishing_) {
        lock.unlock();
        store({std::move(path), std::move(entries)});
        return;
    }
    pending_ = Request{std::move(path), std::move(entries)};
    if (!worker_.joinable()) {
        worker_ = std::thread([this] { work(); });
        // 15 characters at most.
        pthread_setname_np(worker_.native_handle(), "melkora-layout");
    }
    lock.unlock();
    wake_.notify_one();
}

void LayoutFileWriter::finish() {
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
}

// A failed write is not the user's concern: the places stay as they are on the screen.
void LayoutFileWriter::store(const Request& request) {
    if (prepare_layout_directory(request.path)) write_ini_values(request.path, request.entries);
}

// Ends only once nothing is asked for, so a request made just before finish is written.
void LayoutFileWriter::work() {
    for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return finishing_ || pending_.has_value(); });
        if (!pending_) return;
        const Request request = std::move(*pending_);
        pending_.reset();
        lock.unlock();
        store(request);
    }
}

}  // namespace melkora
