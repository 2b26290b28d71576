#pragma once
// Reading a whole reply from a stream socket within a deadline, for the benchmarks' tools that
// ask the daemon's local socket (its replies are a 4-byte length and that many bytes).
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace peers {

// Seconds on the monotonic clock.
inline double monotonicSeconds() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Reads exactly `length` bytes before `deadline` (monotonicSeconds); false when the peer closed
// first or time ran out (`timedOut` tells which).
inline bool readAll(int fd, std::uint8_t* into, std::size_t length, double deadline, bool& timedOut) {
  std::size_t have = 0;
  while (have < length) {
    const double left = deadline - monotonicSeconds();
    if (left <= 0) {
      timedOut = true;
      return false;
    }
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    const ssize_t got = recv(fd, into + have, length - have, 0);
    if (got <= 0) {
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return false;
    }
    have += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace peers
