#pragma once
// An exclusive lock on a file that one holder keeps for as long as it keeps the lock object: the
// household store for the app's life, the one app of a user session. flock() on an open file
// description, so two opens conflict even within one process, and the kernel lets go when the
// holder ends, so a crash never leaves a stale lock. The file is made when missing (mode 0600)
// and never removed: removing it would let a second holder lock a new file of the same name
// while the first still holds the old one.
#include <optional>
#include <string>

#include "base/FileDescriptor.h"

namespace hearthwall {

class FileLock {
 public:
  // Takes the lock on `path` without waiting; nothing when another holder has it. Throws
  // std::system_error ("lock <path>") when the file cannot be opened or locked otherwise.
  static std::optional<FileLock> tryHold(const std::string& path);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

 private:
  explicit FileLock(FileDescriptor file) : file_(std::move(file)) {}
  FileDescriptor file_;
};

}  // namespace hearthwall
