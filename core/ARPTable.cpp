#include "core/ARPTable.h"

#include "platform/NeighbourTable.h"

namespace hearthwall::ARPTable {

std::vector<ARPEntry> entries(std::span<const std::uint8_t> dump) {
  std::vector<ARPEntry> result;
  for (const IPv4Neighbour& neighbour : readIPv4Neighbours(dump)) {
    // Only a six-byte hardware address names a device.
    const auto mac = MACAddress::fromBytes(neighbour.hardwareAddress);
    if (!mac) continue;
    const auto& octets = neighbour.address;
    result.push_back(ARPEntry{IPv4::fromOctets(octets[0], octets[1], octets[2], octets[3]), *mac,
                              neighbour.interfaceIndex, neighbour.isPermanent});
  }
  return result;
}

}  // namespace hearthwall::ARPTable
