#pragma once
// The active IPv4 network as one snapshot: the interface that carries the default route, this
// machine's address and mask on it, the router's address and this computer's hardware address. A
// scan takes one first and derives its targets, gateway and own record from it; the setup and
// status views show one. Read fresh on every call; nothing is cached, any thread may call it.
#include <optional>
#include <string>
#include <vector>

#include "core/IPv4.h"
#include "core/MACAddress.h"
#include "platform/InterfaceAddresses.h"
#include "platform/RouteTable.h"

namespace hearthwall {

struct NetworkInfo {
  // The kernel's name of the interface carrying the default route, e.g. "eth0".
  std::string interface;
  IPv4 localIP;
  // Never 0.0.0.0 in a snapshot that was read.
  IPv4 netmask;
  // The default route's router; nothing when the route names none (a point-to-point link).
  std::optional<IPv4> gatewayIP;
  // Nothing when the interface has no six-byte hardware address (a tunnel).
  std::optional<MACAddress> localMAC;

  // The network of localIP under netmask.
  IPv4Subnet subnet() const { return IPv4Subnet(localIP, netmask); }

  // A fresh snapshot. Throws DiscoveryError: noActiveNetwork (no default route), system (the route
  // table or the interface list could not be read) or notOnLocalNetwork (the interface has no
  // IPv4 address or no non-zero mask).
  static NetworkInfo current();

  // The snapshot that a default route and an interface list give, without reading either: the
  // route's interface's entries in list order, a later entry of one family overriding an earlier
  // one, except that an address without a mask keeps the mask found before. Throws as current().
  static NetworkInfo fromSystem(const std::optional<DefaultRoute>& route,
                                const std::vector<InterfaceAddress>& addresses);

  friend bool operator==(const NetworkInfo&, const NetworkInfo&) = default;
};

}  // namespace hearthwall
