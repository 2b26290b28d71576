// The root part and the serving part of the daemon: the child that runSupervised forks keeps no
// terminal, its output comes out through the parent, its requests are answered over the channel,
// and it ends whenever its parent ends, however the parent ends. Each test forks the "root part"
// from the test process and sees its child through /proc.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "base/FileDescriptor.h"
#include "platform/Supervision.h"
#include "testing/ProcessFacts.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() {
    int ends[2];
    if (::pipe(ends) == 0) {
      read = FileDescriptor(ends[0]);
      write = FileDescriptor(ends[1]);
    }
  }
  FileDescriptor read;
  FileDescriptor write;
};

// The next pid written into `pipe`, within `limit`; 0 when none came.
pid_t readPid(const FileDescriptor& pipe, std::chrono::milliseconds limit = 10s) {
  pollfd entry{pipe.get(), POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return 0;
  pid_t pid = 0;
  return ::read(pipe.get(), &pid, sizeof pid) == sizeof pid ? pid : 0;
}

void writePid(int pipe) {
  const pid_t self = ::getpid();
  [[maybe_unused]] const ssize_t written = ::write(pipe, &self, sizeof self);
}

std::string linkOf(const std::string& path) {
  char target[256] = {};
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// An exit status as runSupervised reports it.
int statusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

std::uint16_t freeUDPPort() {
  FileDescriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

FileDescriptor bindUDP(std::uint16_t port) {
  FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return socket;
}

TEST(Supervision, TheChildHasNoTerminalAndItsOutputComesOutThroughTheParent) {
  // A terminal for the root part, as a root shell's `make run` gives it.
  FileDescriptor terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(terminal);
  ASSERT_EQ(::grantpt(terminal.get()), 0);
  ASSERT_EQ(::unlockpt(terminal.get()), 0);
  const std::string terminalPath = ::ptsname(terminal.get());
  Pipe report;
  Pipe go;

  const pid_t rootPart = ::fork();
  ASSERT_GE(rootPart, 0);
  if (rootPart == 0) {
    // A session of its own whose controlling terminal is the new one, on all three descriptors.
    ::setsid();
    const int side = ::open(terminalPath.c_str(), O_RDWR);
    if (side < 0) std::_Exit(90);
    for (int fd : {0, 1, 2}) ::dup2(side, fd);
    writePid(report.write.get());
    const int status = runSupervised(
        [&](FileDescriptor, pid_t) {
          writePid(report.write.get());
          // A plain line, then one that would retitle the terminal, pass itself off as the root
          // part's own, go back to the line's start and clear it, and clear the screen with the
          // 8-bit control sequence introducer (U+009B).
          std::printf(
              "said by the child\n\x1b]0;retitled\x07[main] forged\r\x1b[2K\xc2\x9b"
              "2J\n");
          std::fflush(stdout);
          char byte = 0;
          return ::read(go.read.get(), &byte, 1) == 1 ? 0 : 1;
        },
        [](std::string_view) { return std::nullopt; }, nullptr);
    std::_Exit(status);
  }
  const pid_t rootPid = readPid(report.read);
  const pid_t child = readPid(report.read);
  ASSERT_EQ(rootPid, rootPart);
  ASSERT_GT(child, 0);

  const auto rootFields = processStatFields(rootPart);
  const auto childFields = processStatFields(child);
  ASSERT_GE(childFields.size(), 5u);
  EXPECT_NE(rootFields.at(4), "0") << "the root part was meant to have the terminal";
  EXPECT_EQ(childFields[4], "0") << "the child has a controlling terminal";
  EXPECT_EQ(childFields[3], std::to_string(child)) << "the child leads a session of its own";
  EXPECT_EQ(linkOf("/proc/" + std::to_string(child) + "/fd/0"), "/dev/null");
  for (int fd : {1, 2}) {
    EXPECT_EQ(linkOf("/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd)).rfind("pipe:", 0), 0u) << fd;
  }

  ASSERT_EQ(::write(go.write.get(), "x", 1), 1);
  int raw = 0;
  ASSERT_EQ(::waitpid(rootPart, &raw, 0), rootPart);
  EXPECT_EQ(statusOf(raw), 0);
  // The child's line reached the terminal, written there by the root part.
  std::string shown;
  char buffer[512];
  for (;;) {
    pollfd entry{terminal.get(), POLLIN, 0};
    if (::poll(&entry, 1, 2000) <= 0) break;
    const ssize_t count = ::read(terminal.get(), buffer, sizeof buffer);
    if (count <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(count));
  }
  EXPECT_NE(shown.find("[serving] said by the child\r\n"), std::string::npos) << shown;
  // Every control character shown as text, and no line that is not marked as the child's.
  EXPECT_NE(shown.find("[serving] \\x1b]0;retitled\\x07[main] forged\\x0d\\x1b[2K\\u009b2J\r\n"), std::string::npos)
      << shown;
  for (const char* control : {"\x1b", "\x07", "\xc2\x9b"}) EXPECT_EQ(shown.find(control), std::string::npos) << shown;
  for (std::size_t start = 0, end; (end = shown.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_EQ(shown.compare(start, childOutputPrefix.size(), childOutputPrefix), 0)
        << testing::PrintToString(shown.substr(start, end - start)) << " in " << testing::PrintToString(shown);
  }
}

// The root part ends while its child serves a UDP port: the child must be gone, and the port free,
// within a second. The test process adopts the orphaned child (a subreaper) to see it end.
TEST(Supervision, TheChildEndsWithItsParentHoweverTheParentEnds) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L), 0);
  struct Case {
    const char* name;
    // Asked of the parent by the child once it serves: "exit" and "crash" end the parent then.
    std::string request;
    // Sent to the parent by the test; 0 for none.
    int signal;
    int parentStatus;
  };
  const Case cases[] = {
      {"exit", "exit", 0, 3},
      {"crash", "crash", 0, 128 + SIGABRT},
      {"SIGKILL", "serve", SIGKILL, 128 + SIGKILL},
      {"a signal it does not pass on", "serve", SIGUSR1, 128 + SIGUSR1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = freeUDPPort();
    ASSERT_NE(port, 0);
    Pipe report;
    const pid_t rootPart = ::fork();
    ASSERT_GE(rootPart, 0);
    if (rootPart == 0) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      const int status = runSupervised(
          [&](FileDescriptor channel, pid_t parent) {
            if (!followParent(channel, parent)) return 2;
            const FileDescriptor serving = bindUDP(port);
            if (!serving) return 4;
            writePid(report.write.get());
            ParentChannel(std::move(channel)).ask(c.request, 10s);
            for (;;) ::pause();
            return 0;
          },
          [](std::string_view request) -> std::optional<std::string> {
            if (request == "exit") std::_Exit(3);
            if (request == "crash") std::abort();
            return std::string();
          },
          nullptr);
      std::_Exit(status);
    }
    const pid_t child = readPid(report.read);
    ASSERT_GT(child, 0);
    if (c.signal != 0) ::kill(rootPart, c.signal);
    int raw = 0;
    ASSERT_EQ(::waitpid(rootPart, &raw, 0), rootPart);
    EXPECT_EQ(statusOf(raw), c.parentStatus);

    const auto deadline = std::chrono::steady_clock::now() + 1s;
    int childRaw = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &childRaw, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ended, child) << "the child still runs";
    if (ended != child) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      continue;
    }
    EXPECT_EQ(statusOf(childRaw), 128 + SIGTERM);
    EXPECT_TRUE(bindUDP(port)) << "the port is still taken";
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0L, 0L, 0L, 0L);
}

TEST(Supervision, AChildWhoseChannelEndsStopsAndOneWhoseParentIsGoneDoesNotStart) {
  // The parent closes the channel when the child breaks the framing (an overlong request); the
  // child then stops though the parent lives on.
  const int status = runSupervised(
      [](FileDescriptor channel, pid_t parent) {
        if (!followParent(channel, parent)) return 2;
        const unsigned char overlong[4] = {0xFF, 0xFF, 0xFF, 0xF0};
        if (::send(channel.get(), overlong, sizeof overlong, MSG_NOSIGNAL) != 4) return 3;
        for (;;) ::pause();
        return 0;
      },
      [](std::string_view) { return std::nullopt; }, nullptr);
  EXPECT_EQ(status, 128 + SIGTERM);

  // Told a parent that is not its parent any more, as when the parent ended before the child
  // could set its parent-death signal.
  const pid_t orphan = ::fork();
  ASSERT_GE(orphan, 0);
  if (orphan == 0) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::_Exit(9);
    const FileDescriptor channel(ends[0]);
    std::_Exit(followParent(channel, ::getppid() + 1) ? 1 : 0);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(orphan, &raw, 0), orphan);
  EXPECT_EQ(statusOf(raw), 0) << "followParent accepted a parent that is not there";
}

}  // namespace
}  // namespace hearthwall
