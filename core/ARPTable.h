#pragma once
// The kernel's ARP table as a list of IPv4-to-MAC entries: how the daemon learns which device
// sent a query, and how the app's scan learns who is on the network. Reading the table is one
// netlink dump (platform/NeighbourTable.h) that the caller takes; the platform reads its records,
// this turns them into entries. Pure and never fails, so it is tested on captured bytes.
// Stateless; any thread may call it.
#include <cstdint>
#include <span>
#include <vector>

#include "core/IPv4.h"
#include "core/MACAddress.h"

namespace hearthwall {

struct ARPEntry {
  IPv4 ip;
  MACAddress mac;
  // The kernel's index of the interface the entry was learnt on.
  std::uint16_t interfaceIndex = 0;
  // A static entry that never expires (NUD_PERMANENT).
  bool isPermanent = false;

  friend bool operator==(const ARPEntry&, const ARPEntry&) = default;
};

namespace ARPTable {

// The entries of a neighbour dump (netlink messages as the kernel sends them). Entries without a
// six-byte hardware address (still resolving, failed), unresolved NOARP entries and other
// families are skipped; a damaged message length ends the walk with the entries found so far.
// Never reads outside `dump`.
std::vector<ARPEntry> entries(std::span<const std::uint8_t> dump);

}  // namespace ARPTable

}  // namespace hearthwall
