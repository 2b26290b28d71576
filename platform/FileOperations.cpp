/*
 * Carries out the store's file steps as plain system calls and turns a failed one into a
 * SystemCallError naming the call. A copy streams through copyContents and writeAll into a newly
 * made file, and a rename is followed by syncFolderOf. The single shared object behind the
 * interface holds no state between calls.
 */
#include "platform/FileOperations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/FileDescriptor.h"
#include "base/SystemCallError.h"

namespace hearthwall {
namespace {

// Reads errno, so it must come straight after the failed call, before anything else can change it.
[[noreturn]] void fail(const char* call) { throw SystemCallError(call, errno); }

// write may take less than asked: of 65536 bytes with 4096 taken, the loop goes on with the other
// 61440.
void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void copyContents(int source, int target) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("read");
    }
    if (got == 0) return;
    writeAll(target, buffer, static_cast<std::size_t>(got));
  }
}

void syncFolderOf(const std::string& path) {
  auto folder = std::filesystem::path(path).parent_path();
  // A bare name such as "store.db" has an empty parent path, which open would refuse.
  if (folder.empty()) folder = ".";
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) fail("open");
  if (::fsync(fd.get()) != 0) fail("fsync");
}

class SystemFileOperations final : public FileOperations {
 public:
  bool exists(const std::string& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return true;
    // Only "no such entry" (or a file where a folder should be) says nothing is there; a folder
    // that can't be searched or a loop of links says nothing either way.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    fail("lstat");
  }

  void copyFile(const std::string& from, const std::string& to) override {
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the S_ISREG check then
    // refuses it.
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source) fail("open");
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) fail("fstat");
    if (!S_ISREG(info.st_mode)) throw SystemCallError("open", EINVAL);
    // Stays outside the try: when O_EXCL finds something at the target, the unlink below must not
    // remove it.
    FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target) fail("open");
    try {
      copyContents(source.get(), target.get());
      if (::fsync(target.get()) != 0) fail("fsync");
    } catch (...) {
      ::unlink(to.c_str());
      throw;
    }
  }

  void removeFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("unlink");
  }

  void renameFile(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("rename");
    syncFolderOf(to);
  }
};

}  // namespace

FileOperations& systemFileOperations() {
  static SystemFileOperations operations;
  return operations;
}

}  // namespace hearthwall
