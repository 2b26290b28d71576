#pragma once
// Reading an OpenWrt router's facts ("system" "board") and its DHCP clients ("luci-rpc"
// "getDHCPLeases") out of the replies. The replies are outside input of any shape: a missing or
// mistyped member gives a default, never a failure, and every text kept is cut to
// ubus::maxTextBytes. Pure functions, any thread.
#include <string>
#include <vector>

#include "core/DiscoveryRecords.h"
#include "router/JSONValue.h"

namespace hearthwall::openwrt {

// The model (or "OpenWrt router"), the firmware version ("<distribution> <version>", either alone,
// or nothing) and `host` as the address, exactly as stored.
GatewayInfo gatewayInfo(const JSONValue& board, const std::string& host);

// One online client per lease whose "macaddr" is a MAC address, in the router's order; duplicates
// are kept. A "hostname" of "*" means no name.
std::vector<RouterClient> leaseClients(const JSONValue& leases);

}  // namespace hearthwall::openwrt
