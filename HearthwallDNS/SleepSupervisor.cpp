#include "HearthwallDNS/SleepSupervisor.h"

#include <utility>

namespace hearthwall {

std::shared_ptr<SleepSupervisor> SleepSupervisor::create(asio::any_io_executor strand,
                                                         std::shared_ptr<BlockingWorker> worker,
                                                         std::shared_ptr<SleepInhibitor> inhibitor,
                                                         std::shared_ptr<Logger> logger, Settings settings,
                                                         Wanted wanted) {
  return std::shared_ptr<SleepSupervisor>(new SleepSupervisor(
      std::move(strand), std::move(worker), std::move(inhibitor), std::move(logger), settings, std::move(wanted)));
}

SleepSupervisor::SleepSupervisor(asio::any_io_executor strand, std::shared_ptr<BlockingWorker> worker,
                                 std::shared_ptr<SleepInhibitor> inhibitor, std::shared_ptr<Logger> logger,
                                 Settings settings, Wanted wanted)
    : worker_(std::move(worker)),
      sleepAssertion_(std::move(inhibitor), std::move(logger)),
      wanted_(std::move(wanted)),
      retry_(std::move(strand), settings.retryInterval, settings.retryLimit) {}

asio::awaitable<void> SleepSupervisor::follow(bool wanted, std::function<bool()> superseded) {
  co_await preventSleep(wanted);
  if (!superseded()) followSleepLock(wanted);
}

asio::awaitable<void> SleepSupervisor::stop() {
  followSleepLock(false);
  co_await preventSleep(false);
}

bool SleepSupervisor::isPreventingSleep() const { return sleepAssertion_.isPreventingSleep(); }

asio::awaitable<void> SleepSupervisor::preventSleep(bool prevent) {
  auto asking = offload(*worker_, [this, prevent] { sleepAssertion_.setPreventingSleep(prevent); });
  co_await std::move(asking);
}

void SleepSupervisor::followSleepLock(bool wanted) {
  if (!wanted || sleepAssertion_.isPreventingSleep()) {
    retry_.stop();
    return;
  }
  retry_.start([weak = weak_from_this()] { return sleepLockAttempt(weak); });
}

asio::awaitable<bool> SleepSupervisor::sleepLockAttempt(std::weak_ptr<SleepSupervisor> supervisor) {
  const auto self = supervisor.lock();
  if (!self) co_return true;
  const bool wanted = self->wanted_();
  if (wanted) co_await self->preventSleep(true);
  co_return !wanted || self->sleepAssertion_.isPreventingSleep();
}

}  // namespace hearthwall
