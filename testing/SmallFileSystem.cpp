#include "testing/SmallFileSystem.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace hearthwall {

SmallFileSystem::SmallFileSystem(std::size_t bytes, std::string_view prefix) : folder_(prefix, "/tmp") {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    failure_ = std::string("mount tmpfs: ") + std::strerror(errno);
  }
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
}

std::size_t SmallFileSystem::fill() {
  const auto filler = folder_.path() / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::vector<char> block(65536, 'x');
  std::size_t written = 0;
  for (std::size_t size = block.size(); size > 0;) {
    const ssize_t n = ::write(fd, block.data(), size);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Down to single bytes, so not even a small write finds room afterwards.
      size /= 2;
    }
  }
  ::close(fd);
  return written;
}

void SmallFileSystem::empty() { ::unlink((folder_.path() / "filler").c_str()); }

bool SmallFileSystem::setReadOnly(bool readOnly) {
  const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  return ::mount("tmpfs", folder_.path().c_str(), "tmpfs", flags, nullptr) == 0;
}

}  // namespace hearthwall
