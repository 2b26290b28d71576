#include "HearthwallDNS/LegacyState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/FileDescriptor.h"

namespace hearthwall {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Copies one regular file without following a link at either end: the source must still be a
// regular file once opened, and the target must not exist yet.
void copyRegularFile(const fs::path& from, const fs::path& to) {
  FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!source) fail("open " + from.string());
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) fail("stat " + from.string());
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    fail("not a regular file: " + from.string());
  }
  const mode_t mode = info.st_mode & 0777;
  FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!target) fail("create " + to.string());
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("read " + from.string());
    }
    if (got == 0) break;
    ssize_t written = 0;
    while (written < got) {
      const ssize_t n = ::write(target.get(), buffer + written, static_cast<std::size_t>(got - written));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("write " + to.string());
      }
      written += n;
    }
  }
  if (::fchmod(target.get(), mode) != 0 || ::fsync(target.get()) != 0) fail("finish " + to.string());
}

// Links are recreated as links (their target text unchanged, never followed); sockets, pipes and
// devices are left out.
void copyContents(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::directory_iterator(from)) {
    const auto target = to / entry.path().filename();
    const auto status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      fs::copy_symlink(entry.path(), target);
    } else if (fs::is_directory(status)) {
      struct stat info {};
      if (::lstat(entry.path().c_str(), &info) != 0) fail("stat " + entry.path().string());
      if (::mkdir(target.c_str(), info.st_mode & 0777) != 0) fail("create " + target.string());
      copyContents(entry.path(), target);
    } else if (fs::is_regular_file(status)) {
      copyRegularFile(entry.path(), target);
    }
  }
}

}  // namespace

bool adoptLegacyState(const fs::path& stateDirectory, const std::vector<fs::path>& legacyDirectories) {
  std::error_code error;
  // A dangling link counts as something that exists.
  if (fs::exists(fs::symlink_status(stateDirectory, error))) return false;
  if (error && error != std::errc::no_such_file_or_directory) return false;
  for (const auto& legacy : legacyDirectories) {
    const auto status = fs::symlink_status(legacy, error);
    if (!fs::exists(status)) continue;
    // The earlier directory itself must be a real directory: a link there could lead anywhere.
    if (!fs::is_directory(status)) return false;
    bool created = false;
    try {
      if (!stateDirectory.parent_path().empty()) fs::create_directories(stateDirectory.parent_path());
      if (::mkdir(stateDirectory.c_str(), 0700) != 0) fail("create " + stateDirectory.string());
      created = true;
      copyContents(legacy, stateDirectory);
      return true;
    } catch (...) {
      // Only what this call created is removed; remove_all does not follow links.
      if (created) fs::remove_all(stateDirectory, error);
      return false;
    }
  }
  return false;
}

}  // namespace hearthwall
