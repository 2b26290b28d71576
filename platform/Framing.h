#pragma once
// Length-prefixed frames over a local stream socket, blocking, with one deadline for a whole
// exchange: a frame is a 4-byte big-endian length, then that many bytes. The control socket's
// client and the channel between the daemon's root part and serving part both speak it; each
// keeps its own limits and maps the outcome onto its own errors.
//
// Every call works on blocking and non-blocking sockets alike (it never blocks in a send or a
// receive, only in poll, bounded by the deadline), goes on after EINTR, and never raises SIGPIPE:
// a peer that went away is an outcome, not a signal. Any thread; the caller keeps the descriptor
// open for the duration of the call.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hearthwall::Framing {

using Deadline = std::chrono::steady_clock::time_point;

enum class Status {
  // Every byte went out or came in.
  done,
  // The peer ended the connection first: the end of the stream on a read (a reset counts as one),
  // a broken pipe or a reset on a send.
  closed,
  // The deadline passed while the socket was not ready.
  timedOut,
  // A frame's length said more than the caller takes; nothing of its body was read.
  tooLarge,
  // Waiting for the socket failed (poll): `error` says why.
  waitFailed,
  // The send or receive failed otherwise: `error` says why.
  failed,
};

struct Outcome {
  Status status = Status::done;
  // errno of the call that failed (waitFailed, failed); 0 otherwise.
  int error = 0;
  // What the frame's length said (receiveFrame, once the length came in; 0 before).
  std::uint32_t declaredLength = 0;

  explicit operator bool() const { return status == Status::done; }
};

std::array<std::uint8_t, 4> encodeLength(std::uint32_t length);
std::uint32_t decodeLength(std::span<const std::uint8_t, 4> bytes);

// Sends all of `bytes` before the deadline.
Outcome sendAll(int socket, std::span<const std::byte> bytes, Deadline deadline);

// Receives exactly `bytes.size()` bytes before the deadline.
Outcome receiveExactly(int socket, std::span<std::byte> bytes, Deadline deadline);

// One frame: the length of `body`, then its bytes. The caller makes sure the length fits.
Outcome sendFrame(int socket, std::span<const std::byte> body, Deadline deadline);

// One frame's body into `body` (sized to fit). A length over `limit` is tooLarge, with the length
// in declaredLength and the body left unread: it is the caller's to tell a length it gives a
// meaning of its own from one it refuses.
Outcome receiveFrame(int socket, std::string& body, std::size_t limit, Deadline deadline);
Outcome receiveFrame(int socket, std::vector<std::uint8_t>& body, std::size_t limit, Deadline deadline);

}  // namespace hearthwall::Framing
