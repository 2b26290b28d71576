#include "HearthwallDNS/ServingState.h"

#include <utility>

namespace hearthwall {

ServingState::ServingState(std::shared_ptr<ClientDirectory> clients, std::shared_ptr<QueryLogSink> log,
                           const Clock& clock, ForwardBudget::Limits forwards)
    : clients_(std::move(clients)), log_(std::move(log)), clock_(clock), forwards_(forwards) {}

void ServingState::publish(Rules rules) {
  rules_.store(std::make_shared<const Rules>(std::move(rules)), std::memory_order_release);
}

std::optional<MACAddress> ServingState::identify(IPv4 client, Moment now) {
  std::optional<MACAddress> mac = clients_ ? clients_->mac(client, now) : std::nullopt;
  if (mac) statistics_.withLock([&](Statistics& stats) { stats.lastLookupByMAC[*mac] = now; });
  return mac;
}

void ServingState::count(const FilterVerdict& verdict) {
  const bool filtered = verdict.action.kind != FilterVerdict::Action::Kind::allow;
  statistics_.withLock([&](Statistics& stats) {
    ++stats.answered;
    if (filtered) ++stats.filtered;
  });
}

void ServingState::log(QueryLogEntry entry) {
  if (log_) log_->append(std::move(entry));
}

}  // namespace hearthwall
