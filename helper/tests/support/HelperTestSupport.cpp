#include "HelperTestSupport.h"

#include <stdexcept>
#include <system_error>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/Constants.h"

namespace hearthwall::testsupport {

asio::awaitable<HelperStatus> FakeFilter::status(std::int64_t protocolVersion, std::string helperVersion,
                                                 Moment startedAt) {
  ++statusCalls_;
  HelperStatus status;
  status.protocolVersion = protocolVersion;
  status.helperVersion = std::move(helperVersion);
  status.processID = 4242;
  status.startedAt = startedAt;
  status.dnsServerRunning = true;
  status.dnsPort = 53;
  status.configurationGeneratedAt = configurationGeneratedAt;
  co_return status;
}

asio::awaitable<void> FakeFilter::apply(FilterConfiguration configuration) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<asio::steady_timer> held;
  {
    std::lock_guard lock(mutex_);
    applied_.push_back(configuration);
    if (holding_) {
      held = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
      heldApplies_.push_back(held);
    }
  }
  if (held) {
    std::error_code ignored;
    co_await held->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (applyFailure) throw std::runtime_error(*applyFailure);
}

void FakeFilter::releaseApplies() {
  std::lock_guard lock(mutex_);
  holding_ = false;
  releaseHeldLocked();
}

void FakeFilter::releaseHeldApplies() {
  std::lock_guard lock(mutex_);
  releaseHeldLocked();
}

void FakeFilter::releaseHeldLocked() {
  // Cancelled on their own executor: a timer is not to be touched from another thread.
  for (auto& held : heldApplies_) asio::post(held->get_executor(), [held] { held->cancel(); });
  heldApplies_.clear();
}

asio::awaitable<QueryLogPage> FakeFilter::queryLog(QueryLogRequest request) {
  std::lock_guard lock(mutex_);
  logRequests_.push_back(request);
  co_return page;
}

asio::awaitable<QueryStats> FakeFilter::queryStats(QueryLogRequest request) {
  std::lock_guard lock(mutex_);
  statsRequests_.push_back(request);
  co_return stats;
}

asio::awaitable<void> FakeFilter::refreshBlocklists() {
  ++refreshCalls_;
  co_return;
}

std::vector<FilterConfiguration> FakeFilter::applied() const {
  std::lock_guard lock(mutex_);
  return applied_;
}

std::vector<QueryLogRequest> FakeFilter::logRequests() const {
  std::lock_guard lock(mutex_);
  return logRequests_;
}

std::vector<QueryLogRequest> FakeFilter::statsRequests() const {
  std::lock_guard lock(mutex_);
  return statsRequests_;
}

FilterConfiguration sampleConfiguration() {
  FilterConfiguration configuration;
  configuration.schemaVersion = FilterConfiguration::currentSchemaVersion;
  configuration.generatedAt = Moment{760000000};
  configuration.dnsEnabled = true;
  configuration.upstreamResolver = std::string(HearthwallConstants::defaultUpstreamResolver);
  FilterConfiguration::DeviceEntry device;
  device.id = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  device.macs.push_back(*MACAddress::parse("aa:bb:cc:dd:ee:01"));
  configuration.devices.push_back(device);
  configuration.preventSleep = false;
  return configuration;
}

}  // namespace hearthwall::testsupport
