#include "HearthwallDiscovery/NetworkInfo.h"

#include "HearthwallDiscovery/DiscoveryError.h"
#include "base/SystemCallError.h"
#include "core/LinkAddress.h"

namespace hearthwall {

NetworkInfo NetworkInfo::fromSystem(const std::optional<DefaultRoute>& route,
                                    const std::vector<InterfaceAddress>& addresses) {
  if (!route || route->interfaceName.empty()) throw DiscoveryError::noActiveNetwork();

  NetworkInfo info;
  info.interface = route->interfaceName;
  if (route->gateway) info.gatewayIP = IPv4::fromNetworkOrder(*route->gateway);

  std::optional<IPv4> localIP;
  std::optional<IPv4> netmask;
  for (const auto& entry : addresses) {
    if (entry.name != info.interface) continue;
    switch (entry.family) {
      case InterfaceAddress::Family::ipv4:
        localIP = IPv4::fromNetworkOrder(entry.ipv4);
        if (entry.netmask) netmask = IPv4::fromNetworkOrder(*entry.netmask);
        break;
      case InterfaceAddress::Family::link: info.localMAC = LinkAddress::mac(entry.linkAddress); break;
      case InterfaceAddress::Family::other: break;
    }
  }
  if (!localIP || !netmask || netmask->value == 0) throw DiscoveryError::notOnLocalNetwork(info.interface);
  info.localIP = *localIP;
  info.netmask = *netmask;
  return info;
}

NetworkInfo NetworkInfo::current() {
  std::optional<DefaultRoute> route;
  std::vector<InterfaceAddress> addresses;
  try {
    route = defaultIPv4Route();
    // No default route: nothing else needs reading.
    if (route) addresses = listInterfaceAddresses();
  } catch (const SystemCallError& error) {
    throw DiscoveryError::system(error.call(), error.code());
  }
  return fromSystem(route, addresses);
}

}  // namespace hearthwall
