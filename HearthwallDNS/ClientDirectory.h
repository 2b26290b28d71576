#pragma once
// Which MAC address sent a query: a cached copy of the kernel's ARP table, keyed by IPv4 address,
// read again lazily when a found entry is too old or an address is missing (but not more often
// for misses than the retry interval). One directory lives for the daemon's life; the query tasks
// of the DNS event loop call it concurrently. The lock covers only map access; the kernel table
// is read outside it, so a lookup never waits for another lookup's read.
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/ARPTable.h"
#include "core/IPv4.h"
#include "core/MACAddress.h"
#include "base/Moment.h"
#include "base/Box.h"
#include "platform/Clock.h"
#include "platform/NeighbourTable.h"

namespace hearthwall {

class ClientDirectory {
 public:
  // Reads the kernel table; throws on failure (the directory drops the error).
  using TableReader = std::function<std::vector<ARPEntry>()>;
  // The kernel's table, the daemon's reader: one neighbour dump, parsed. Throws SystemCallError.
  static TableReader kernelTable() {
    return [] { return ARPTable::entries(dumpIPv4Neighbours()); };
  }

  // `maxAge`: seconds a found entry is trusted; `missRetryInterval`: seconds after a read before a
  // missing address may cause another. Nothing is read at creation. `clock` gives the time for
  // the lookup without one and must outlive the directory.
  ClientDirectory(double maxAge, double missRetryInterval, TableReader readTable,
                  const Clock& clock = systemClock());

  ClientDirectory(const ClientDirectory&) = delete;
  ClientDirectory& operator=(const ClientDirectory&) = delete;

  // The MAC address of `address` at time `now`, or nothing. Never fails.
  std::optional<MACAddress> mac(IPv4 address, Moment now);
  // The same at the clock's current time.
  std::optional<MACAddress> mac(IPv4 address) { return mac(address, clock_.now()); }

 private:
  struct State {
    std::unordered_map<IPv4, MACAddress> table;
    // When the table was read; distant past until the first successful read.
    Moment refreshedAt = Moment::distantPast();
  };

  void refresh(Moment now);

  Box<State> state_;
  const double maxAge_;
  const double missRetryInterval_;
  const TableReader readTable_;
  const Clock& clock_;
};

}  // namespace hearthwall
