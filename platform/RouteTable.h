#pragma once
// The IPv4 default route: which interface carries this computer's traffic to the internet and
// through which router. The kernel's main routing table is read over rtnetlink; picking the route
// from the dump is a pure function so it can be tested on built bytes. Stateless; any thread may
// call it, each call opens its own socket.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hearthwall {

// The default route found in a dump, before its interface index is named.
struct DefaultRouteEntry {
  int interfaceIndex = 0;
  // The router's address as it sits in a sockaddr_in (network order); nothing for a route that
  // leaves through the interface directly (a point-to-point link or a tunnel).
  std::optional<std::uint32_t> gateway;
  // The route's metric; the lowest wins.
  std::uint32_t priority = 0;

  friend bool operator==(const DefaultRouteEntry&, const DefaultRouteEntry&) = default;
};

struct DefaultRoute {
  // The interface's name, e.g. "eth0".
  std::string interfaceName;
  std::optional<std::uint32_t> gateway;  // network order, as above
};

// The default route of the main table in a route dump (RTM_NEWROUTE messages): an IPv4 unicast
// route with a zero-length destination that names an outgoing interface (directly or through its
// first next hop) and is neither dead nor on a link that is down. Several: the lowest metric, the
// first of equals. Never reads outside `dump`.
std::optional<DefaultRouteEntry> findDefaultRoute(std::span<const std::uint8_t> dump);

// The kernel's default IPv4 route, or nothing when there is none (or its interface has gone).
// Throws SystemCallError as dumpRoutingMessages does.
std::optional<DefaultRoute> defaultIPv4Route();

}  // namespace hearthwall
