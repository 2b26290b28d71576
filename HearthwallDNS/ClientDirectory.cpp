#include "HearthwallDNS/ClientDirectory.h"

#include <utility>

namespace hearthwall {

ClientDirectory::ClientDirectory(double maxAge, double missRetryInterval, TableReader readTable, const Clock& clock)
    : maxAge_(maxAge), missRetryInterval_(missRetryInterval), readTable_(std::move(readTable)), clock_(clock) {}

std::optional<MACAddress> ClientDirectory::mac(IPv4 address, Moment now) {
  const auto [found, age] = state_.withLock([&](const State& state) {
    const auto it = state.table.find(address);
    return std::pair{it == state.table.end() ? std::nullopt : std::optional(it->second),
                     now.secondsSince(state.refreshedAt)};
  });
  if (found && age < maxAge_) return found;
  if (!found && age < missRetryInterval_) return std::nullopt;

  refresh(now);
  return state_.withLock([&](const State& state) -> std::optional<MACAddress> {
    const auto it = state.table.find(address);
    if (it == state.table.end()) return std::nullopt;
    return it->second;
  });
}

void ClientDirectory::refresh(Moment now) {
  std::vector<ARPEntry> entries;
  try {
    entries = readTable_();
  } catch (...) {
    // The previous table stays; the next stale or missing lookup tries again.
    return;
  }
  std::unordered_map<IPv4, MACAddress> table;
  table.reserve(entries.size());
  // The kernel may list an address twice (two interfaces); the later entry wins.
  for (const auto& entry : entries) table.insert_or_assign(entry.ip, entry.mac);
  state_.withLock([&](State& state) {
    state.table = std::move(table);
    state.refreshedAt = now;
  });
}

}  // namespace hearthwall
