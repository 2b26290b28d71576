#pragma once
// File reads and copies that must not trust what they find on disk: a file read a block at a time
// (never whole beside its parsed form), and a directory tree copied without following a link at
// either end. Blocking; callers run them off the event loop. Atomic writes are in AtomicFile.h.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace hearthwall {

// Reads a regular file a block at a time. `opened` receives the file's size first; then, after
// every block and once more at the end, `take(pending, atEnd)` sees the bytes not yet taken, may
// erase what it used from their front, and gives false to stop. False when the file cannot be
// opened or read, is not a regular file (a pipe or device is never read), or `take` stopped.
bool readFileInBlocks(const std::string& path, const std::function<void(std::size_t)>& opened,
                      const std::function<bool(std::string& pending, bool atEnd)>& take);

// The permission bits a file created by this process gets by default: 0666 narrowed by the umask,
// read without changing it (umask() would race with other threads creating files).
unsigned defaultFileMode();

// Creates exactly this directory with `mode`; throws std::system_error ("create <path>") when it
// exists already or cannot be made.
void createDirectory(const std::filesystem::path& path, unsigned mode);

// Checks that this process can make and write files in `folder`, creating it (mode 0700, with
// its parents) when missing: writes a uniquely named file there and removes it again. Throws
// std::system_error carrying the error of the step that failed.
void checkWritableFolder(const std::filesystem::path& folder);

// The size of the file system holding a path, and the room left on it for a process without
// root's reserve.
struct FileSystemSpace {
  std::uint64_t totalBytes = 0;
  std::uint64_t availableBytes = 0;
};
// Throws std::system_error ("statvfs <path>").
FileSystemSpace fileSystemSpace(const std::filesystem::path& path);

// Whether an error says the file system (or the user's quota on it) is full: a state that passes
// when space is freed, unlike a folder this process may not write.
bool isDiskFullError(const std::error_code& error);
bool isDiskFullErrno(int error);

// Copies what `from` holds into the existing directory `to`: folders and regular files with their
// permission bits, nothing else. Walks by folder descriptors: each folder opened from the one
// above it without following a link, each file opened without following one and copied only if it
// is still a regular file once open; a folder or file swapped for a link while the copy runs is
// left out like any link, socket, pipe or device, and `skipped` is told each left-out path. A
// target that already exists is an error, and so is a tree nested deeper than maxCopyDepth
// folders. Throws SystemCallError naming the step and path that failed; what was copied so far
// stays.
inline constexpr int maxCopyDepth = 64;
void copyDirectoryContents(const std::filesystem::path& from, const std::filesystem::path& to,
                           const std::function<void(const std::string& path)>& skipped = {});

}  // namespace hearthwall
