#include "HearthwallDNS/ServingState.h"

#include <utility>

namespace hearthwall {

ServingState::ServingState(std::shared_ptr<ClientDirectory> clients, std::shared_ptr<QueryLogSink> log,
                           const Clock& clock, ForwardBudget::Limits forwards)
    : clients_(std::move(clients)), log_(std::move(log)), clock_(clock), forwards_(forwards) {}

void ServingState::publish(Rules rules) {
  rules_.store(std::make_shared<const Rules>(std::move(rules)), std::memory_order_release);
}

std::optional<std::optional<MACAddress>> ServingState::identifyCached(IPv4 client, Moment now) {
  if (!clients_) return std::optional<MACAddress>();
  auto known = clients_->cached(client, now);
  if (known) noteLookup(*known, now);
  return known;
}

asio::awaitable<std::optional<MACAddress>> ServingState::identify(IPv4 client, Moment now) {
  if (!clients_) co_return std::nullopt;
  const auto mac = co_await clients_->afterRead(client, now);
  noteLookup(mac, now);
  co_return mac;
}

void ServingState::noteLookup(const std::optional<MACAddress>& mac, Moment now) {
  if (mac) lastLookupByMAC_.withLock([&](auto& lookups) { lookups[*mac] = now; });
}

void ServingState::count(const FilterVerdict& verdict) {
  // Answered first and read last, so a reader never sees more filtered than answered.
  answered_.fetch_add(1);
  if (verdict.action.kind != FilterVerdict::Action::Kind::allow) filtered_.fetch_add(1);
}

ServingState::Statistics ServingState::statistics() const {
  Statistics stats;
  stats.filtered = filtered_.load();
  stats.answered = answered_.load();
  stats.lastLookupByMAC = lastLookupByMAC_.get();
  return stats;
}

void ServingState::log(QueryLogEntry entry) {
  if (log_) log_->append(std::move(entry));
}

}  // namespace hearthwall
