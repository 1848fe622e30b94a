#pragma once
// Writes the layout file on a worker thread of its own, so that the window never waits for the
// disk. Only the newest request counts: requests made while a write is under way replace one
// another, and the next write takes the last of them. The owner's finish writes what is still
// asked for and joins the worker, so the last places reach the file before the program ends.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "layout/ini_file.h"

namespace melkora {

class LayoutFileWriter {
public:
    LayoutFileWriter() = default;
    ~LayoutFileWriter() { finish(); }
    LayoutFileWriter(const LayoutFileWriter&) = delete;
    LayoutFileWriter& operator=(const LayoutFileWriter&) = delete;

    // Asks for `entries` to be written into the file at the UTF-8 path `path`, making its folder
    // when needed; returns at once. After finish the write happens on the caller's thread.
    void write(std::string path, std::vector<IniEntry> entries);
    // Writes the request still waiting, if any, and joins the worker. Idempotent.
    void finish();

private:
    struct Request {
        std::string path;
        std::vector<IniEntry> entries;
    };

    static void store(const Request& request);
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> pending_;
    bool finishing_ = false;
    std::thread worker_;  // started by the first request
};

}  // namespace melkora
