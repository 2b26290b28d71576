#include "HearthwallDNS/ClientDirectory.h"

#include <utility>

#include "platform/Offload.h"

namespace hearthwall {

ClientDirectory::ClientDirectory(double maxAge, double missRetryInterval, TableReader readTable, const Clock& clock,
                                 Listing lists)
    : maxAge_(maxAge),
      missRetryInterval_(missRetryInterval),
      readTable_(std::move(readTable)),
      clock_(clock),
      lists_(std::move(lists)) {}

std::optional<std::optional<MACAddress>> ClientDirectory::cached(IPv4 address, Moment now) const {
  if (lists_ && !lists_(address)) return std::optional<MACAddress>();
  return state_.withLock([&](const State& state) -> std::optional<std::optional<MACAddress>> {
    const auto it = state.table.find(address);
    const double age = now.secondsSince(state.refreshedAt);
    if (it != state.table.end()) {
      if (age < maxAge_) return std::optional<MACAddress>(it->second);
    } else if (age < missRetryInterval_) {
      return std::optional<MACAddress>();
    }
    return std::nullopt;
  });
}

std::optional<MACAddress> ClientDirectory::find(IPv4 address) const {
  return state_.withLock([&](const State& state) -> std::optional<MACAddress> {
    const auto it = state.table.find(address);
    if (it == state.table.end()) return std::nullopt;
    return it->second;
  });
}

asio::awaitable<std::optional<MACAddress>> ClientDirectory::afterRead(IPv4 address, Moment now) {
  const std::uint64_t seen = state_.withLock([](const State& state) { return state.reads; });
  auto reading = offload(reader_, [this, now, seen] { refresh(now, seen); });
  co_await std::move(reading);
  co_return find(address);
}

std::optional<MACAddress> ClientDirectory::mac(IPv4 address, Moment now) {
  if (auto known = cached(address, now)) return *known;
  const std::uint64_t seen = state_.withLock([](const State& state) { return state.reads; });
  reader_.sync([&] { refresh(now, seen); });
  return find(address);
}

void ClientDirectory::refresh(Moment now, std::uint64_t readsSeen) {
  // On the reader's thread, one read at a time: a read that finished since the caller decided to
  // read serves it too (it was at least under way when the caller decided).
  if (state_.withLock([&](const State& state) { return state.reads != readsSeen; })) return;
  std::vector<ARPEntry> entries;
  bool read = true;
  try {
    entries = readTable_();
  } catch (...) {
    // The previous table stays; the next stale or missing lookup tries again.
    read = false;
  }
  std::unordered_map<IPv4, MACAddress> table;
  table.reserve(entries.size());
  // The kernel may list an address twice (two interfaces); the later entry wins.
  for (const auto& entry : entries) table.insert_or_assign(entry.ip, entry.mac);
  state_.withLock([&](State& state) {
    ++state.reads;
    if (!read) return;
    state.table = std::move(table);
    state.refreshedAt = now;
  });
}

}  // namespace hearthwall
