#include "download/external_downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace melkora {

namespace {

constexpr unsigned char k_first_kept = 0x21;  // "!"
constexpr unsigned char k_last_kept = 0x7A;   // "z"

int hex_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

// A file descriptor dressed as a unique_ptr pointer, so that it has exactly one owner.
struct Fd {
    int value = -1;
    Fd() = default;
    Fd(std::nullptr_t) {}
    explicit Fd(int fd) : value(fd) {}
    explicit operator bool() const { return value >= 0; }
    friend bool operator==(Fd, Fd) = default;
};
struct FdDeleter {
    using pointer = Fd;
    void operator()(Fd fd) const { ::close(fd.value); }
};
using UniqueFd = std::unique_ptr<Fd, FdDeleter>;

bool regular_file_at(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool anything_at(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Beside the target, so that taking its name never crosses file systems; hidden, so that nobody
// mistakes it for the file.
std::string temporary_pattern(const std::string& target) {
    const std::filesystem::path path(target);
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::string name = ".";
    name += path.filename().string();
    name += ".XXXXXX";
    return (folder / name).string();
}

// The file the bytes go into first; removed unless it took the target's name.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) : name_(temporary_pattern(target)) {
        const int fd = ::mkostemp(name_.data(), O_CLOEXEC);
        if (fd < 0) {
            name_.clear();
            return;
        }
        fd_.reset(Fd(fd));
    }
    ~TemporaryFile() {
        fd_.reset();
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool is_open() const { return static_cast<bool>(fd_); }

    // The bytes reach the disk before the file can take a name.
    bool fill(std::span<const unsigned char> bytes, mode_t mode) {
        while (!bytes.empty()) {
            const ssize_t put = ::write(fd_.get().value, bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            bytes = bytes.subspan(static_cast<std::size_t>(put));
        }
        return ::fchmod(fd_.get().value, mode) == 0 && ::fsync(fd_.get().value) == 0 &&
               ::close(fd_.release().value) == 0;
    }

    // Never replaces what another writer put there meanwhile. File systems without the
    // no-replace rename get a hard link, which refuses an existing name just the same.
    // Returns 0 or the errno of the failed step.
    int take_name_if_free(const std::string& target) {
        if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            name_.clear();
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS) return errno;
        return ::link(name_.c_str(), target.c_str()) == 0 ? 0 : errno;
    }

private:
    std::string name_;  // empty when there is nothing to remove
    UniqueFd fd_;
};

}  // namespace

Text percent_encode(std::string_view text) {
    constexpr std::string_view k_digits = "0123456789ABCDEF";
    Text encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= k_first_kept && byte <= k_last_kept) {
            encoded += c;
            continue;
        }
        encoded += '%';
        encoded += k_digits[byte >> 4];
        encoded += k_digits[byte & 0x0F];
    }
    return encoded;
}

Text percent_decode(std::string_view text) {
    Text decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low < 0) {
            decoded += text[i];
            continue;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::vector<std::string> downloader_arguments(std::string_view parameters) {
    if (parameters.starts_with(' ')) parameters.remove_prefix(1);
    if (parameters.empty()) return {};
    const std::size_t blank = parameters.find(' ');
    if (blank == std::string_view::npos) return {std::string(parameters)};
    return {std::string(parameters.substr(0, blank)), std::string(parameters.substr(blank + 1))};
}

bool write_file_if_absent(const std::string& utf8_path, std::span<const unsigned char> bytes, bool executable) {
    if (anything_at(utf8_path)) return regular_file_at(utf8_path);
    TemporaryFile file(utf8_path);
    if (!file.is_open() || !file.fill(bytes, executable ? 0755 : 0644)) return false;
    // Losing the race to another writer still leaves a file under the name, just not ours.
    const int error = file.take_name_if_free(utf8_path);
    if (error != 0 && error != EEXIST) return false;
    return regular_file_at(utf8_path);
}

}  // namespace melkora
