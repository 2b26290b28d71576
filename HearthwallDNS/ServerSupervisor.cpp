/*
 * Starts and stops the server in coroutines that take turns through a first-come lock, holding a
 * Guard while they change server_. Both follow and retryAttempt start it through startServer,
 * which stores the server once its start succeeds, or else records the error and launches
 * retryLoop. That loop and the supervisor share one Retry, whose cancelled timer is the signal to
 * end. The fields have no mutex, so the order of steps relies on everything running on the strand.
 */
#include "HearthwallDNS/ServerSupervisor.h"

#include <exception>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/BootTimer.h"

namespace hearthwall {

// A first-come, first-served lock for coroutines on the strand: the server's start and stop wait
// for the network, and two of them must never run at once.
class ServerSupervisor::Lock {
 public:
  explicit Lock(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // One turn of the lock. A moved-from guard holds null and releases nothing, so moving it out of
  // acquire gives the turn back just once.
  class Guard {
   public:
    explicit Guard(Lock& lock) : lock_(&lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->release();
    }

   private:
    Lock* lock_;
  };

  // held_ stays true through a hand-over, so a newcomer queues behind the waiter being woken. With
  // A holding and B then C waiting, A's release wakes B, B's wakes C, and C's finds no waiter and
  // clears held_.
  asio::awaitable<Guard> acquire() {
    if (!held_) {
      held_ = true;
      co_return Guard(*this);
    }
    // Set never to expire in practice, so a cancel is what ends the wait. Nothing suspends between
    // queuing the timer and waiting on it, so a release on the strand cannot cancel too early.
    auto turn = std::make_shared<asio::steady_timer>(executor_, asio::steady_timer::time_point::max());
    waiters_.push_back(turn);
    // A cancelled wait completes with an error; redirecting it here keeps it from being thrown.
    std::error_code ignored;
    // The releasing holder hands the lock over by cancelling this wait.
    co_await turn->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return Guard(*this);
  }

 private:
  void release() {
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    next->cancel();
  }

  asio::any_io_executor executor_;
  bool held_ = false;
  std::deque<std::shared_ptr<asio::steady_timer>> waiters_;
};

// The pending start retry: its sleep on the boot clock, which also says whether it was ended.
struct ServerSupervisor::Retry {
  explicit Retry(asio::any_io_executor executor) : timer(std::move(executor), systemClock()) {}
  BootTimer timer;
};

std::shared_ptr<ServerSupervisor> ServerSupervisor::create(asio::any_io_executor strand, asio::io_context& group,
                                                           Settings settings, std::shared_ptr<ServingState> state,
                                                           Wanted wanted, std::shared_ptr<Logger> logger) {
  return std::shared_ptr<ServerSupervisor>(new ServerSupervisor(
      std::move(strand), group, std::move(settings), std::move(state), std::move(wanted), std::move(logger)));
}

ServerSupervisor::ServerSupervisor(asio::any_io_executor strand, asio::io_context& group, Settings settings,
                                   std::shared_ptr<ServingState> state, Wanted wanted, std::shared_ptr<Logger> logger)
    : strand_(std::move(strand)),
      group_(group),
      settings_(std::move(settings)),
      state_(std::move(state)),
      wanted_(std::move(wanted)),
      logger_(std::move(logger)),
      lock_(std::make_unique<Lock>(strand_)) {}

ServerSupervisor::~ServerSupervisor() {
  // Posted so that the timer is cancelled on the strand, where the loop uses it. The lambda holds
  // the Retry itself, as the supervisor may be gone when it runs.
  if (retry_) asio::post(strand_, [retry = retry_] { retry->timer.cancel(); });
}

std::optional<std::uint16_t> ServerSupervisor::boundPort() const {
  return server_ ? server_->boundPort() : std::nullopt;
}

std::optional<std::string> ServerSupervisor::servingProblem() const {
  return server_ ? server_->servingProblem() : std::nullopt;
}

asio::awaitable<void> ServerSupervisor::follow(bool dnsEnabled, std::function<bool()> superseded) {
  auto guard = co_await lock_->acquire();
  if (superseded()) co_return;
  if (!dnsEnabled) {
    cancelRetry();
    // server_ is emptied before the wait, so running() is already false while the local pointer
    // keeps the server alive to finish stopping.
    if (auto server = std::exchange(server_, nullptr)) co_await server->stop();
    error_.reset();
  } else if (!server_) {
    co_await startServer();
  }
}

asio::awaitable<void> ServerSupervisor::stop() {
  // Comes before the wait for the lock, so a retry attempt queued ahead finds its timer cancelled
  // and starts nothing.
  cancelRetry();
  auto guard = co_await lock_->acquire();
  // A start that was under way when stop began may have failed and asked for a retry.
  cancelRetry();
  if (auto server = std::exchange(server_, nullptr)) co_await server->stop();
}

asio::awaitable<void> ServerSupervisor::startServer() {
  // Without rules no error is set and no retry scheduled; a retry loop that called this sleeps and
  // tries again.
  if (!state_->hasRules()) co_return;

  if (settings_.beforeStart) co_await settings_.beforeStart();
  auto server = std::make_shared<DNSServer>(settings_.host, settings_.port, DNSResponder(state_), group_,
                                            settings_.limits, logger_);
  std::optional<std::string> failure;
  try {
    co_await server->start();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure) {
    // A stop or an activation turning DNS off that arrived meanwhile waits for the lock and takes
    // this server down next.
    server_ = server;
    error_.reset();
    // Ends a loop left from an earlier failure. When that loop made this very start, the cancelled
    // timer makes retryAttempt return false.
    cancelRetry();
    const long port = server->boundPort().value_or(settings_.port);
    logger_->notice(formatLog("DNS server listening on %s:%ld", settings_.host.c_str(), port));
  } else {
    error_ = *failure;
    logger_->error(formatLog("DNS server failed to start: %s", failure->c_str()));
    scheduleRetry();
  }
}

void ServerSupervisor::scheduleRetry() {
  // When the loop's own attempt fails, retry_ is still set, so that loop carries on and no second
  // one is spawned.
  if (retry_) return;
  retry_ = std::make_shared<Retry>(strand_);
  asio::co_spawn(strand_, retryLoop(weak_from_this(), retry_, settings_.retryInterval), asio::detached);
}

void ServerSupervisor::cancelRetry() {
  // Clearing retry_ at once lets a later failure start a fresh loop while the cancelled one is
  // still winding down.
  if (auto retry = std::exchange(retry_, nullptr)) retry->timer.cancel();
}

asio::awaitable<void> ServerSupervisor::retryLoop(std::weak_ptr<ServerSupervisor> supervisor,
                                                  std::shared_ptr<Retry> retry, std::chrono::nanoseconds interval) {
  while (!retry->timer.cancelled()) {
    if (!co_await retry->timer.wait(interval)) co_return;
    // The supervisor is held only during an attempt, so a sleeping loop does not keep it alive.
    // The interval runs from the end of the last attempt: at 30 seconds, a first try lasting 2
    // puts the next at 62.
    auto self = supervisor.lock();
    if (!self) co_return;
    if (!co_await self->retryAttempt(retry)) co_return;
  }
}

asio::awaitable<bool> ServerSupervisor::retryAttempt(std::shared_ptr<Retry> retry) {
  auto guard = co_await lock_->acquire();
  // The retry may have been cancelled while this attempt waited for the lock.
  if (retry->timer.cancelled()) co_return false;
  if (wanted_() && !server_) {
    co_await startServer();
    // A successful start has already cancelled and cleared the retry.
    co_return !retry->timer.cancelled();
  }
  // The server is no longer wanted or already runs. Left set, retry_ would make scheduleRetry skip
  // the next failure.
  if (retry_ == retry) retry_.reset();
  co_return false;
}

}  // namespace hearthwall
