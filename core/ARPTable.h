#pragma once
// The kernel's ARP table as a list of IPv4-to-MAC entries: how the daemon learns which device
// sent a query, and how the app's scan learns who is on the network. Reading the table is one
// netlink dump (platform/NeighbourTable.h); parsing the dump is pure and never fails, so it is
// tested on captured bytes. Stateless; any thread may call it.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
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

// A failed system call. Message: "<call> failed: <strerror(code)>", e.g.
// "socket failed: Permission denied".
class SystemCallError : public std::runtime_error {
 public:
  SystemCallError(std::string call, std::int32_t code);

  const std::string& call() const noexcept { return call_; }
  std::int32_t code() const noexcept { return code_; }
  std::string message() const { return what(); }

  friend bool operator==(const SystemCallError& a, const SystemCallError& b) {
    return a.call_ == b.call_ && a.code_ == b.code_;
  }

 private:
  std::string call_;
  std::int32_t code_;
};

namespace ARPTable {

// The complete IPv4 entries of the kernel's neighbour table, in the kernel's order. No partial
// list: any failure throws SystemCallError.
std::vector<ARPEntry> entries();

// The entries of a neighbour dump (netlink messages as the kernel sends them). Entries without a
// six-byte hardware address (still resolving, failed), unresolved NOARP entries and other
// families are skipped; a damaged message length ends the walk with the entries found so far.
// Never reads outside `dump`.
std::vector<ARPEntry> entries(std::span<const std::uint8_t> dump);

}  // namespace ARPTable

}  // namespace hearthwall
