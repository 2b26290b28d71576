#include "core/LinkAddress.h"

#include <cstddef>

#include <linux/if_packet.h>

namespace hearthwall::LinkAddress {

std::optional<MACAddress> mac(std::span<const std::uint8_t> address) {
  constexpr std::size_t lengthOffset = offsetof(sockaddr_ll, sll_halen);
  constexpr std::size_t addressOffset = offsetof(sockaddr_ll, sll_addr);
  if (address.size() < addressOffset + 6 || address[lengthOffset] != 6) return std::nullopt;
  return MACAddress::fromBytes(address.subspan(addressOffset, 6));
}

}  // namespace hearthwall::LinkAddress
