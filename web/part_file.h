#pragma once
// The hidden file a download, or any whole-file write, goes into beside its target. It takes the
// target's name only once all of it is in, so a failure never leaves part of a file under that name.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace melkora::web_detail {

// A file descriptor dressed as a unique_ptr pointer, so that it has exactly one owner.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(std::nullptr_t) {}
    explicit Descriptor(int value) : fd(value) {}
    explicit operator bool() const { return fd >= 0; }
    friend bool operator==(Descriptor, Descriptor) = default;
};
struct DescriptorCloser {
    using pointer = Descriptor;
    void operator()(Descriptor descriptor) const;
};
using UniqueFd = std::unique_ptr<Descriptor, DescriptorCloser>;

class PartFile {
public:
    enum class Commit { done, write_failed, rename_failed, name_taken };

    struct CommitOptions {
        // The finished file's mode; by default that of any new file of the user (0666 less the umask).
        std::optional<mode_t> mode;
        // The bytes reach the disk before the name does, so that after a crash the target holds
        // the old file or the whole new one. Songs skip it: it costs a fast line a tenth of its speed.
        bool durable = false;
        // False: a file that appeared under the name meanwhile is left alone (name_taken).
        bool replace = true;
    };

    // `target` is a UTF-8 file-system path; the part file is made in its folder at once.
    explicit PartFile(const std::string& target);
    // Removes the part file unless it took the target's name.
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // The hidden file's own name, for a writer that must open it again by name (a tag writer);
    // empty when it could not be made. Only meaningful before the commit.
    const std::string& path() const { return name_; }

    bool is_open() const { return static_cast<bool>(fd_); }
    int error() const { return error_; }  // errno of the last failed step

    bool write(std::string_view bytes);
    // What was written so far, from `offset` on: up to `length` bytes, fewer past its end. Only
    // before the commit, which lets go of the file.
    std::string read_at(std::uint64_t offset, std::size_t length) const;
    Commit commit(const std::string& target, const CommitOptions& options);
    Commit commit(const std::string& target) { return commit(target, CommitOptions{}); }

private:
    Commit failed(Commit failure);
    Commit take_name(const std::string& target, bool replace);

    std::string name_;  // empty when there is nothing to remove
    UniqueFd fd_;
    int error_ = 0;
};

}  // namespace melkora::web_detail
