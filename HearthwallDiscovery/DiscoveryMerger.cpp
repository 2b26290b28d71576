#include "HearthwallDiscovery/DiscoveryMerger.h"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "HearthwallDiscovery/DeviceClassifier.h"
#include "HearthwallDiscovery/TextHelpers.h"

namespace hearthwall::DiscoveryMerger {
namespace {

constexpr std::array<std::string_view, 10> rankedServices{
    "_airplay._tcp",    "_companion-link._tcp", "_raop._tcp",
    "_googlecast._tcp", "_device-info._tcp",    "_ipp._tcp",
    "_hap._tcp",        "_sonos._tcp",          "_spotify-connect._tcp",
    "_amzn-wplay._tcp"};
constexpr std::int64_t unrankedService = 10;
constexpr std::int64_t noRank = std::numeric_limits<std::int64_t>::max();

// What the sources have said about one MAC address so far.
struct Builder {
  std::optional<IPv4> ipv4;  // the first address learned
  std::optional<std::string> hostname;
  std::optional<std::string> mdnsName;
  std::int64_t nameRank = noRank;
  std::optional<std::string> model;
  std::int64_t modelRank = noRank;
  std::optional<std::string> connection;
  bool isOnline = false;
  bool isThisComputer = false;
  std::set<DiscoverySource> sources;
  std::set<std::string> serviceTypes;
};

std::optional<IPv4> parsedAddress(const std::optional<std::string>& text) {
  return text ? IPv4::parse(*text) : std::nullopt;
}

void takeMDNS(Builder& device, const MDNSObservation& observation) {
  device.sources.insert(DiscoverySource::mdns);
  device.isOnline = true;
  device.serviceTypes.insert(observation.serviceType);
  const std::int64_t rank = serviceRank(observation.serviceType);
  if (auto model = observation.model(); model && rank < device.modelRank) {
    device.model = std::move(model);
    device.modelRank = rank;
  }
  if (rank < device.nameRank) {
    device.mdnsName = observation.name;
    device.nameRank = rank;
  } else if (rank == device.nameRank &&
             (!device.mdnsName || text::characterCount(observation.name) < text::characterCount(*device.mdnsName))) {
    device.mdnsName = observation.name;
  }
}

}  // namespace

std::int64_t serviceRank(std::string_view serviceType) {
  const auto found = std::find(rankedServices.begin(), rankedServices.end(), serviceType);
  return found == rankedServices.end() ? unrankedService : found - rankedServices.begin();
}

std::vector<DiscoveredDevice> merge(const DiscoveryInputs& inputs, const OUIDatabase* oui) {
  if (oui == nullptr)
    return merge(inputs, VendorLookup([](const MACAddress&) { return std::optional<std::string>(); }));
  return merge(inputs, VendorLookup([oui](const MACAddress& mac) { return oui->vendor(mac); }));
}

std::vector<DiscoveredDevice> merge(const DiscoveryInputs& inputs, const VendorLookup& vendorLookup) {
  const NetworkInfo& network = inputs.network;
  const IPv4Subnet local = network.subnet();
  std::unordered_map<IPv4, MACAddress> macByAddress;
  std::unordered_map<MACAddress, Builder> devices;

  for (const auto& entry : inputs.arp) {
    if (local.contains(entry.ip)) macByAddress.insert_or_assign(entry.ip, entry.mac);
  }
  for (const auto& client : inputs.routerClients) {
    if (!client.isOnline) continue;
    if (const auto address = parsedAddress(client.ipv4)) macByAddress.try_emplace(*address, client.mac);
  }
  std::optional<MACAddress> gatewayMAC;
  if (network.gatewayIP) {
    if (const auto found = macByAddress.find(*network.gatewayIP); found != macByAddress.end()) {
      gatewayMAC = found->second;
    }
  }

  for (const auto& client : inputs.routerClients) {
    // A client the router lists as offline says nothing about this scan.
    if (!client.isOnline) continue;
    Builder& device = devices[client.mac];
    device.sources.insert(DiscoverySource::router);
    device.isOnline = true;
    if (!device.ipv4) device.ipv4 = parsedAddress(client.ipv4);
    if (!device.hostname) device.hostname = client.name;
    device.connection = client.connection;
  }
  for (const auto& entry : inputs.arp) {
    if (!local.contains(entry.ip)) continue;
    // A neighbour entry may be stale; only an answer marks a device online.
    Builder& device = devices[entry.mac];
    device.sources.insert(DiscoverySource::arp);
    if (!device.ipv4) device.ipv4 = entry.ip;
  }
  for (const IPv4 address : inputs.pingReplies) {
    const auto found = macByAddress.find(address);
    if (found == macByAddress.end()) continue;
    Builder& device = devices[found->second];
    device.sources.insert(DiscoverySource::ping);
    device.isOnline = true;
    if (!device.ipv4) device.ipv4 = address;
  }
  for (const auto& observation : inputs.mdns) {
    std::optional<MACAddress> mac;
    if (observation.isLocal || observation.ipv4 == network.localIP) {
      mac = network.localMAC;
    } else if (observation.ipv4) {
      if (const auto found = macByAddress.find(*observation.ipv4); found != macByAddress.end()) mac = found->second;
    }
    if (!mac) continue;
    takeMDNS(devices[*mac], observation);
  }
  if (network.localMAC) {
    Builder& device = devices[*network.localMAC];
    device.sources.insert(DiscoverySource::thisComputer);
    device.isOnline = true;
    device.isThisComputer = true;
    device.ipv4 = network.localIP;
  }

  std::vector<DiscoveredDevice> result;
  result.reserve(devices.size());
  for (auto& [mac, device] : devices) {
    if (mac == gatewayMAC) continue;
    const auto vendor = vendorLookup(mac);
    DeviceType type = DeviceType::computer;
    if (!device.isThisComputer) {
      std::vector<std::string> names;
      if (device.mdnsName) names.push_back(*device.mdnsName);
      if (device.hostname) names.push_back(*device.hostname);
      type = DeviceClassifier::classify(device.model, device.serviceTypes, names, vendor);
    }
    result.push_back(DiscoveredDevice{mac, device.ipv4 ? std::optional(device.ipv4->description()) : std::nullopt,
                                      std::move(device.hostname), std::move(device.mdnsName), std::move(device.model),
                                      vendor, type, std::move(device.connection), device.isOnline,
                                      std::move(device.sources), device.isThisComputer});
  }

  // Devices without an address sort as 255.255.255.255, after every ordinary one. The hash
  // table's order would make equal keys jitter between scans, so the MAC text breaks ties.
  struct Keyed {
    std::uint32_t address;
    std::string mac;
    DiscoveredDevice device;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(result.size());
  for (auto& device : result) {
    const auto address = parsedAddress(device.ipv4);
    keyed.push_back({address ? address->value : 0xFFFFFFFFu, device.mac.description(), std::move(device)});
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) { return std::tie(a.address, a.mac) < std::tie(b.address, b.mac); });
  result.clear();
  for (auto& entry : keyed) result.push_back(std::move(entry.device));
  return result;
}

}  // namespace hearthwall::DiscoveryMerger
