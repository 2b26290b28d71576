#pragma once
// When the DNS loops divide one client's datagrams between them by query id, and when the kernel's
// hash of the client's address keeps each client on one loop.
//
// A web page's lookups come from one socket in a burst of dozens: held to one loop, the burst
// waits for that loop alone while the others sit idle, so during bursts the sockets' group hands
// each datagram to the socket its query id picks (Sockets::spreadByFirstTwoBytes). At a
// household's steady pace, though, a client's queries come one or two at a time (a name's A and
// AAAA together), and divided by id each of them woke a thread of its own on a core of its own,
// where one thread would have answered both in one wake-up. So the spread is on only from a read
// that found a burst queued until reads have found none for a while; the loops' reads decide, so
// nothing runs while the household is idle.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

namespace hearthwall {

class BurstSpread {
 public:
  using Clock = std::chrono::steady_clock;
  // A read that takes this many datagrams or more at once found a burst.
  static constexpr std::size_t burstDatagrams = 4;
  // The spread ends at the first smaller read this long after the last burst (less up to a
  // twentieth of it: the time of a burst is noted at that grain).
  static constexpr Clock::duration quiet = std::chrono::seconds(2);

  // `spread(true)` turns the spread on for the group, `spread(false)` off. When it throws, the
  // group stays as it is from then on (a kernel without the program keeps its own hash, which
  // serves every client, only unevenly).
  explicit BurstSpread(std::function<void(bool)> spread) : spread_(std::move(spread)) {}

  // After each read of any loop, from that loop's thread: the datagrams it took, at `now`.
  void afterRead(std::size_t datagrams, Clock::time_point now);

  bool spreading() const { return spreading_.load(std::memory_order_relaxed); }

 private:
  // Under switching_.
  void switchTo(bool on);

  const std::function<void(bool)> spread_;
  std::atomic<bool> spreading_{false};
  std::atomic<bool> fixed_{false};
  std::atomic<Clock::rep> lastBurst_{0};
  // Held only while switching, never on a read that changes nothing.
  std::mutex switching_;
};

}  // namespace hearthwall
