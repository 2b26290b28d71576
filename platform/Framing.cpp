/*
 * Moves whole frames over a stream socket by trying each send or receive without blocking and
 * polling only when the socket is not ready. sendFrame and receiveFrame put the length and the
 * body through sendAll and receiveExactly under one deadline, and the first outcome that is not
 * done ends the exchange.
 */
#include "platform/Framing.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace hearthwall::Framing {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits until `socket` is ready for `events` (or has hung up or failed, which the next call then
// reports) or the deadline passes.
Outcome waitFor(int socket, short events, Deadline deadline) {
  for (;;) {
    // Worked out anew each round, since a slice may end or a signal may cut it short. Whole
    // milliseconds only: with 0.9 ms left the count is 0 and the wait is over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) return {Status::timedOut};
    pollfd entry{socket, events, 0};
    // In slices of a minute at most, so a far deadline never overflows poll's int.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready > 0) return {Status::done};
    if (ready < 0 && errno != EINTR) return {Status::waitFailed, errno};
  }
}

// Shared by the string and the vector overloads. The body is left as it was until the length has
// passed the limit.
template <typename Bytes>
Outcome receiveFrameInto(int socket, Bytes& body, std::size_t limit, Deadline deadline) {
  std::array<std::uint8_t, 4> header{};
  if (const auto got = receiveExactly(socket, std::as_writable_bytes(std::span(header)), deadline); !got) return got;
  const std::uint32_t length = decodeLength(header);
  // Checked before the resize, so a peer's length cannot demand more memory than the caller
  // allows: with a limit of 1000, a length of 5000 returns tooLarge and allocates nothing.
  if (length > limit) return {Status::tooLarge, 0, length};
  body.resize(length);
  auto outcome = receiveExactly(socket, std::as_writable_bytes(std::span(body)), deadline);
  // Set whatever the outcome; after a failed receive the body has its full size but may be only
  // partly filled.
  outcome.declaredLength = length;
  return outcome;
}

}  // namespace

// Highest byte first: 258 becomes 0, 0, 1, 2.
std::array<std::uint8_t, 4> encodeLength(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// Each byte is widened before its shift; otherwise it would be promoted to a signed int, and 0x80
// shifted by 24 would land in the sign bit.
std::uint32_t decodeLength(std::span<const std::uint8_t, 4> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// The deadline is looked at only when the socket is not ready, so bytes it takes at once go out
// even after the deadline.
Outcome sendAll(int socket, std::span<const std::byte> bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer gone away is a broken pipe to report, never SIGPIPE.
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == 0) return {Status::closed};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const auto ready = waitFor(socket, POLLOUT, deadline); !ready) return ready;
      continue;
    }
    if (errno == EPIPE || errno == ECONNRESET) return {Status::closed};
    return {Status::failed, errno};
  }
  return {Status::done};
}

Outcome receiveExactly(int socket, std::span<std::byte> bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t got = ::recv(socket, bytes.data(), bytes.size(), MSG_DONTWAIT);
    if (got > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(got));
      continue;
    }
    // The loop never asks for zero bytes, so 0 can only mean the end of the stream.
    if (got == 0) return {Status::closed};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const auto ready = waitFor(socket, POLLIN, deadline); !ready) return ready;
      continue;
    }
    if (errno == ECONNRESET) return {Status::closed};
    return {Status::failed, errno};
  }
  return {Status::done};
}

// A failure after the first bytes leaves the peer in the middle of a frame, so the stream cannot
// carry another one.
Outcome sendFrame(int socket, std::span<const std::byte> body, Deadline deadline) {
  const auto length = encodeLength(static_cast<std::uint32_t>(body.size()));
  if (const auto sent = sendAll(socket, std::as_bytes(std::span(length)), deadline); !sent) return sent;
  return sendAll(socket, body, deadline);
}

Outcome receiveFrame(int socket, std::string& body, std::size_t limit, Deadline deadline) {
  return receiveFrameInto(socket, body, limit, deadline);
}

Outcome receiveFrame(int socket, std::vector<std::uint8_t>& body, std::size_t limit, Deadline deadline) {
  return receiveFrameInto(socket, body, limit, deadline);
}

}  // namespace hearthwall::Framing
