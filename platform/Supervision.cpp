#include "platform/Supervision.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "base/SystemCallError.h"
#include "base/UTF8.h"
#include "platform/Framing.h"

namespace hearthwall {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A frame is a 4-byte big-endian length and the bytes. The length of "no answer".
constexpr std::uint32_t noAnswer = 0xFFFFFFFF;
constexpr std::size_t maxRequestBytes = 64 * 1024;

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

bool writeFrame(int fd, std::optional<std::string_view> body, Framing::Deadline deadline) {
  if (body) return static_cast<bool>(Framing::sendFrame(fd, bytesOf(*body), deadline));
  const auto length = Framing::encodeLength(noAnswer);
  return static_cast<bool>(Framing::sendAll(fd, std::as_bytes(std::span(length)), deadline));
}

// Serves one request from the child; false when the channel is done.
bool answerOne(int channel, const ChildRequestHandler& answer) {
  std::string request;
  if (!Framing::receiveFrame(channel, request, maxRequestBytes, SteadyClock::now() + std::chrono::seconds(10))) {
    return false;
  }
  std::optional<std::string> reply;
  try {
    reply = answer(request);
  } catch (...) {
    // Answered as a request without an answer: the child reports it as the root part's failure
    // (the firewall's state "unknown", which the app shows), and the handler logs its own steps.
    reply.reset();
  }
  if (reply && reply->size() > ParentChannel::maxAnswerBytes) reply.reset();
  return writeFrame(channel, reply ? std::optional<std::string_view>(*reply) : std::nullopt,
                    SteadyClock::now() + std::chrono::seconds(10));
}

// Blocks `signals` in the calling thread while it lives, and puts the earlier mask back.
class SignalMaskGuard {
 public:
  explicit SignalMaskGuard(const sigset_t& signals) { ::pthread_sigmask(SIG_BLOCK, &signals, &previous_); }
  ~SignalMaskGuard() { restore(); }
  SignalMaskGuard(const SignalMaskGuard&) = delete;
  SignalMaskGuard& operator=(const SignalMaskGuard&) = delete;
  void restore() const { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

[[noreturn]] void childSetupFailed(const char* step) {
  const std::string message = std::string("Could not detach the serving process: ") + step + ": " +
                              std::strerror(errno) + "\n";
  // Still on the terminal it came with; the one place it may write there.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
  std::_Exit(1);
}

// In the child: a session of its own with no controlling terminal, /dev/null as standard input,
// and `output` as standard output and error. Whatever fails ends the child before it serves.
void detachFromTerminal(FileDescriptor output) {
  if (::setsid() < 0) childSetupFailed("setsid");
  const FileDescriptor nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!nothing) childSetupFailed("open /dev/null");
  if (::dup2(nothing.get(), STDIN_FILENO) < 0) childSetupFailed("dup2");
  if (::dup2(output.get(), STDOUT_FILENO) < 0 || ::dup2(output.get(), STDERR_FILENO) < 0) childSetupFailed("dup2");
}

// The parent's copy of the child's output to its own standard error, on a thread of its own so a
// firewall command the parent waits for never holds up the child's logging. Whole lines at a
// time, so they do not mix with the parent's own lines, each shown by childOutputLine.
class OutputRelay {
 public:
  explicit OutputRelay(FileDescriptor output) {
    std::packaged_task<void()> copying([output = std::move(output)] { copy(output.get()); });
    done_ = copying.get_future();
    thread_ = std::thread(std::move(copying));
  }
  ~OutputRelay() {
    if (thread_.joinable()) thread_.detach();
  }
  OutputRelay(const OutputRelay&) = delete;
  OutputRelay& operator=(const OutputRelay&) = delete;

  // Waits until all the child wrote is out, or `limit` passed (a process the child started may
  // still hold the pipe).
  void finish(std::chrono::milliseconds limit) {
    if (done_.wait_for(limit) == std::future_status::ready && thread_.joinable()) thread_.join();
  }

 private:
  static constexpr std::size_t maxPendingBytes = 64 * 1024;

  static void copy(int output) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(output, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(count));
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        writeOut(childOutputLine(std::string_view(pending).substr(start, end - start)));
      }
      pending.erase(0, start);
      if (pending.size() >= maxPendingBytes) {
        writeOut(childOutputLine(pending));
        pending.clear();
      }
    }
    if (!pending.empty()) writeOut(childOutputLine(pending));
  }

  static void writeOut(std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      // A closed or broken standard error: the lines have nowhere to go.
      if (written <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  std::future<void> done_;
  std::thread thread_;
};

}  // namespace

void closeInheritedDescriptors() {
  for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(standard, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, as the ones below it are open.
    const int opened = ::open("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != standard) ::close(opened);
  }
  // sd_listen_fds(0) leaves the environment as it is: activatedSocket() takes the socket later.
  const int handedOver = std::max(::sd_listen_fds(0), 0);
  const unsigned first = static_cast<unsigned>(handedOver > 0 ? SD_LISTEN_FDS_START + handedOver : STDERR_FILENO + 1);
  if (::close_range(first, ~0U, 0) == 0) return;
  // A kernel before 5.9: one by one, up to the highest number the process may hold.
  const long highest = ::sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (highest > 0 ? highest : 65536); ++fd) ::close(static_cast<int>(fd));
}

std::string childOutputLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Bytes that are no UTF-8 become U+FFFD first: a lone 0x9b is a control sequence's start to a
  // terminal that reads Latin-1.
  const std::string text = UTF8::decodeLossy(std::string(line));
  std::string shown(childOutputPrefix);
  shown.reserve(shown.size() + text.size() + 1);
  char escape[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      // U+0080 to U+009F: the C1 controls, which some terminals obey in UTF-8 too.
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      shown += escape;
      ++i;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  shown += '\n';
  return shown;
}

