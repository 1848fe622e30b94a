#include "web/part_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace melkora::web_detail {

namespace {

constexpr std::string_view k_part_suffix = ".part";
// Room for the random part and the suffix within a file name of 255 bytes.
constexpr std::size_t k_max_part_stem = 200;

// A long song name must not make the hidden name too long for the file system; cut it at a
// character boundary.
std::string part_stem(const std::string& file_name) {
    std::size_t length = std::min(file_name.size(), k_max_part_stem);
    while (length < file_name.size() && (static_cast<unsigned char>(file_name[length]) & 0xC0) == 0x80) --length;
    return file_name.substr(0, length);
}

// Beside the target, so that the final rename never crosses file systems.
std::string part_pattern(const std::string& target) {
    const std::filesystem::path path(target);
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::string name = ".";
    name += part_stem(path.filename().string());
    name += ".XXXXXX";
    name += k_part_suffix;
    return (folder / name).string();
}

// Read from /proc rather than by setting the mask, which would race with other threads' files.
mode_t process_umask() {
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        return static_cast<mode_t>(022);
    }();
    return mask;
}

}  // namespace

void DescriptorCloser::operator()(Descriptor descriptor) const { ::close(descriptor.fd); }

PartFile::PartFile(const std::string& target) : name_(part_pattern(target)) {
    const int fd = ::mkostemps(name_.data(), static_cast<int>(k_part_suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        name_.clear();
        return;
    }
    fd_.reset(Descriptor(fd));
}

PartFile::~PartFile() {
    fd_.reset();
    if (!name_.empty()) ::unlink(name_.c_str());
}

bool PartFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd_.get().fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error_ = put < 0 ? errno : EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

std::string PartFile::read_at(std::uint64_t offset, std::size_t length) const {
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (fd_ && got < length) {
        const ssize_t read = ::pread(fd_.get().fd, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    bytes.resize(got);
    return bytes;
}

// The part file was made private; the finished file gets the mode asked for.
PartFile::Commit PartFile::commit(const std::string& target, const CommitOptions& options) {
    const int fd = fd_.get().fd;
    if (::fchmod(fd, options.mode.value_or(0666 & ~process_umask())) != 0) return failed(Commit::write_failed);
    if (options.durable && ::fsync(fd) != 0) return failed(Commit::write_failed);
    if (::close(fd_.release().fd) != 0) return failed(Commit::write_failed);
    return take_name(target, options.replace);
}

// Without replacing, a file another writer put there meanwhile stays. File systems without the
// no-replace rename get a hard link, which refuses an existing name just the same.
PartFile::Commit PartFile::take_name(const std::string& target, bool replace) {
    if (replace) {
        if (::rename(name_.c_str(), target.c_str()) != 0) return failed(Commit::rename_failed);
    } else if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return failed(errno == EEXIST ? Commit::name_taken : Commit::rename_failed);
        if (::link(name_.c_str(), target.c_str()) != 0)
            return failed(errno == EEXIST ? Commit::name_taken : Commit::rename_failed);
        return Commit::done;  // the part file's own name goes in the destructor
    }
    name_.clear();
    return Commit::done;
}

PartFile::Commit PartFile::failed(Commit failure) {
    error_ = errno;
    return failure;
}

}  // namespace melkora::web_detail
