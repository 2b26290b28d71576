#pragma once
// The addresses of this computer's network interfaces as getifaddrs lists them, copied into plain
// values: the IPv4 addresses with their masks and each interface's link-level address. Stateless;
// any thread may call it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hearthwall {

struct InterfaceAddress {
  enum class Family { ipv4, link, other };

  // The interface's name, e.g. "eth0".
  std::string name;
  Family family = Family::other;
  // ipv4: the address and its mask as they sit in a sockaddr_in (network order); the mask is
  // nothing when the entry carries none.
  std::uint32_t ipv4 = 0;
  std::optional<std::uint32_t> netmask;
  // link: the link-level socket address (a sockaddr_ll) byte for byte.
  std::vector<std::uint8_t> linkAddress;

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// Every entry that carries an address, in the system's order. Throws SystemCallError "getifaddrs".
std::vector<InterfaceAddress> listInterfaceAddresses();

}  // namespace hearthwall