void serveRequests(int listener, const PeerRequirement& allowed, const ChildRequestHandler& answer,
                   std::optional<std::chrono::milliseconds> idle) {
  for (;;) {
    if (idle) {
      pollfd entry{listener, POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(idle->count(), INT_MAX)));
      if (ready == 0) return;
      if (ready < 0 && errno != EINTR) return;
      if (ready < 0) continue;
    }
    FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      // Out of descriptors and the like: pause instead of spinning.
      if (errno != EINTR) ::poll(nullptr, 0, 100);
      continue;
    }
    const auto peer = readPeerCredentials(connection.get());
    if (!peer || !allowed.accepts(*peer)) continue;
    answerOne(connection.get(), answer);
  }
}

std::optional<std::string> askOnce(const std::string& path, const PeerRequirement& server, std::string_view request,
                                   std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connection) return std::nullopt;
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  const auto peer = readPeerCredentials(connection.get());
  if (!peer || !server.accepts(*peer)) return std::nullopt;
  ParentChannel channel(std::move(connection));
  return channel.ask(request, timeout);
}

std::optional<FileDescriptor> activatedSocket() {
  if (::sd_listen_fds(1) != 1) return std::nullopt;
  return FileDescriptor(SD_LISTEN_FDS_START);
}

int runSupervised(const std::function<int(FileDescriptor channel, pid_t parent)>& child,
                  const ChildRequestHandler& answer, const std::function<void()>& parentStarted) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw SystemCallError("socketpair", errno);
  FileDescriptor parentEnd(ends[0]);
  FileDescriptor childEnd(ends[1]);
  int outputEnds[2];
  if (::pipe2(outputEnds, O_CLOEXEC) != 0) throw SystemCallError("pipe", errno);
  FileDescriptor output(outputEnds[0]);
  FileDescriptor childOutput(outputEnds[1]);
  const pid_t parent = ::getpid();

  // The stop signals are read from a descriptor in the parent; blocked before the fork so none is
  // lost in between, and unblocked again in the child.
  sigset_t stopping;
  sigemptyset(&stopping);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&stopping, signal);
  const SignalMaskGuard mask(stopping);

  // Flushed first, or the child would write the parent's buffered lines a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw SystemCallError("fork", errno);
  if (pid == 0) {
    mask.restore();
    parentEnd.reset();
    output.reset();
    detachFromTerminal(std::move(childOutput));
    std::_Exit(child(std::move(childEnd), parent));
  }
  childEnd.reset();
  childOutput.reset();

  FileDescriptor signals(::signalfd(-1, &stopping, SFD_CLOEXEC));
  if (!signals) throw SystemCallError("signalfd", errno);
  // Readable once the child has ended; SIGCHLD alone would go to any thread that does not block it.
  // Called through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
  const FileDescriptor childHandle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (parentStarted) std::thread(parentStarted).detach();

  OutputRelay relay(std::move(output));
  bool channelOpen = true;
  for (;;) {
    std::array<pollfd, 3> watched{pollfd{signals.get(), POLLIN, 0}, pollfd{childHandle.get(), POLLIN, 0},
                                  pollfd{channelOpen ? parentEnd.get() : -1, POLLIN, 0}};
    const int ready = ::poll(watched.data(), watched.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw SystemCallError("poll", errno);
    }
    bool childMayHaveEnded = (watched[1].revents & POLLIN) != 0;
    if (watched[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signals.get(), &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGCHLD) {
          childMayHaveEnded = true;
        } else {
          ::kill(pid, static_cast<int>(info.ssi_signo));
        }
      }
    }
    if (childMayHaveEnded) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // What the child wrote last (its stop, a sanitizer's report) is passed on before leaving.
        relay.finish(std::chrono::seconds(1));
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      }
    }
    if (channelOpen && (watched[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!answerOne(parentEnd.get(), answer)) {
        // The child closed its end (or spoke out of turn): it asks nothing more.
        channelOpen = false;
        parentEnd.reset();
      }
    }
  }
}

bool followParent(const FileDescriptor& channel, pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM, 0L, 0L, 0L) != 0) throw SystemCallError("prctl(PR_SET_PDEATHSIG)", errno);
  // Looked at only now: a parent that ended before the signal was set would never send it.
  if (::getppid() != parent) return false;
  FileDescriptor watched(::fcntl(channel.get(), F_DUPFD_CLOEXEC, 0));
  if (!watched) throw SystemCallError("dup", errno);
  std::thread([watched = std::move(watched)] {
    // Woken by the parent's end of the channel closing, never by an answer waiting to be read.
    pollfd entry{watched.get(), POLLRDHUP, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(parentGoneGrace);
    std::_Exit(1);
  }).detach();
  return true;
}

std::optional<std::string> ParentChannel::ask(std::string_view request, std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  if (!channel_) return std::nullopt;
  const auto deadline = SteadyClock::now() + timeout;
  if (writeFrame(channel_.get(), request, deadline)) {
    std::string reply;
    const auto received = Framing::receiveFrame(channel_.get(), reply, maxAnswerBytes, deadline);
    if (received) return reply;
    // The parent's "no answer": a refusal, after which the two are still in step.
    if (received.status == Framing::Status::tooLarge && received.declaredLength == noAnswer) return std::nullopt;
  }
  // Out of step with the parent from here on: no later answer could be trusted to match.
  channel_.reset();
  return std::nullopt;
}

}  // namespace hearthwall
