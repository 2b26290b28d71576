#pragma once
// IPv4 addresses and subnets as plain values: client addresses in the daemon, resolver addresses
// in configurations, and the host list of the app's ping sweep. Immutable; usable from any thread.
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hearthwall {

struct IPv4 {
  // a.b.c.d as a·2^24 + b·2^16 + c·2^8 + d (first octet most significant, host order).
  std::uint32_t value = 0;

  static constexpr IPv4 fromOctets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return IPv4{(std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | std::uint32_t{d}};
  }

  // Strict dotted quad: exactly four pieces of one to three characters, each an optional sign
  // ("-" only for zero) and decimal digits up to 255. No blanks are trimmed.
  static std::optional<IPv4> parse(std::string_view text);
  // "192.168.1.20".
  std::string description() const;

  // The word as it sits in a sockaddr_in (s_addr) and back.
  std::uint32_t networkOrder() const;
  static IPv4 fromNetworkOrder(std::uint32_t word);

  friend constexpr auto operator<=>(IPv4, IPv4) = default;
  friend constexpr bool operator==(IPv4, IPv4) = default;
};

struct IPv4Subnet {
  IPv4 network;
  IPv4 mask;

  // From any address of the network: the network is the address with the mask applied.
  constexpr IPv4Subnet(IPv4 address, IPv4 netmask) : network{address.value & netmask.value}, mask(netmask) {}

  // The number of one bits in the mask.
  int prefixLength() const;
  bool contains(IPv4 address) const { return (address.value & mask.value) == network.value; }

  // The addresses a ping sweep visits: every host of the subnet, without its network and broadcast
  // addresses, ascending. A subnet larger than /maxPrefix is first narrowed to the /maxPrefix
  // around `around`. Empty for a /31 or /32. Throws std::invalid_argument when narrowing is needed
  // and maxPrefix exceeds 32.
  std::vector<IPv4> hosts(IPv4 around, int maxPrefix) const;

  friend constexpr bool operator==(const IPv4Subnet&, const IPv4Subnet&) = default;
};

// The standard text-to-octet conversion shared by the address parsers: an optional "+" or "-"
// followed by at least one digit of the radix (10 or 16) and nothing else; the value must fit
// 0 to 255 and "-" is accepted only for zero.
std::optional<std::uint8_t> parseOctet(std::string_view text, int radix);

}  // namespace hearthwall

template <>
struct std::hash<hearthwall::IPv4> {
  std::size_t operator()(hearthwall::IPv4 address) const noexcept { return std::hash<std::uint32_t>{}(address.value); }
};
