#pragma once
// Which MAC address sent a query: a cached copy of the kernel's ARP table, keyed by IPv4 address,
// read again lazily when a found entry is too old or an address is missing (but not more often
// for misses than the retry interval). One directory lives for the daemon's life; the query tasks
// of the DNS event loop call it concurrently. The lock covers only map access. The kernel table is
// read on the directory's own thread, one read at a time: query tasks that need a fresh table wait
// for it without holding an event-loop thread, and all that asked meanwhile share one read.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/ARPTable.h"
#include "core/IPv4.h"
#include "core/MACAddress.h"
#include "base/Moment.h"
#include <asio/awaitable.hpp>

#include "base/Box.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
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
  // Whether a table can list an address at all; the directory reads no table for one it cannot.
  using Listing = std::function<bool(IPv4)>;
  // The kernel's: loopback addresses (127.0.0.0/8) never have a neighbour entry, and the host's
  // own lookups through them would otherwise wait for a read every `missRetryInterval`.
  static bool kernelLists(IPv4 address) { return (address.value >> 24) != 127; }

  // `maxAge`: seconds a found entry is trusted; `missRetryInterval`: seconds after a read before a
  // missing address may cause another. Nothing is read at creation. `clock` gives the time for
  // the lookup without one and must outlive the directory. `lists` says which addresses the
  // table can hold (all of them when empty); the others have no MAC address, with no read.
  ClientDirectory(double maxAge, double missRetryInterval, TableReader readTable, const Clock& clock = systemClock(),
                  Listing lists = {});

  ClientDirectory(const ClientDirectory&) = delete;
  ClientDirectory& operator=(const ClientDirectory&) = delete;

  // The cached answer for `address` at `now` when the table need not be read again for it: the
  // MAC address or nothing (outer). Nothing (outer empty) when a read is due first.
  std::optional<std::optional<MACAddress>> cached(IPv4 address, Moment now) const;
  // The answer after the table was read again (unless a read decided on after this call's own
  // decision already ran). Waits on the directory's thread, never blocking the caller's. Never
  // fails; the directory must outlive the wait.
  asio::awaitable<std::optional<MACAddress>> afterRead(IPv4 address, Moment now);

  // Blocking form for callers off the event loop: the cached answer, else one read and then it.
  std::optional<MACAddress> mac(IPv4 address, Moment now);
  // The same at the clock's current time.
  std::optional<MACAddress> mac(IPv4 address) { return mac(address, clock_.now()); }

 private:
  struct State {
    std::unordered_map<IPv4, MACAddress> table;
    // When the table was read; distant past until the first successful read.
    Moment refreshedAt = Moment::distantPast();
    // Reads finished so far (failed ones too); a caller that decided to read when this was n
    // needs none once it is past n.
    std::uint64_t reads = 0;
  };

  std::optional<MACAddress> find(IPv4 address) const;
  // Reads the table unless a read finished after the caller's decision at `readsSeen`.
  void refresh(Moment now, std::uint64_t readsSeen);

  Box<State> state_;
  const double maxAge_;
  const double missRetryInterval_;
  const TableReader readTable_;
  const Clock& clock_;
  const Listing lists_;
  // Last, so it stops (and finishes its read) before the state it writes goes.
  SerialQueue reader_{"hearthwall-arp"};
};

}  // namespace hearthwall
