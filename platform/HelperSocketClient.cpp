// The control socket's client: one blocking request and its reply for the app, checked peer,
// one deadline for the whole exchange.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/FileDescriptor.h"
#include "platform/HelperSocket.h"

namespace hearthwall {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Failures of the exchange leave here as a HelperClientError whose kind tells the caller which
// step went wrong. callHelper connects, checks who is listening before it sends anything, sends
// header and body, then reads one reply frame. The deadline is fixed once as a point in time and
// handed to each send and receive, so time spent on one step is gone for the next.
[[noreturn]] void clientFailure(HelperClientErrorKind kind, const std::string& message) {
  throw HelperClientError(kind, message);
}

[[noreturn]] void timedOut() {
  clientFailure(HelperClientErrorKind::timedOut, "The Hearthwall helper did not answer in time.");
}

// A wait that ran out or failed ends the exchange, whichever step it was in.
void throwIfWaitEnded(const Framing::Outcome& outcome) {
  if (outcome.status == Framing::Status::timedOut) timedOut();
  if (outcome.status == Framing::Status::waitFailed) {
    // Reported as noReply even when the wait was for sending.
    clientFailure(HelperClientErrorKind::noReply, std::string("poll failed: ") + std::strerror(outcome.error));
  }
}

// Sends everything; false when the server closed its end early (it may have refused the request
// unread and already replied).
bool sendAll(int fd, std::span<const std::uint8_t> bytes, Framing::Deadline deadline) {
  const auto sent = Framing::sendAll(fd, std::as_bytes(bytes), deadline);
  throwIfWaitEnded(sent);
  if (sent.status == Framing::Status::failed) {
    clientFailure(HelperClientErrorKind::sendFailed, std::string("send failed: ") + std::strerror(sent.error));
  }
  // An early close is returned rather than thrown, so the caller can still read a reply sent
  // before it.
  return static_cast<bool>(sent);
}

}  // namespace

std::vector<std::uint8_t> callHelper(const HelperClientOptions& options, std::uint8_t operation,
                                     std::span<const std::uint8_t> body) {
  // Without this check the cast to 32 bits below would drop the high bits: a body of 4294967301
  // bytes would be announced as 5.
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) {
    clientFailure(HelperClientErrorKind::requestTooLarge, "The request is too large to send.");
  }
  const auto deadline = SteadyClock::now() + options.timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave one byte of sun_path for the terminating zero, which the zeroed address
  // already supplies after the copy.
  if (options.path.empty() || options.path.size() >= sizeof address.sun_path) {
    clientFailure(HelperClientErrorKind::connectFailed, "The socket path " + options.path + " is too long.");
  }
  std::memcpy(address.sun_path, options.path.data(), options.path.size());

  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    clientFailure(HelperClientErrorKind::connectFailed, std::string("socket failed: ") + std::strerror(errno));
  }
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    if (errno == EINTR) continue;
    // The deadline is checked before each 10 ms pause, so this wait can overrun it by about one
    // pause.
    if (errno == EAGAIN) {
      // The daemon's backlog is full; try again shortly, within the deadline.
      if (SteadyClock::now() >= deadline) timedOut();
      ::poll(nullptr, 0, 10);
      continue;
    }
    // Saved first, because building the message could change errno.
    const int failure = errno;
    clientFailure(failure == EACCES ? HelperClientErrorKind::accessDenied : HelperClientErrorKind::connectFailed,
                  "Could not connect to the Hearthwall helper: " + std::string(std::strerror(failure)));
  }

  const auto peer = readPeerCredentials(fd.get());
  // Missing credentials or a missing requirement count as a refusal, and testing them first keeps
  // the dereferences valid.
  if (!peer || !options.requirement || !options.requirement->accepts(*peer)) {
    clientFailure(HelperClientErrorKind::untrustedPeer,
                  "The process at " + options.path + " is not the Hearthwall helper.");
  }

  std::vector<std::uint8_t> header(HelperWire::requestHeaderSize);
  header[0] = operation;
  const auto length = HelperWire::encodeLength(static_cast<std::uint32_t>(body.size()));
  // The length follows the operation byte: a body of 300 bytes gives 00 00 01 2C in bytes 1 to 4.
  std::copy(length.begin(), length.end(), header.begin() + 1);
  // The body is skipped when the server closed during the header, and the second result is
  // ignored: either way the reply decides the outcome.
  if (sendAll(fd.get(), header, deadline)) sendAll(fd.get(), body, deadline);

  std::vector<std::uint8_t> reply;
  const auto received = Framing::receiveFrame(fd.get(), reply, options.maxReplyBytes, deadline);
  throwIfWaitEnded(received);
  if (received.status == Framing::Status::tooLarge) {
    clientFailure(HelperClientErrorKind::replyTooLarge, "The Hearthwall helper's reply is too large.");
  }
  // Comes last, so that a passed deadline or an oversized reply is not mistaken for a closed
  // connection.
  if (!received) {
    clientFailure(HelperClientErrorKind::noReply, "The Hearthwall helper closed the connection without replying.");
  }
  // May be empty; whether that is an error is left to the caller.
  return reply;
}

}  // namespace hearthwall
