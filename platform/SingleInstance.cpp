#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/FileDescriptor.h"
#include "platform/FileLock.h"
#include "platform/PeerCredentials.h"

namespace hearthwall {

namespace {

constexpr std::string_view activateLine = "activate\n";
constexpr std::string_view answerLine = "ok\n";
// How long either end waits for the other's line once connected: a peer that says nothing is
// dropped, so it never stalls the listener for long.
constexpr int lineTimeoutMilliseconds = 2000;
// Between attempts while the holder is starting or ending.
constexpr int retryMilliseconds = 50;

[[noreturn]] void systemCallFailed(const std::string& what, int error) {
  throw SingleInstanceError(SingleInstanceErrorKind::systemCallFailed, what + ": " + std::strerror(error));
}

// Makes the folder (0700) when missing and checks that it is this user's alone.
void preparePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) systemCallFailed("mkdir " + folder.string(), errno);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) systemCallFailed("stat " + folder.string(), errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    throw SingleInstanceError(SingleInstanceErrorKind::unsafeFolder,
                              "The app's runtime folder " + folder.string() + " is not private to this user.");
  }
}

sockaddr_un socketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    throw SingleInstanceError(SingleInstanceErrorKind::systemCallFailed, "The socket path " + text + " is too long.");
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

bool isSameUser(int fd) {
  const auto peer = readPeerCredentials(fd);
  return peer && peer->uid == ::geteuid();
}

// Reads until `expected` has arrived whole, within the line time-out. False on anything else.
bool readLine(int fd, std::string_view expected) {
  std::string got;
  while (got.size() < expected.size()) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, lineTimeoutMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[16];
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, expected.size() - got.size()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got == expected;
}

bool writeLine(int fd, std::string_view line) {
  while (!line.empty()) {
    pollfd wait{fd, POLLOUT, 0};
    const int ready = ::poll(&wait, 1, lineTimeoutMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class HeldInstance final : public SessionInstance {
 public:
  HeldInstance(FileLock lock, std::filesystem::path socketPath, FileDescriptor listener, ComeForward comeForward)
      : lock_(std::move(lock)),
        socketPath_(std::move(socketPath)),
        listener_(std::move(listener)),
        comeForward_(std::move(comeForward)),
        stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!stop_) systemCallFailed("eventfd", errno);
    thread_ = std::thread([this] { serve(); });
  }

  ~HeldInstance() override {
    const std::uint64_t one = 1;
    // Kept, not cast away: a fortified build warns of a dropped result. An eventfd write fails only
    // when its counter would overflow, which one wake-up cannot make it do.
    [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
    // While the lock is still held, so a start that takes it next finds no socket of ours.
    ::unlink(socketPath_.c_str());
    listener_.reset();
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      FileDescriptor peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!peer) continue;
      // Only this user's own later start may bring the window forward.
      if (!isSameUser(peer.get()) || !readLine(peer.get(), activateLine)) continue;
      comeForward_();
      writeLine(peer.get(), answerLine);
    }
  }

  // Declared first: let go last, after the socket is gone.
  FileLock lock_;
  std::filesystem::path socketPath_;
  FileDescriptor listener_;
  ComeForward comeForward_;
  FileDescriptor stop_;
  std::thread thread_;
};

FileDescriptor listenAt(const std::filesystem::path& path) {
  const sockaddr_un address = socketAddress(path);
  // A socket left by a holder that crashed: the lock is ours now, so nobody serves it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) systemCallFailed("unlink " + path.string(), errno);
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) systemCallFailed("socket", errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    systemCallFailed("bind " + path.string(), errno);
  }
  if (::listen(fd.get(), 8) != 0) systemCallFailed("listen " + path.string(), errno);
  return fd;
}

// One attempt to hand over to the holder: true when it answered.
bool handOver(const std::filesystem::path& path) {
  const sockaddr_un address = socketAddress(path);
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) systemCallFailed("socket", errno);
  // The holder may be between taking the lock and listening, or on its way out: the caller tries
  // again.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  if (!isSameUser(fd.get())) {
    throw SingleInstanceError(SingleInstanceErrorKind::unsafeFolder,
                              "The process at " + path.string() + " is not this user's Hearthwall.");
  }
  return writeLine(fd.get(), activateLine) && readLine(fd.get(), answerLine);
}

}  // namespace

std::unique_ptr<SessionInstance> claimSessionInstance(const std::filesystem::path& runtimeDirectory,
                                                      ComeForward comeForward, std::chrono::milliseconds timeLimit) {
  const auto folder = runtimeDirectory / "hearthwall";
  preparePrivateFolder(folder);
  const auto lockPath = folder / "app.lock";
  const auto socketPath = folder / "app.sock";
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  for (;;) {
    std::optional<FileLock> lock;
    try {
      lock = FileLock::tryHold(lockPath.string());
    } catch (const std::system_error& error) {
      throw SingleInstanceError(SingleInstanceErrorKind::systemCallFailed, error.what());
    }
    if (lock) {
      return std::make_unique<HeldInstance>(std::move(*lock), socketPath, listenAt(socketPath), std::move(comeForward));
    }
    if (handOver(socketPath)) return nullptr;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw SingleInstanceError(SingleInstanceErrorKind::noAnswer,
                                "Hearthwall is already running in this session but did not answer.");
    }
    ::poll(nullptr, 0, retryMilliseconds);
  }
}

}  // namespace hearthwall
