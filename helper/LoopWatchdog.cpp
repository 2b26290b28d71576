// The daemon's answer to the service manager's watchdog: see LoopWatchdog.h.
#include "helper/LoopWatchdog.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace hearthwall {
namespace {

// Rounds toward zero: 10.9 s is logged as 10.
long long wholeSeconds(LoopWatchdog::Clock::duration duration) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

}  // namespace

LoopWatchdog::LoopWatchdog(std::vector<Loop> loops, std::unique_ptr<ServiceWatchdog> watchdog,
                           std::shared_ptr<Logger> log)
    : watchdog_(std::move(watchdog)), log_(std::move(log)) {
  loops_.reserve(loops.size());
  for (auto& loop : loops) loops_.push_back(LoopState{std::move(loop)});
}

std::optional<LoopWatchdog::Clock::duration> LoopWatchdog::roundInterval() const {
  const auto timeout = watchdog_->timeout();
  if (!timeout) return std::nullopt;
  // With a 30 s timeout a round runs every 10 s, so one answer that misses a single round still
  // leaves time for the next.
  return std::chrono::duration_cast<Clock::duration>(*timeout) / 3;
}

// Judges the beats of earlier rounds before posting new ones, so a loop has the whole interval to
// answer. No exception leaves it, which keeps scheduleNext's chain of timers going.
void LoopWatchdog::round(Clock::time_point now) {
  try {
    bool everyLoopAnswered = true;
    for (auto& state : loops_) {
      if (state.answered->load(std::memory_order_acquire) >= state.posted) {
        if (state.stallLogged) {
          log_->notice(formatLog("The %s answers again", state.loop.name.c_str()));
          state.stallLogged = false;
        }
        continue;
      }
      everyLoopAnswered = false;
      if (state.stallLogged) continue;
      state.stallLogged = true;
      // With a 30 s timeout and a beat posted 10 s ago, the line says 10 s waited and 20 s left;
      // past the timeout it says 0.
      const auto timeout = watchdog_->timeout().value_or(std::chrono::microseconds(0));
      const auto waited = now - state.postedAt;
      log_->error(formatLog(
          "The %s hasn't answered for %lld s; the service manager restarts HearthwallHelper if it doesn't answer "
          "within %lld s",
          state.loop.name.c_str(), wholeSeconds(waited),
          wholeSeconds(std::max<Clock::duration>(timeout - waited, {}))));
    }
    // One silent loop is enough to withhold the word from the service manager.
    if (everyLoopAnswered) {
      if (watchdog_->alive()) {
        wordFailed_ = false;
      } else if (!wordFailed_) {
        wordFailed_ = true;
        log_->error(
            "Couldn't tell the service manager that HearthwallHelper answers; it restarts HearthwallHelper "
            "if that goes on");
      }
    }
    const std::uint64_t number = ++rounds_;
    for (auto& state : loops_) {
      // A silent loop gets no second beat: its queue doesn't grow, and postedAt keeps the start of
      // the wait.
      if (state.answered->load(std::memory_order_acquire) < state.posted) continue;
      try {
        state.loop.post([answered = state.answered, number] { answered->store(number, std::memory_order_release); });
        // Set only once post has returned; after a throw, posted stays at a number already
        // answered.
        state.posted = number;
        state.postedAt = now;
      } catch (const std::exception&) {
        // Without its beat the loop counts as answered: it is asked again next round.
      }
    }
  } catch (...) {
    // A log line that could not be written (no memory for it): the next round tries again.
  }
}

void LoopWatchdog::start(const asio::any_io_executor& executor) {
  if (!roundInterval()) return;
  timer_ = std::make_unique<asio::steady_timer>(executor);
  round(Clock::now());
  scheduleNext();
}

void LoopWatchdog::scheduleNext() {
  timer_->expires_after(*roundInterval());
  // The handler holds only a weak pointer, so a pending wait doesn't keep the watchdog alive.
  timer_->async_wait([weak = weak_from_this()](std::error_code error) {
    if (error) return;
    const auto self = weak.lock();
    if (!self) return;
    self->round(Clock::now());
    self->scheduleNext();
  });
}

}  // namespace hearthwall
