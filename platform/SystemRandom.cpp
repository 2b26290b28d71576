#include "platform/SystemRandom.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "base/SystemCallError.h"

namespace hearthwall {

std::uint16_t randomUInt16() {
  // Fetched in batches: one system call serves 128 queries.
  thread_local std::array<std::uint16_t, 128> pool{};
  thread_local std::size_t next = pool.size();
  if (next == pool.size()) {
    auto* bytes = reinterpret_cast<char*>(pool.data());
    std::size_t filled = 0;
    while (filled < sizeof(pool)) {
      const ssize_t n = ::getrandom(bytes + filled, sizeof(pool) - filled, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw SystemCallError("getrandom", errno);
      }
      filled += static_cast<std::size_t>(n);
    }
    next = 0;
  }
  return pool[next++];
}

}  // namespace hearthwall
