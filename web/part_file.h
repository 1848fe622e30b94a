#pragma once
// The hidden file a download streams into beside its target. It takes the target's name only once
// all of the body is in it, so a failed download never leaves part of a file under that name.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
    enum class Commit { done, write_failed, rename_failed };

    // `target` is a UTF-8 file-system path; the part file is made in its folder at once.
    explicit PartFile(const std::string& target);
    // Removes the part file unless it took the target's name.
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool is_open() const { return static_cast<bool>(fd_); }
    int error() const { return error_; }  // errno of the last failed step

    bool write(std::string_view bytes);
    // Renames the whole file onto the target. The page cache takes it to the disk as usual; forcing
    // every song to disk before it shows as done would cost a fast line a tenth of its speed.
    Commit commit(const std::string& target);

private:
    Commit failed(Commit failure);

    std::string name_;  // empty when there is nothing to remove
    UniqueFd fd_;
    int error_ = 0;
};

}  // namespace melkora::web_detail
