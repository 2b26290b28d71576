#include "platform/InterfaceAddresses.h"

#include <cerrno>
#include <memory>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/SystemCallError.h"

namespace hearthwall {

std::vector<InterfaceAddress> listInterfaceAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw SystemCallError("getifaddrs", errno);
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);

  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    InterfaceAddress address;
    address.name = entry->ifa_name;
    switch (entry->ifa_addr->sa_family) {
      case AF_INET: {
        address.family = InterfaceAddress::Family::ipv4;
        address.ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        if (entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET) {
          address.netmask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
        }
        break;
      }
      case AF_PACKET: {
        address.family = InterfaceAddress::Family::link;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->ifa_addr);
        address.linkAddress.assign(bytes, bytes + sizeof(sockaddr_ll));
        break;
      }
      default: break;
    }
    addresses.push_back(std::move(address));
  }
  return addresses;
}

}  // namespace hearthwall
