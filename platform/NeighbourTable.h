#pragma once
// The kernel's IPv4 neighbour (ARP) table over rtnetlink, and the dump request it shares with the
// route table: the socket, the netlink framing and the neighbour records' layout. Reading the
// records is pure, so it is tested on captured bytes; the core turns them into its own entries.
// Stateless; any thread may call it, each call opens its own socket.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/SystemCallError.h"

namespace hearthwall {

// One netlink message of a buffer, its payload bounded by the message's own length.
struct NetlinkMessage {
  std::uint16_t type = 0;
  std::uint16_t flags = 0;
  std::uint32_t sequence = 0;
  std::span<const std::uint8_t> payload;
};

// Visits the messages of a buffer in order (header fields in host byte order) until `visit`
// returns false. A header that does not fit, or a length shorter than the header or running past
// the buffer, ends the walk; nothing outside the buffer is read.
void forEachNetlinkMessage(std::span<const std::uint8_t> bytes,
                           const std::function<bool(const NetlinkMessage&)>& visit);

// One resolved IPv4 neighbour as the kernel reports it.
struct IPv4Neighbour {
  std::array<std::uint8_t, 4> address{};
  // The hardware address as the kernel gives it, of whatever length.
  std::vector<std::uint8_t> hardwareAddress;
  // The kernel's index of the interface the entry was learnt on.
  std::uint16_t interfaceIndex = 0;
  // A static entry that never expires (NUD_PERMANENT).
  bool isPermanent = false;
};

// The IPv4 neighbours of a dump (netlink messages as the kernel sends them), in order. Entries
// still resolving or given up (INCOMPLETE, FAILED), unresolved NOARP entries, other families and
// entries without both a four-byte destination and a hardware address are skipped; the walk ends
// at the end-of-dump or an error message, and a damaged message length ends it with the entries
// found so far. Never reads outside `dump`.
std::vector<IPv4Neighbour> readIPv4Neighbours(std::span<const std::uint8_t> dump);

// Sends one rtnetlink dump request (`requestType`, `body` as its payload) and returns the kernel's
// replies as received, concatenated, through the end-of-dump message. Throws as below.
std::vector<std::uint8_t> dumpRoutingMessages(std::uint16_t requestType, std::span<const std::uint8_t> body);

// Dumps the IPv4 neighbour table (RTM_GETNEIGH, AF_INET) and returns the kernel's replies as
// received, concatenated: RTM_NEWNEIGH messages followed by the end-of-dump message.
// Throws SystemCallError: "socket", "sendto" or "recvmsg" with errno; "netlink" with the error
// the kernel answered; "recvmsg" with EMSGSIZE for a truncated or runaway reply, ETIMEDOUT when
// the kernel does not answer within two seconds.
std::vector<std::uint8_t> dumpIPv4Neighbours();

}  // namespace hearthwall
