#include "download/downloader_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "download/external_downloader.h"
#include "extract/encoding.h"

namespace melkora {

namespace {

namespace fs = std::filesystem;

std::string argument(int argc, char** argv, int index) {
    return index < argc && argv[index] != nullptr ? std::string(argv[index]) : std::string();
}

std::string failure_name(WholeGetFailure failure) {
    switch (failure) {
    case WholeGetFailure::none: return "none";
    case WholeGetFailure::bad_address: return "bad address";
    case WholeGetFailure::part_file: return "no temporary file beside the target";
    case WholeGetFailure::setup: return "transfer could not start";
    case WholeGetFailure::transport: return "transport failed";
    case WholeGetFailure::silence: return "server fell silent";
    case WholeGetFailure::cancelled: return "cancelled";
    case WholeGetFailure::http_status: return "HTTP status";
    case WholeGetFailure::cut_short: return "answer cut short";
    case WholeGetFailure::write: return "write failed";
    case WholeGetFailure::rename: return "rename failed";
    case WholeGetFailure::unwanted_body: return "not audio";
    case WholeGetFailure::target_exists: return "本地存在";
    }
    return "unknown";
}

std::string local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char buffer[32] = {};
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
    return buffer;
}

// A line break inside an address would split its record in two.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// Where the program itself lies; the log files live there whatever the working directory is.
fs::path program_directory() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path(error) : self.parent_path();
}

// One write per line in append mode, so that several downloaders logging at once never
// interleave within a line.
void append_line(std::string_view utf8_file_name, const std::string& line) {
    // Linux paths are bytes: the UTF-8 name goes in as it is.
    const fs::path file = program_directory() / std::string(utf8_file_name);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t put = 0;
    do {
        put = ::write(fd, line.data(), line.size());
    } while (put < 0 && errno == EINTR);
    ::close(fd);
}

std::string record(const DownloadJob& job, const std::string& last_field) {
    return local_time_now() + "\t" + one_line(ansi_to_utf8(job.address)) + "\t" + one_line(job.path_utf8) + "\t" +
           one_line(last_field) + "\n";
}

}  // namespace

// Arguments reach a program as UTF-8; the address goes on in the code page, as the engine takes it.
DownloadJob job_from_arguments(int argc, char** argv) {
    return {utf8_to_cp936(argument(argc, argv, 2)), ansi_to_utf8(percent_decode(argument(argc, argv, 1)))};
}

std::string failure_reason(const WholeGetOutcome& outcome) {
    // Appended piece by piece: GCC 12 sees a false overlap in a literal + std::string here.
    std::string reason = failure_name(outcome.failure);
    if (outcome.http_status != 0) reason.append(" ").append(std::to_string(outcome.http_status));
    if (outcome.curl_code != 0) reason.append(" (curl ").append(std::to_string(outcome.curl_code)).append(")");
    if (outcome.system_error != 0) reason.append(" (").append(std::strerror(outcome.system_error)).append(")");
    return reason;
}

void log_download(const DownloadJob& job, std::uintmax_t byte_count) {
    append_line("下载信息.TXT", record(job, std::to_string(byte_count)));
}

void log_failure(const DownloadJob& job, const std::string& reason) {
    append_line("错误信息.TXT", record(job, reason));
}

}  // namespace melkora
