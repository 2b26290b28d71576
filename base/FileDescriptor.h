#pragma once
// Sole owner of one open file descriptor (socket, pipe, file or folder), closed when the owner
// goes, so that no early return or exception leaks it. Not thread-safe: each owner keeps its own.
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace hearthwall {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes `fd` as it comes from a system call: a negative value holds nothing.
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() { reset(); }

  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Hands the descriptor to the caller, who closes it from then on.
  int release() noexcept { return std::exchange(fd_, -1); }

  // Closes the descriptor held, if any, and holds `fd` instead. errno is kept, so an error path
  // that reads it after the close still sees the failure it is reporting.
  void reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old < 0) return;
    const int saved = errno;
    ::close(old);
    errno = saved;
  }

 private:
  int fd_ = -1;
};

}  // namespace hearthwall
