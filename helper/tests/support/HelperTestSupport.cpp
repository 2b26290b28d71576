#include "HelperTestSupport.h"

#include <stdexcept>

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
  {
    std::lock_guard lock(mutex_);
    applied_.push_back(configuration);
  }
  if (applyFailure) throw std::runtime_error(*applyFailure);
  co_return;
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
