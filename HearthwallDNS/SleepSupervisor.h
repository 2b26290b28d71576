#pragma once
// Keeps the idle-sleep lock following what the filter service wants: takes it while the
// configuration in force serves DNS and asks to keep the machine awake, gives it back otherwise,
// and after a refusal of a wanted lock asks again later, waiting longer each time (the system's
// polkit may be set up only after the daemon started); a lock taken or no longer wanted ends the
// retries. logind answers over the system bus, within its own 5 s limit, so every request runs on
// the filter service's file worker, never on the event loop. Lives on the filter service's strand;
// every member but isPreventingSleep is called there.
#include <chrono>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "HearthwallDNS/GrowingRetry.h"
#include "HearthwallDNS/SleepAssertion.h"
#include "platform/Logger.h"
#include "platform/Offload.h"
#include "platform/SleepInhibitor.h"

namespace hearthwall {

struct SleepSupervisorSettings {
  // First wait before the lock is asked for again after a refusal; each further refusal doubles
  // it, up to retryLimit.
  std::chrono::nanoseconds retryInterval = std::chrono::seconds(30);
  std::chrono::nanoseconds retryLimit = std::chrono::minutes(30);
};

class SleepSupervisor : public std::enable_shared_from_this<SleepSupervisor> {
 public:
  using Settings = SleepSupervisorSettings;
  // Whether the filter service wants the lock now (the configuration in force serves DNS and asks
  // to keep the machine awake).
  using Wanted = std::function<bool()>;

  // `strand` is the filter service's; `worker` runs the requests. The retries hold only a weak
  // reference to the supervisor. Refusals go to `logger`.
  static std::shared_ptr<SleepSupervisor> create(asio::any_io_executor strand, std::shared_ptr<BlockingWorker> worker,
                                                 std::shared_ptr<SleepInhibitor> inhibitor,
                                                 std::shared_ptr<Logger> logger, Settings settings, Wanted wanted);
  SleepSupervisor(const SleepSupervisor&) = delete;
  SleepSupervisor& operator=(const SleepSupervisor&) = delete;

  // The sleep step of an activation: takes the lock when `wanted`, gives it back otherwise; then,
  // unless `superseded` says a newer activation decides instead, asks again later after a refusal
  // of a wanted lock, or ends such retries.
  asio::awaitable<void> follow(bool wanted, std::function<bool()> superseded);
  // Ends the retries and gives the lock back. Never throws.
  asio::awaitable<void> stop();
  // Whether the lock is held now. Any thread.
  bool isPreventingSleep() const;

 private:
  SleepSupervisor(asio::any_io_executor strand, std::shared_ptr<BlockingWorker> worker,
                  std::shared_ptr<SleepInhibitor> inhibitor, std::shared_ptr<Logger> logger, Settings settings,
                  Wanted wanted);

  // Takes or gives back the idle-sleep lock, off the event loop.
  asio::awaitable<void> preventSleep(bool prevent);
  // After a refusal of a wanted lock, asks again later; a lock taken or no longer wanted ends the
  // retries.
  void followSleepLock(bool wanted);
  // One try of the retries; true when they are over.
  static asio::awaitable<bool> sleepLockAttempt(std::weak_ptr<SleepSupervisor> supervisor);

  const std::shared_ptr<BlockingWorker> worker_;
  SleepAssertion sleepAssertion_;
  const Wanted wanted_;
  GrowingRetry retry_;
};

}  // namespace hearthwall
