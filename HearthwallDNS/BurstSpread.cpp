#include "HearthwallDNS/BurstSpread.h"

#include <exception>

namespace hearthwall {

void BurstSpread::afterRead(std::size_t datagrams, Clock::time_point now) {
  if (fixed_.load(std::memory_order_relaxed)) return;
  if (datagrams >= burstDatagrams) {
    // Written at most every twentieth of the quiet time: under a flood every read is a burst, and
    // the loops would otherwise pass this line back and forth at each read.
    const auto stamp = now.time_since_epoch().count();
    if (stamp - lastBurst_.load(std::memory_order_relaxed) >= (quiet / 20).count()) {
      lastBurst_.store(stamp, std::memory_order_relaxed);
    }
    if (spreading()) return;
    std::lock_guard lock(switching_);
    switchTo(true);
    return;
  }
  if (!spreading()) return;
  const auto sinceBurst = [&] {
    return now - Clock::time_point(Clock::duration(lastBurst_.load(std::memory_order_relaxed)));
  };
  if (sinceBurst() < quiet) return;
  std::lock_guard lock(switching_);
  // Another loop may have found a burst meanwhile.
  if (sinceBurst() >= quiet) switchTo(false);
}

void BurstSpread::switchTo(bool on) {
  if (fixed_.load(std::memory_order_relaxed) || spreading() == on) return;
  try {
    spread_(on);
    spreading_.store(on, std::memory_order_relaxed);
  } catch (const std::exception&) {
    fixed_.store(true, std::memory_order_relaxed);
  }
}

}  // namespace hearthwall
