#pragma once
// The records that cross between the app's network discovery, router control and device views:
// where a sighting came from, the merged device, the router's own facts and its client list, and
// the interface through which discovery asks any kind of router for them. Plain values.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/Enumerations.h"
#include "core/MACAddress.h"

namespace hearthwall {

// Ordered by declaration: router is the smallest, thisComputer the largest; views list sources so.
enum class DiscoverySource { router, arp, ping, mdns, thisComputer };

std::string_view toStored(DiscoverySource source);
template <>
std::optional<DiscoverySource> fromStored<DiscoverySource>(std::string_view text);
template <>
std::span<const DiscoverySource> allCases<DiscoverySource>();
std::string_view displayName(DiscoverySource source);
void to_json(nlohmann::json& json, DiscoverySource source);
void from_json(const nlohmann::json& json, DiscoverySource& source);

// One device as the merged scan reports it.
struct DiscoveredDevice {
  MACAddress mac;
  std::optional<std::string> ipv4;  // dotted quad
  std::optional<std::string> hostname;
  std::optional<std::string> mdnsName;  // the name it advertises services under
  std::optional<std::string> model;
  std::optional<std::string> vendor;  // looked up from the OUI prefix
  DeviceType suggestedType = DeviceType::unknown;
  std::optional<std::string> connection;  // as the router reports it
  bool isOnline = false;
  std::set<DiscoverySource> sources;  // every source that reported it
  bool isThisComputer = false;        // the machine running the app

  friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

// The router's own facts.
struct GatewayInfo {
  std::string ipv4;
  std::optional<MACAddress> mac;
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::optional<std::string> firmwareVersion;

  friend bool operator==(const GatewayInfo&, const GatewayInfo&) = default;
};

// One client in a router's own list (which may include offline clients).
struct RouterClient {
  MACAddress mac;
  std::optional<std::string> ipv4;
  std::optional<std::string> name;  // the name the router knows it by
  bool isOnline = false;
  std::optional<std::string> connection;

  friend bool operator==(const RouterClient&, const RouterClient&) = default;
};

// A router that can report its facts and clients. Both calls talk to the router over the network
// and block until it answers: call them from a worker thread, never the UI thread. Failures throw
// the adopter's own error.
class RouterClientListing {
 public:
  virtual ~RouterClientListing() = default;
  virtual GatewayInfo gatewayInfo() = 0;
  virtual std::vector<RouterClient> clients() = 0;
};

}  // namespace hearthwall
