#include "HearthwallDNS/GrowingRetry.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace hearthwall {

// What one loop and its owner share; the loop holds it to its end, the owner until a stop.
struct GrowingRetry::Loop {
  Loop(const asio::any_io_executor& executor, std::chrono::nanoseconds first, std::chrono::nanoseconds limit)
      : timer(executor), first(first), limit(limit) {}
  asio::steady_timer timer;
  const std::chrono::nanoseconds first;
  const std::chrono::nanoseconds limit;
  bool stopped = false;
  bool over = false;
};

GrowingRetry::GrowingRetry(asio::any_io_executor executor, std::chrono::nanoseconds first,
                           std::chrono::nanoseconds limit)
    : executor_(std::move(executor)), first_(first), limit_(limit) {}

void GrowingRetry::start(Attempt attempt) {
  if (running()) return;
  loop_ = std::make_shared<Loop>(executor_, first_, limit_);
  asio::co_spawn(executor_, run(loop_, std::move(attempt)), asio::detached);
}

void GrowingRetry::stop() {
  if (!loop_) return;
  loop_->stopped = true;
  loop_->timer.cancel();
  loop_.reset();
}

bool GrowingRetry::running() const { return loop_ && !loop_->over; }

std::chrono::nanoseconds GrowingRetry::nextWait(std::chrono::nanoseconds wait, std::chrono::nanoseconds limit) {
  return std::min(wait * 2, limit);
}

asio::awaitable<void> GrowingRetry::run(std::shared_ptr<Loop> loop, Attempt attempt) {
  for (auto wait = loop->first;; wait = nextWait(wait, loop->limit)) {
    // A stop that came before the timer was set had nothing to cancel.
    if (loop->stopped) co_return;
    loop->timer.expires_after(wait);
    std::error_code cancelled;
    co_await loop->timer.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    if (loop->stopped) co_return;
    auto trying = attempt();
    const bool over = co_await std::move(trying);
    if (over) {
      loop->over = true;
      co_return;
    }
  }
}

}  // namespace hearthwall
