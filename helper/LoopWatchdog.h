#pragma once
// Says to the service manager's watchdog that the daemon still answers, and only while it does:
// each round posts a beat to every event loop (and the filter service's strand), and the manager
// hears "alive" only when every beat of the round before has run. A loop that a handler holds (a
// thread waiting for good, a deadlock, work that never ends) keeps its beat waiting, the word stays
// unsaid, and the manager ends the daemon and starts it again once its timeout passes: the
// household gets its DNS back instead of a unit that says "active" and answers nobody. A loop found
// late is logged at once, so the restart comes with its reason.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "platform/Logger.h"
#include "platform/ServiceWatchdog.h"

namespace hearthwall {

class LoopWatchdog : public std::enable_shared_from_this<LoopWatchdog> {
 public:
  using Clock = std::chrono::steady_clock;

  // One thing that must keep answering: its name in the log ("DNS loop 2") and how to run a beat
  // on it. `post` may throw (no memory for the beat); the loop is then tried again next round.
  struct Loop {
    std::string name;
    std::function<void(std::function<void()>)> post;
  };

  LoopWatchdog(std::vector<Loop> loops, std::unique_ptr<ServiceWatchdog> watchdog, std::shared_ptr<Logger> log);

  // How often a round runs: a third of the manager's timeout, so a loop found late in one round
  // has two more to answer before the restart. Nothing when the manager does not watch this
  // process.
  std::optional<Clock::duration> roundInterval() const;

  // One round at `now`: says "alive" when every loop ran its last beat, logs each loop found late
  // (once a stall) and each that answers again, and posts the next beats, none to a loop whose
  // beat still waits. Never throws.
  void round(Clock::time_point now);

  // Runs a round now and then every roundInterval on a timer of `executor`, for as long as this
  // object lives; does nothing when the manager does not watch.
  void start(const asio::any_io_executor& executor);

 private:
  struct LoopState {
    Loop loop;
    // The last round whose beat the loop ran, shared with the beats in flight.
    std::shared_ptr<std::atomic<std::uint64_t>> answered = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t posted = 0;
    Clock::time_point postedAt{};
    bool stallLogged = false;
  };

  void scheduleNext();

  std::vector<LoopState> loops_;
  std::unique_ptr<ServiceWatchdog> watchdog_;
  std::shared_ptr<Logger> log_;
  std::uint64_t rounds_ = 0;
  bool wordFailed_ = false;
  std::unique_ptr<asio::steady_timer> timer_;
};

}  // namespace hearthwall
