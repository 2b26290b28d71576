#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "base/FileDescriptor.h"
#include "base/SystemCallError.h"
#include "platform/FolderWalk.h"

namespace hearthwall {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Copies the regular file `name` of the folder `from` into the folder `to`, never through a link
// at either end: the source must still be a regular file once opened (a pipe or device swapped in
// meanwhile is not read), and the target must not exist yet. False when the source turned out not
// to be a regular file (or was gone); nothing is made then.
bool copyRegularFile(int from, int to, const std::string& name, const std::string& shownFrom,
                     const std::string& shownTo) {
  FileDescriptor source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!source) {
    if (errno == ELOOP || errno == ENOENT) return false;
    throw SystemCallError("open " + shownFrom, errno);
  }
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) throw SystemCallError("stat " + shownFrom, errno);
  if (!S_ISREG(info.st_mode)) return false;
  const mode_t mode = info.st_mode & 0777;
  FileDescriptor target(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!target) throw SystemCallError("create " + shownTo, errno);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw SystemCallError("read " + shownFrom, errno);
    }
    if (got == 0) break;
    ssize_t written = 0;
    while (written < got) {
      const ssize_t n = ::write(target.get(), buffer + written, static_cast<std::size_t>(got - written));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw SystemCallError("write " + shownTo, errno);
      }
      written += n;
    }
  }
  if (::fchmod(target.get(), mode) != 0 || ::fsync(target.get()) != 0)
    throw SystemCallError("finish " + shownTo, errno);
  return true;
}

// Copies what the folder `from` holds into the folder `to`, both walked by descriptor: every
// folder below is opened from the one above it without following a link, so a folder swapped for
// a link under the copy is refused rather than followed out of the tree.
void copyContents(int from, int to, const std::string& shownFrom, const std::string& shownTo,
                  const std::function<void(const std::string&)>& skipped, int depth = 0) {
  // Each level holds two descriptors and a stack frame: a tree nested without end must fail the
  // copy rather than the process.
  if (depth > maxCopyDepth) throw SystemCallError("open " + shownFrom, ELOOP);
  for (const auto& name : namesIn(from, shownFrom)) {
    const std::string entryFrom = shownFrom + "/" + name;
    const std::string entryTo = shownTo + "/" + name;
    struct stat info {};
    if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      throw SystemCallError("stat " + entryFrom, errno);
    }
    bool copied = false;
    if (S_ISDIR(info.st_mode)) {
      FileDescriptor inner(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (inner) {
        if (::fstat(inner.get(), &info) != 0) throw SystemCallError("stat " + entryFrom, errno);
        if (::mkdirat(to, name.c_str(), info.st_mode & 0777) != 0) throw SystemCallError("create " + entryTo, errno);
        const FileDescriptor made = openFolderAt(to, name.c_str(), entryTo);
        copyContents(inner.get(), made.get(), entryFrom, entryTo, skipped, depth + 1);
        copied = true;
      } else if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) {
        throw SystemCallError("open " + entryFrom, errno);
      }
    } else if (S_ISREG(info.st_mode)) {
      copied = copyRegularFile(from, to, name, entryFrom, entryTo);
    }
    if (!copied && skipped) skipped(entryFrom);
  }
}
}  // namespace

bool readFileInBlocks(const std::string& path, const std::function<void(std::size_t)>& opened,
                      const std::function<bool(std::string& pending, bool atEnd)>& take) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return false;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  opened(static_cast<std::size_t>(info.st_size));
  static constexpr std::size_t blockBytes = std::size_t{1} << 20;
  std::string pending;
  for (;;) {
    const std::size_t held = pending.size();
    pending.resize(held + std::min<std::size_t>(blockBytes, static_cast<std::size_t>(info.st_size) + 1));
    const ssize_t n = ::read(file.get(), pending.data() + held, pending.size() - held);
    const bool interrupted = n < 0 && errno == EINTR;
    pending.resize(held + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (interrupted) continue;
    if (n < 0) return false;
    if (!take(pending, n == 0)) return false;
    if (n == 0) return true;
  }
}

unsigned defaultFileMode() {
  unsigned mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
      break;
    }
  }
  return 0666 & ~mask;
}

void createDirectory(const fs::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) fail("create " + path.string());
}

void checkWritableFolder(const fs::path& folder) {
  std::error_code error;
  if (!fs::exists(folder, error)) {
    if (error) throw std::system_error(error, "stat " + folder.string());
    if (fs::create_directories(folder, error); error) throw std::system_error(error, "create " + folder.string());
    if (::chmod(folder.c_str(), 0700) != 0) fail("chmod " + folder.string());
  }
  const fs::path probe = folder / (".write-check-" + std::to_string(::getpid()));
  FileDescriptor file(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) fail("create " + probe.string());
  const bool written = ::write(file.get(), "x", 1) == 1;
  const int writeError = errno;
  file.reset();
  ::unlink(probe.c_str());
  if (!written) {
    errno = writeError;
    fail("write " + probe.string());
  }
}

FileSystemSpace fileSystemSpace(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) fail("statvfs " + path.string());
  const std::uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  return FileSystemSpace{static_cast<std::uint64_t>(info.f_blocks) * unit,
                         static_cast<std::uint64_t>(info.f_bavail) * unit};
}

bool isDiskFullErrno(int error) { return error == ENOSPC || error == EDQUOT; }

bool isDiskFullError(const std::error_code& error) {
  return (error.category() == std::generic_category() || error.category() == std::system_category()) &&
         isDiskFullErrno(error.value());
}

void copyDirectoryContents(const fs::path& from, const fs::path& to,
                           const std::function<void(const std::string&)>& skipped) {
  const FileDescriptor source = openFolder(from);
  const FileDescriptor target = openFolder(to);
  copyContents(source.get(), target.get(), from.string(), to.string(), skipped);
}

}  // namespace hearthwall
