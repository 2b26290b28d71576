#pragma once
// A network card's own hardware address, read from the link-level socket address (sockaddr_ll)
// that the interface list gives for it: how the app learns this computer's MAC address. Pure; any
// thread may call it.
#include <cstdint>
#include <optional>
#include <span>

#include "core/MACAddress.h"

namespace hearthwall::LinkAddress {

// The MAC address of a link-level socket address given byte for byte: nothing unless its
// hardware-address length is exactly 6 (loopback has 6 zero bytes and counts; tunnels have 0,
// InfiniBand 20). Never reads outside `address`; a buffer too short for the field is nothing.
std::optional<MACAddress> mac(std::span<const std::uint8_t> address);

}  // namespace hearthwall::LinkAddress
