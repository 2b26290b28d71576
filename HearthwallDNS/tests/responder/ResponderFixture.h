#pragma once
// A responder's serving state wired to a small real filter engine, a scripted upstream, a fixed
// client table and a recording query log, for the responder's and the server's tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "HearthwallDNS/ClientDirectory.h"
#include "HearthwallDNS/DNSResponder.h"
#include "HearthwallDNS/QueryLogSink.h"
#include "HearthwallDNS/ServingState.h"
#include "core/CategoryIndex.h"
#include "core/Constants.h"
#include "core/DNSMessage.h"
#include "core/FilterConfiguration.h"
#include "testing/FakeClock.h"

namespace hearthwall::fixture {

inline const MACAddress blockedDeviceMAC = *MACAddress::parse("02:00:00:00:00:01");
inline const MACAddress pausedDeviceMAC = *MACAddress::parse("02:00:00:00:00:02");
inline const MACAddress scheduledDeviceMAC = *MACAddress::parse("02:00:00:00:00:03");
inline const IPv4 blockedDeviceIP = IPv4::fromOctets(192, 168, 1, 11);
inline const IPv4 pausedDeviceIP = IPv4::fromOctets(192, 168, 1, 12);
inline const IPv4 scheduledDeviceIP = IPv4::fromOctets(192, 168, 1, 13);
inline const IPv4 householdIP = IPv4::fromOctets(192, 168, 1, 20);

inline const UUID blockedDeviceID = *UUID::parse("00000000-0000-0000-0000-000000000001");
inline const UUID pausedDeviceID = *UUID::parse("00000000-0000-0000-0000-000000000002");
inline const UUID scheduledDeviceID = *UUID::parse("00000000-0000-0000-0000-000000000003");
inline const UUID domainRuleID = *UUID::parse("00000000-0000-0000-0000-0000000000A1");
inline const UUID scheduleRuleID = *UUID::parse("00000000-0000-0000-0000-0000000000A2");

inline constexpr Moment testNow{700000000};
inline constexpr std::uint16_t typeMX = 15;
inline constexpr std::uint16_t typeTXT = 16;

// The default policy blocks "blocked.test" by rule, the categories adult, doh, privateRelay and
// vpnProxy (one test name each) and turns SafeSearch on; three devices are blocked, paused and
// held by an all-day schedule.
inline FilterConfiguration testConfiguration(FailMode failMode) {
  FilterConfiguration configuration;
  configuration.dnsEnabled = true;
  configuration.upstreamResolver = "127.0.0.1";
  configuration.failMode = failMode;
  configuration.timeZone = "UTC";
  configuration.defaultPolicy.blockedDomains = {{"blocked.test", domainRuleID}};
  for (auto category :
       {BlockCategory::adult, BlockCategory::doh, BlockCategory::privateRelay, BlockCategory::vpnProxy}) {
    configuration.defaultPolicy.blockedCategories.push_back({category, std::nullopt});
  }
  configuration.defaultPolicy.safeSearch = true;

  FilterConfiguration::DeviceEntry blocked;
  blocked.id = blockedDeviceID;
  blocked.macs = {blockedDeviceMAC};
  blocked.isBlocked = true;
  FilterConfiguration::DeviceEntry paused;
  paused.id = pausedDeviceID;
  paused.macs = {pausedDeviceMAC};
  paused.pausedUntil = Moment::distantFuture();
  FilterConfiguration::DeviceEntry scheduled;
  scheduled.id = scheduledDeviceID;
  scheduled.macs = {scheduledDeviceMAC};
  scheduled.policy.schedules = {
      ScheduleWindow::make({1, 2, 3, 4, 5, 6, 7}, 0, 0, ScheduleAction::block, scheduleRuleID, "Bedtime")};
  configuration.devices = {blocked, paused, scheduled};
  return configuration;
}

inline CategoryIndex testCategoryIndex() {
  return CategoryIndex({{BlockCategory::adult, {"adult.test"}},
                        {BlockCategory::doh, {"doh.test"}},
                        {BlockCategory::privateRelay, {"relay.test"}},
                        {BlockCategory::vpnProxy, {"vpn.test"}}},
                       {});
}

// An upstream that answers through a function of the parsed query; names in `delays` are
// answered only after their delay. Counts and keeps every query it is asked.
class FunctionUpstream final : public DNSUpstream {
 public:
  using Answer = std::function<DNSBytes(const DNSQuery& query)>;

