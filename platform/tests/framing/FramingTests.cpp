// Frames through a local socket pair: a frame comes whole however the bytes are cut on the way,
// a deadline ends a wait on a silent or full socket, a peer that goes away mid-frame is "closed"
// (never SIGPIPE), and a length over the caller's limit is refused with its body left unread.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/FileDescriptor.h"
#include "platform/Framing.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using Framing::Status;
using SteadyClock = std::chrono::steady_clock;

struct SocketPair {
  SocketPair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
      near = FileDescriptor(ends[0]);
      far = FileDescriptor(ends[1]);
    }
  }
  FileDescriptor near;
  FileDescriptor far;
};

// Small socket buffers, so that a large frame goes in many short sends and receives.
void shrinkBuffers(int socket) {
  const int size = 4096;
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void writeRaw(int socket, std::string_view bytes) {
  ASSERT_EQ(::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string header(std::uint32_t length) {
  const auto bytes = Framing::encodeLength(length);
  return std::string(bytes.begin(), bytes.end());
}

Framing::Deadline after(std::chrono::milliseconds wait) { return SteadyClock::now() + wait; }

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

TEST(Framing, TheLengthIsFourBytesBigEndian) {
  EXPECT_EQ(Framing::encodeLength(0x01020304), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  for (const std::uint32_t length : {0U, 1U, 255U, 256U, 65536U, 0xFFFFFFFFU}) {
    EXPECT_EQ(Framing::decodeLength(Framing::encodeLength(length)), length);
  }
}

TEST(Framing, AFrameComesWholeHoweverItsBytesAreCut) {
  SocketPair pair;
  // The receiving end non-blocking (the control socket's client), the sending end blocking (the
  // channel): both kinds take the same calls.
  ASSERT_EQ(::fcntl(pair.far.get(), F_SETFL, O_NONBLOCK), 0);
  shrinkBuffers(pair.near.get());
  shrinkBuffers(pair.far.get());

  // Far larger than the buffers: many short sends and receives.
  std::vector<std::uint8_t> large(1024 * 1024);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  Framing::Outcome sent;
  std::thread sending([&] {
    sent = Framing::sendFrame(pair.near.get(), std::as_bytes(std::span(large)), after(10s));
    if (!sent) return;
    // Then a frame one byte at a time, its length too, each byte on its own.
    const std::string piecewise = header(5) + "hello";
    for (const char byte : piecewise) {
      writeRaw(pair.near.get(), std::string_view(&byte, 1));
      std::this_thread::sleep_for(2ms);
    }
  });
  std::vector<std::uint8_t> received;
  const auto first = Framing::receiveFrame(pair.far.get(), received, large.size(), after(10s));
  std::string second;
  const auto next = Framing::receiveFrame(pair.far.get(), second, 64, after(10s));
  sending.join();

  EXPECT_EQ(sent.status, Status::done);
  EXPECT_EQ(first.status, Status::done);
  EXPECT_EQ(first.declaredLength, large.size());
  EXPECT_TRUE(received == large);
  EXPECT_EQ(next.status, Status::done);
  EXPECT_EQ(second, "hello");
}

TEST(Framing, ADeadlineEndsTheWaitOnASilentOrFullSocket) {
  SocketPair pair;
  shrinkBuffers(pair.near.get());
  shrinkBuffers(pair.far.get());
  const std::string full(4 * 1024 * 1024, 'x');
  struct Case {
    const char* name;
    std::function<Framing::Outcome(Framing::Deadline)> call;
  };
  const std::vector<Case> cases{
      {"receive from a peer that sends nothing",
       [&](Framing::Deadline deadline) {
         std::string body;
         return Framing::receiveFrame(pair.far.get(), body, 64, deadline);
       }},
      {"send to a peer that reads nothing",
       [&](Framing::Deadline deadline) { return Framing::sendAll(pair.near.get(), bytesOf(full), deadline); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = SteadyClock::now();
    const auto outcome = c.call(started + 150ms);
    const auto took = SteadyClock::now() - started;
    EXPECT_EQ(outcome.status, Status::timedOut);
    // Counted in whole milliseconds: the wait may end within one of the deadline.
    EXPECT_GE(took, 149ms);
    EXPECT_LT(took, 5s);
  }
}

TEST(Framing, APeerThatGoesAwayIsClosedNeverSIGPIPE) {
  // Left as the default, SIGPIPE would end this test program if a send raised it.
  struct sigaction previous {};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &byDefault, &previous);

  struct Case {
    const char* name;
    std::string sentBeforeClosing;
  };
  for (const auto& c : std::vector<Case>{{"before the length", ""},
                                         {"within the length", header(100).substr(0, 2)},
                                         {"within the body", header(100) + "0123456789"}}) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    writeRaw(pair.near.get(), c.sentBeforeClosing);
    pair.near.reset();
    std::string body;
    EXPECT_EQ(Framing::receiveFrame(pair.far.get(), body, 1000, after(5s)).status, Status::closed);
  }

  SocketPair pair;
  pair.far.reset();
  EXPECT_EQ(Framing::sendFrame(pair.near.get(), bytesOf("anyone there?"), after(5s)).status, Status::closed);

  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(Framing, ALengthOverTheLimitIsRefusedWithItsBodyUnread) {
  struct Case {
    std::uint32_t length;
    Status status;
  };
  for (const auto& c : std::vector<Case>{
           {0, Status::done}, {16, Status::done}, {17, Status::tooLarge}, {0xFFFFFFFF, Status::tooLarge}}) {
    SCOPED_TRACE(c.length);
    SocketPair pair;
    const std::string body(std::min<std::uint32_t>(c.length, 17), 'b');
    writeRaw(pair.near.get(), header(c.length) + body + "after");
    std::vector<std::uint8_t> received;
    const auto outcome = Framing::receiveFrame(pair.far.get(), received, 16, after(5s));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.declaredLength, c.length);
    if (c.status == Status::done) {
      EXPECT_EQ(received.size(), c.length);
    } else {
      // The body is still in the socket: nothing of it was taken.
      std::string rest(body.size() + 5, '\0');
      EXPECT_TRUE(Framing::receiveExactly(pair.far.get(), std::as_writable_bytes(std::span(rest)), after(5s)));
      EXPECT_EQ(rest, body + "after");
    }
  }
}

void ignoreSignal(int) {}

TEST(Framing, SignalsDuringAWaitDoNotEndIt) {
  struct sigaction previous {};
  struct sigaction interrupting {};
  // No SA_RESTART: every signal ends the wait in poll with EINTR.
  interrupting.sa_handler = ignoreSignal;
  ::sigaction(SIGUSR1, &interrupting, &previous);

  SocketPair pair;
  std::atomic<bool> waiting{false};
  Framing::Outcome outcome;
  std::string body;
  std::thread receiving([&] {
    waiting = true;
    outcome = Framing::receiveFrame(pair.far.get(), body, 64, after(10s));
  });
  while (!waiting) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(10ms);
    ::pthread_kill(receiving.native_handle(), SIGUSR1);
  }
  writeRaw(pair.near.get(), header(2) + "ok");
  receiving.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(outcome.status, Status::done);
  EXPECT_EQ(body, "ok");
}

}  // namespace
}  // namespace hearthwall
