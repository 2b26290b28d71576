// The control socket's set-up: its folder and the socket file with their owners and modes, a stale
// socket replaced and a served one left alone, and the check whether a process serves a path.
// Root runs it before the serving process gives up root.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/FileDescriptor.h"
#include "platform/HelperSocket.h"
#include "platform/HelperSocketParts.h"

namespace hearthwall {

namespace HelperSocketParts {

[[noreturn]] void systemCallFailed(const std::string& what, int code) {
  throw HelperSocketError(HelperSocketErrorKind::systemCallFailed, what + ": " + std::strerror(code));
}

}  // namespace HelperSocketParts

namespace {

using HelperSocketParts::systemCallFailed;

// The socket's folder must be ours alone before its mode can guard the socket: a shared folder
// (/tmp) would let anyone swap the socket for their own.
void prepareDirectory(const std::filesystem::path& directory, std::optional<gid_t> group) {
  std::error_code ignored;
  if (!directory.parent_path().empty()) std::filesystem::create_directories(directory.parent_path(), ignored);
  // Only when missing: a process that may use the folder need not be able to write its parent.
  struct stat existing {};
  if (::lstat(directory.c_str(), &existing) != 0 && ::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    systemCallFailed("mkdir " + directory.string(), errno);
  }
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOTDIR || errno == ELOOP) {
      throw HelperSocketError(HelperSocketErrorKind::unsafeDirectory,
                              "The socket folder " + directory.string() + " is not a folder.");
    }
    systemCallFailed("open " + directory.string(), errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) systemCallFailed("stat " + directory.string(), errno);
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWOTH | S_ISVTX)) != 0) {
    throw HelperSocketError(HelperSocketErrorKind::unsafeDirectory,
                            "The socket folder " + directory.string() + " is shared with other users.");
  }
  // Changed only when needed: a serving process that is not root may own the folder but not be a
  // member of the group, which a root step gave the folder beforehand.
  if (group && info.st_gid != *group && ::fchown(fd.get(), static_cast<uid_t>(-1), *group) != 0) {
    systemCallFailed("chown " + directory.string(), errno);
  }
  // With a group, set-group-ID: a socket made inside belongs to that group from the start.
  if (::fchmod(fd.get(), group ? 02750 : 0700) != 0) systemCallFailed("chmod " + directory.string(), errno);
}

void removeStaleSocket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    systemCallFailed("stat " + path, errno);
  }
  if (!S_ISSOCK(info.st_mode)) {
    throw HelperSocketError(HelperSocketErrorKind::notASocket, path + " exists and is not a socket.");
  }
  if (::unlink(path.c_str()) != 0) systemCallFailed("unlink " + path, errno);
}

}  // namespace

bool isSocketServed(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // A listener whose backlog is full still answers EAGAIN: it is there.
  const int result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return result == 0 || errno == EAGAIN;
}

FileDescriptor openHelperSocket(const HelperSocketOptions& options) {
  if (options.path.empty() || options.path.size() >= sizeof(sockaddr_un::sun_path)) {
    throw HelperSocketError(HelperSocketErrorKind::pathTooLong,
                            "The socket path " + options.path + " does not fit a socket address.");
  }
  const std::filesystem::path path(options.path);
  prepareDirectory(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path(), options.group);
  if (isSocketServed(options.path)) {
    throw HelperSocketError(HelperSocketErrorKind::alreadyServed,
                            "Another HearthwallHelper is already running and answering at " + options.path + ".");
  }
  removeStaleSocket(options.path);

  FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) systemCallFailed("socket " + options.path, errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, options.path.data(), options.path.size());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    systemCallFailed("bind " + options.path, errno);
  }
  struct stat made {};
  if (::lstat(options.path.c_str(), &made) != 0) systemCallFailed("stat " + options.path, errno);
  if (options.group && made.st_gid != *options.group &&
      ::chown(options.path.c_str(), static_cast<uid_t>(-1), *options.group) != 0) {
    systemCallFailed("chown " + options.path, errno);
  }
  if (::chmod(options.path.c_str(), options.group ? 0660 : 0600) != 0) systemCallFailed("chmod " + options.path, errno);
  if (::listen(listener.get(), SOMAXCONN) != 0) systemCallFailed("listen " + options.path, errno);
  return listener;
}

}  // namespace hearthwall
