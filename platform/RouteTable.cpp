/*
 * Finds the computer's IPv4 default route by reading the kernel's routing table. A request for a
 * route dump goes out, its messages are walked one by one, each is parsed into a candidate or
 * rejected, and the candidate with the lowest metric is kept. Only then is the winner's interface
 * index turned into a name. Lengths found in route attributes are checked against the bytes left
 * before they are used.
 */
#include "platform/RouteTable.h"

#include <cstring>

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include "platform/NeighbourTable.h"

namespace hearthwall {
namespace {

// Rounds up to a multiple of four, the padding between attributes: 5 becomes 8, and 8 stays 8.
constexpr std::size_t align4(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// Copies the bytes out rather than casting the pointer, since the span need not be aligned for T.
// Input longer than T is accepted and its tail ignored; shorter input gives nothing.
template <class T>
std::optional<T> readValue(std::span<const std::uint8_t> bytes) {
  T value;
  if (bytes.size() < sizeof value) return std::nullopt;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// Visits the route attributes of `bytes` until one does not fit.
template <class Visit>
void forEachAttribute(std::span<const std::uint8_t> bytes, Visit visit) {
  std::size_t offset = 0;
  while (bytes.size() - offset >= sizeof(rtattr)) {
    rtattr attribute;
    std::memcpy(&attribute, bytes.data() + offset, sizeof attribute);
    // A length below the header's own size would wrap the subtraction below, and a length of 0
    // would never advance the offset.
    if (attribute.rta_len < sizeof attribute || attribute.rta_len > bytes.size() - offset) return;
    visit(attribute.rta_type, bytes.subspan(offset + sizeof attribute, attribute.rta_len - sizeof attribute));
    // The last attribute may come without its padding. With 5 bytes left and a length of 5, the
    // step is 5 and not 8, so the offset never passes the end and the loop's subtraction cannot
    // wrap.
    offset += std::min(align4(attribute.rta_len), bytes.size() - offset);
  }
}

std::optional<DefaultRouteEntry> parseDefaultRoute(std::span<const std::uint8_t> payload) {
  const auto header = readValue<rtmsg>(payload);
  if (!header || header->rtm_family != AF_INET || header->rtm_dst_len != 0 || header->rtm_type != RTN_UNICAST) {
    return std::nullopt;
  }
  if (header->rtm_flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) return std::nullopt;

  // The header's table field has only 8 bits; RTA_TABLE, when present, carries the full number and
  // replaces it.
  std::uint32_t table = header->rtm_table;
  std::optional<int> interfaceIndex;
  std::optional<std::uint32_t> gateway;
  // A route without RTA_PRIORITY keeps metric 0, which no other route can undercut.
  std::uint32_t priority = 0;
  const auto attributes = payload.subspan(std::min(payload.size(), NLMSG_ALIGN(sizeof(rtmsg))));
  forEachAttribute(attributes, [&](std::uint16_t type, std::span<const std::uint8_t> value) {
    switch (type) {
      case RTA_TABLE:
        if (auto word = readValue<std::uint32_t>(value)) table = *word;
        break;
      case RTA_OIF:
        if (auto index = readValue<std::int32_t>(value)) interfaceIndex = *index;
        break;
      case RTA_GATEWAY:
        if (auto word = readValue<std::uint32_t>(value)) gateway = *word;
        break;
      case RTA_PRIORITY:
        if (auto word = readValue<std::uint32_t>(value)) priority = *word;
        break;
      case RTA_MULTIPATH:
        // A route over several next hops: the first one stands for it.
        if (auto hop = readValue<rtnexthop>(value);
            hop && !interfaceIndex && hop->rtnh_len >= sizeof(rtnexthop) && hop->rtnh_len <= value.size()) {
          interfaceIndex = hop->rtnh_ifindex;
          forEachAttribute(value.subspan(sizeof(rtnexthop), hop->rtnh_len - sizeof(rtnexthop)),
                           [&](std::uint16_t hopType, std::span<const std::uint8_t> hopValue) {
                             // A gateway already read from the route itself is kept; the hop's is
                             // used only when there is none so far.
                             if (hopType == RTA_GATEWAY && !gateway) gateway = readValue<std::uint32_t>(hopValue);
                           });
        }
        break;
      default: break;
    }
  });
  // Checked after the walk, because the attributes can change the table and supply the interface
  // in whatever order they come.
  if (table != RT_TABLE_MAIN || !interfaceIndex || *interfaceIndex <= 0) return std::nullopt;
  return DefaultRouteEntry{*interfaceIndex, gateway, priority};
}

}  // namespace

std::optional<DefaultRouteEntry> findDefaultRoute(std::span<const std::uint8_t> dump) {
  std::optional<DefaultRouteEntry> best;
  forEachNetlinkMessage(dump, [&](const NetlinkMessage& message) {
    // Other message types are passed over; only NLMSG_DONE returns false.
    if (message.type != RTM_NEWROUTE) return message.type != NLMSG_DONE;
    if (auto route = parseDefaultRoute(message.payload); route && (!best || route->priority < best->priority)) {
      best = route;
    }
    return true;
  });
  return best;
}

std::optional<DefaultRoute> defaultIPv4Route() {
  rtmsg body{};
  body.rtm_family = AF_INET;
  const auto dump = dumpRoutingMessages(RTM_GETROUTE, {reinterpret_cast<const std::uint8_t*>(&body), sizeof body});
  const auto entry = findDefaultRoute(dump);
  if (!entry) return std::nullopt;
  char name[IF_NAMESIZE] = {};
  if (::if_indextoname(static_cast<unsigned>(entry->interfaceIndex), name) == nullptr) return std::nullopt;
  return DefaultRoute{name, entry->gateway};
}

}  // namespace hearthwall
