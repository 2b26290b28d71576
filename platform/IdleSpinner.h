#pragma once
// Keeps the process's cores from halting between the queries of a steady load.
//
// An event-loop thread that sleeps between datagrams is woken by the kernel when the next one
// arrives; if its core went idle meanwhile, the core (a virtual machine's vCPU above all) must
// first be resumed, which on a busy host takes from tens of microseconds to milliseconds, and
// every answer of a steady load pays that wait now and then. The spinner's threads run at idle
// priority (SCHED_IDLE): they take a core only when nothing else wants it, keep it running, and
// any woken thread of normal priority preempts them at once. They spin only while the loops report
// datagrams a few hundred microseconds apart (`WakeDensity`), and sleep otherwise, so a quiet
// household machine spends nothing on them; under such a load they cost otherwise idle CPU time,
// counted as this process's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace hearthwall {

// One event loop's pace: whether its datagrams come at the pace where keeping its core awake pays,
// from a running mean of the time per datagram between wake-ups. Plain value; the loop's own
// thread keeps it.
class WakeDensity {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Datagrams averaging from `shortest` up to (not including) `longest` apart are that pace.
  WakeDensity(std::chrono::nanoseconds shortest, std::chrono::nanoseconds longest)
      : shortest_(shortest), longest_(longest) {}
  // Notes a wake-up at `now` that found `datagrams` (a busy loop finds several at once); true when
  // the gaps up to it average within the pace.
  bool wake(TimePoint now, std::size_t datagrams = 1) {
    if (!last_) {
      last_ = now;
      return false;
    }
    // A quiet spell counts as a few long gaps, not as hours that would take as long to average out.
    const auto gap = std::min<std::chrono::nanoseconds>(now - *last_, 4 * longest_) /
                     static_cast<std::int64_t>(std::max<std::size_t>(datagrams, 1));
    last_ = now;
    mean_ = mean_ ? *mean_ + (gap - *mean_) / 8 : gap;
    return *mean_ >= shortest_ && *mean_ < longest_;
  }

 private:
  std::chrono::nanoseconds shortest_;
  std::chrono::nanoseconds longest_;
  std::optional<TimePoint> last_;
  std::optional<std::chrono::nanoseconds> mean_;
};

class IdleSpinner {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Spinning threads: one per core the process may use.
    std::size_t threads = 1;
    // A loop whose datagrams come every `shortestGap` to `longestGap` on average, 2,000 to 10,000
    // a second, starts the spinning. Further apart, the load is a household's, and spinning through
    // its gaps would cost more than the wake-ups it saves. Closer together, the loop's core hardly
    // idles, and what it does idle is short: a host polls a halted virtual core for a while before
    // it gives the physical one away, and resumes it at once within that time; spinning beside
    // such a loop only keeps the core busy, which a busy host answers by preempting it.
    std::chrono::nanoseconds shortestGap = std::chrono::microseconds(100);
    std::chrono::nanoseconds longestGap = std::chrono::microseconds(500);
    // How long the threads keep spinning after the last wake-up at the pace, so the gaps of a
    // steady load's arrivals do not stop them.
    std::chrono::nanoseconds hold = std::chrono::milliseconds(2);
  };

  // Starts the threads, asleep.
  explicit IdleSpinner(Options options);
  // Stops and joins the threads.
  ~IdleSpinner();
  IdleSpinner(const IdleSpinner&) = delete;
  IdleSpinner& operator=(const IdleSpinner&) = delete;

  // A density tracker for one loop, with this spinner's gaps.
  WakeDensity density() const { return WakeDensity(options_.shortestGap, options_.longestGap); }

  // Called by a loop's thread for each wake-up, at `now`, that found `datagrams`: when they come
  // at the pace, the threads spin until `hold` after `now`. Cheap: a clock the caller reads, and a
  // shared write only every quarter of `hold`.
  void wokeUp(WakeDensity& loop, Clock::time_point now, std::size_t datagrams = 1);

  // Until when the threads spin (the clock's epoch when never asked), and how many spin at this
  // moment (the rest sleep): for tests and diagnostics.
  Clock::time_point spinUntil() const { return Clock::time_point(std::chrono::nanoseconds(until_.load())); }
  std::size_t spinningThreads() const { return spinning_.load(); }

 private:
  void run();
  static std::int64_t ticks(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  }

  const Options options_;
  // Until when to spin, in steady-clock nanoseconds.
  std::atomic<std::int64_t> until_{0};
  // Bumped to wake sleeping threads; they wait on it.
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<std::size_t> sleeping_{0};
  std::atomic<std::size_t> spinning_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace hearthwall
