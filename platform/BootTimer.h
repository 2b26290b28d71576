#pragma once
// Waits measured on the boot clock (Clock::uptime, CLOCK_BOOTTIME), which keeps counting while the
// machine sleeps: an hourly list refresh or a 30 s start retry that fell due during sleep runs at
// wake-up. The event loop's own timers stop during sleep, so a wait wakes at least every `check`
// to read the clock. One timer per waiting loop; its executor (a strand) is the only one that
// touches it.
#include <algorithm>
#include <chrono>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/Clock.h"

namespace hearthwall {

class BootTimer {
 public:
  // `clock` must outlive the timer; tests pass a clock they move by hand.
  BootTimer(asio::any_io_executor executor, const Clock& clock,
            std::chrono::nanoseconds check = std::chrono::seconds(5))
      : timer_(std::move(executor)), clock_(clock), check_(check) {}

  // Completes once `duration` has passed on the boot clock, or early once cancelled; true when
  // the time has come, false when cancelled (before or during the wait).
  asio::awaitable<bool> wait(std::chrono::nanoseconds duration) {
    const double start = clock_.uptime();
    const double seconds = std::chrono::duration<double>(duration).count();
    for (;;) {
      if (cancelled_) co_return false;
      const double left = seconds - (clock_.uptime() - start);
      if (left <= 0) co_return true;
      timer_.expires_after(std::min<std::chrono::nanoseconds>(
          check_, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(left))));
      std::error_code ignored;
      // A cancellation only ends the sleep early; the flag says what happened.
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }

  // Ends the wait in progress and every later one. Call on the timer's executor.
  void cancel() {
    cancelled_ = true;
    timer_.cancel();
  }
  bool cancelled() const { return cancelled_; }

 private:
  asio::steady_timer timer_;
  const Clock& clock_;
  const std::chrono::nanoseconds check_;
  bool cancelled_ = false;
};

}  // namespace hearthwall