  explicit FunctionUpstream(Answer answer) : answer_(std::move(answer)) {}

  void delay(const std::string& name, std::chrono::milliseconds wait) {
    std::lock_guard lock(mutex_);
    delays_[name] = wait;
  }

  asio::awaitable<DNSBytes> resolve(DNSBytes query) override {
    const auto parsed = DNSQuery::parse(query).value();
    std::optional<std::chrono::milliseconds> wait;
    {
      std::lock_guard lock(mutex_);
      queries_.push_back(query);
      if (auto it = delays_.find(parsed.name); it != delays_.end()) wait = it->second;
    }
    if (wait) {
      asio::steady_timer timer(co_await asio::this_coro::executor, *wait);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return answer_(parsed);
  }

  std::vector<DNSBytes> queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }

 private:
  Answer answer_;
  mutable std::mutex mutex_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::vector<DNSBytes> queries_;
};

// One A record (C0 0C) per address, each with `ttl`.
inline DNSBytes addressReply(const DNSQuery& query, std::vector<std::uint32_t> ttls,
                             DNSResponseCode code = DNSResponseCode::noError) {
  std::vector<DNSResourceRecord> records;
  std::uint8_t last = 1;
  for (auto ttl : ttls) {
    const std::size_t length = query.type == DNSRecordType::aaaa ? 16 : 4;
    DNSBytes data(length, 0);
    data[0] = 10;
    data[length - 1] = last++;
    records.push_back({DNSResourceRecord::questionNamePointer(), query.type, ttl, data});
  }
  return DNSMessageBuilder::response(query, code, records);
}

// The MAC address the fixture's client table gives 127.0.0.1, so tests over loopback can see that
// the client's address reached the responder. No configured device has it.
inline const MACAddress loopbackMAC = *MACAddress::parse("02:00:00:00:00:7f");

// The query log as the responder fills it.
class RecordingLog final : public QueryLogSink {
 public:
  void append(QueryLogEntry entry) override {
    std::lock_guard lock(mutex_);
    logged_.push_back(std::move(entry));
  }
  std::vector<QueryLogEntry> entries() const {
    std::lock_guard lock(mutex_);
    return logged_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    logged_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<QueryLogEntry> logged_;
};

// The clock every fixture query reads: fixed at testNow.
inline const Clock& testClock() {
  static const FakeClock clock(testNow);
  return clock;
}

// A serving state with the three devices' addresses (and loopback) in its client table, logging
// into `log`; with `engine`, its rules are published with `upstream`.
inline std::shared_ptr<ServingState> makeServingState(std::shared_ptr<RecordingLog> log,
                                                      std::optional<FilterEngine> engine,
                                                      std::shared_ptr<DNSUpstream> upstream,
                                                      ForwardBudget::Limits forwards = {}) {
  const std::vector<ARPEntry> table = {{blockedDeviceIP, blockedDeviceMAC},
                                       {pausedDeviceIP, pausedDeviceMAC},
                                       {scheduledDeviceIP, scheduledDeviceMAC},
                                       {IPv4::fromOctets(127, 0, 0, 1), loopbackMAC}};
  // Read once, trusted for ever: the table never changes in a test.
  auto clients = std::make_shared<ClientDirectory>(
      1e9, 1e9, [table] { return table; }, testClock());
  auto state = std::make_shared<ServingState>(std::move(clients), std::move(log), testClock(), forwards);
  if (engine) state->publish(ServingState::Rules{std::move(*engine), std::move(upstream)});
  return state;
}

// A query as a stub resolver sends it; `ednsSize` adds an OPT record announcing that size.
inline DNSBytes makeQuery(std::string_view name, std::uint16_t type, std::uint16_t id = 0x1234,
                          std::optional<std::uint16_t> ednsSize = std::nullopt) {
  DNSBytes message = DNSMessageBuilder::query(id, name, type);
  if (ednsSize) {
    message[11] = 1;  // ARCOUNT
    const DNSBytes opt{
        0, 0, 41, static_cast<std::uint8_t>(*ednsSize >> 8), static_cast<std::uint8_t>(*ednsSize & 0xFF), 0, 0, 0,
        0, 0, 0};
    message.insert(message.end(), opt.begin(), opt.end());
  }
  return message;
}

inline DNSHeader headerOf(const DNSBytes& message) { return DNSHeader::parse(message).value(); }

}  // namespace hearthwall::fixture
