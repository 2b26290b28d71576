#pragma once
// Turns what one scan collected (the router's client list, the ARP table, the ping replies, the
// service announcements and this computer's own facts) into one device per MAC address, with the
// best name, model, vendor, connection and online state the sources give together, sorted by
// address. Pure: no state, no input or output, no failure; any thread may call it.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "HearthwallDiscovery/MDNSObservation.h"
#include "HearthwallDiscovery/NetworkInfo.h"
#include "HearthwallDiscovery/OUIDatabase.h"
#include "core/ARPTable.h"
#include "core/DiscoveryRecords.h"

namespace hearthwall {

struct DiscoveryInputs {
  NetworkInfo network;
  // Empty when there is no router listing or it failed.
  std::vector<RouterClient> routerClients;
  // The kernel's table, every interface.
  std::vector<ARPEntry> arp;
  // The addresses that answered the ping sweep.
  std::set<IPv4> pingReplies;
  std::vector<MDNSObservation> mdns;
};

namespace DiscoveryMerger {

using VendorLookup = std::function<std::optional<std::string>(const MACAddress&)>;

// The merged devices, ascending by numeric address (devices without one last), devices with
// equal addresses by MAC text so that every scan of the same network lists them alike. The
// gateway's own MAC is left out: the scan reports the router separately. `oui` absent: no
// vendors.
std::vector<DiscoveredDevice> merge(const DiscoveryInputs& inputs, const OUIDatabase* oui);
// The same with the vendor lookup given as a function, called once per listed device.
std::vector<DiscoveredDevice> merge(const DiscoveryInputs& inputs, const VendorLookup& vendorLookup);

// How much a service type's announcement counts for naming a device; lower is better. The listed
// types rank 0 to 9, any other type 10.
std::int64_t serviceRank(std::string_view serviceType);

}  // namespace DiscoveryMerger

}  // namespace hearthwall
