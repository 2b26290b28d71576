#include "core/ARPTable.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "platform/NeighbourTable.h"

namespace hearthwall {

namespace {

constexpr std::size_t attributeHeaderBytes = sizeof(rtattr);

constexpr std::size_t align4(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// One neighbour message's entry, when it names an IPv4 address with a resolved MAC address.
std::optional<ARPEntry> parseNeighbour(std::span<const std::uint8_t> payload) {
  ndmsg header;
  if (payload.size() < sizeof header) return std::nullopt;
  std::memcpy(&header, payload.data(), sizeof header);
  if (header.ndm_family != AF_INET) return std::nullopt;
  // Still resolving or given up: whatever address such an entry carries is not the client's.
  // NOARP entries (loopback, broadcast, multicast) were never resolved and name no device.
  if (header.ndm_state & (NUD_INCOMPLETE | NUD_FAILED | NUD_NOARP)) return std::nullopt;

  std::optional<IPv4> ip;
  std::optional<MACAddress> mac;
  auto attributes = payload.subspan(std::min(align4(sizeof header), payload.size()));
  while (attributes.size() >= attributeHeaderBytes) {
    rtattr attribute;
    std::memcpy(&attribute, attributes.data(), sizeof attribute);
    if (attribute.rta_len < attributeHeaderBytes || attribute.rta_len > attributes.size()) break;
    const auto value = attributes.subspan(attributeHeaderBytes, attribute.rta_len - attributeHeaderBytes);
    if (attribute.rta_type == NDA_DST && value.size() == 4) {
      ip = IPv4::fromOctets(value[0], value[1], value[2], value[3]);
    } else if (attribute.rta_type == NDA_LLADDR) {
      mac = MACAddress::fromBytes(value);
    }
    attributes = attributes.subspan(std::min(align4(attribute.rta_len), attributes.size()));
  }
  if (!ip || !mac) return std::nullopt;
  return ARPEntry{*ip, *mac, static_cast<std::uint16_t>(header.ndm_ifindex),
                  (header.ndm_state & NUD_PERMANENT) != 0};
}

}  // namespace

namespace ARPTable {

std::vector<ARPEntry> entries(std::span<const std::uint8_t> dump) {
  std::vector<ARPEntry> result;
  forEachNetlinkMessage(dump, [&](const NetlinkMessage& message) {
    if (message.type == NLMSG_DONE || message.type == NLMSG_ERROR) return false;
    if (message.type == RTM_NEWNEIGH) {
      if (auto entry = parseNeighbour(message.payload)) result.push_back(*entry);
    }
    return true;
  });
  return result;
}

}  // namespace ARPTable

}  // namespace hearthwall
