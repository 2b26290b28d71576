// Merging a network scan into the store: the device records (DeviceRepository::apply with
// Device::update) and the router record (DeviceRepository::upsertRouter).
#include <unordered_map>
#include <unordered_set>

#include "HearthwallData/DeviceRepository.h"

namespace hearthwall {

void Device::update(const DiscoveredDevice& discovered, Moment now) {
  if (discovered.isOnline) {
    isOnline = true;
    lastSeen = now;
    if (discovered.ipv4) currentIP = discovered.ipv4;
  } else if (discovered.ipv4 && !currentIP) {
    // A known address is not replaced by an offline sighting.
    currentIP = discovered.ipv4;
  }
  if (discovered.hostname) hostname = discovered.hostname;
  if (discovered.mdnsName) mdnsName = discovered.mdnsName;
  if (discovered.model) model = discovered.model;
  if (discovered.vendor) vendor = discovered.vendor;
  if (discovered.connection) connection = discovered.connection;
  if (!typeIsUserSet && discovered.suggestedType != DeviceType::unknown) setType(discovered.suggestedType);
  auto merged = sources();
  merged.insert(discovered.sources.begin(), discovered.sources.end());
  setSources(merged);
  isThisComputer = isThisComputer || discovered.isThisComputer;
}

DeviceRepository::ApplyResult DeviceRepository::apply(const std::vector<DiscoveredDevice>& devices, Moment now) {
  const auto stored = context_->fetch<Device>();
  // Every MAC text of every record; of two records with one text, the later one wins.
  std::unordered_map<std::string, Device*> byMAC;
  for (const auto& device : stored) {
    for (const auto& text : device->macAddresses) byMAC[text] = device.get();
  }

  ApplyResult result;
  std::unordered_set<const Device*> seenOnline;
  for (const auto& discovered : devices) {
    const auto key = discovered.mac.description();
    if (const auto found = byMAC.find(key); found != byMAC.end()) {
      found->second->update(discovered, now);
      if (discovered.isOnline) seenOnline.insert(found->second);
      ++result.updated;
    } else if (discovered.isOnline) {
      auto device = std::make_shared<Device>(UUID::random(), std::vector<MACAddress>{discovered.mac}, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, DeviceType::unknown, now, now,
                                             false, false, std::nullopt);
      device->update(discovered, now);
      context_->insert(device);
      // A later sighting of the same MAC in this scan updates this record.
      byMAC[key] = device.get();
      seenOnline.insert(device.get());
      ++result.inserted;
    }
  }
  for (const auto& device : stored) {
    if (device->isOnline && !seenOnline.contains(device.get())) {
      device->isOnline = false;
      ++result.wentOffline;
    }
  }
  context_->save();
  return result;
}

std::shared_ptr<Router> DeviceRepository::upsertRouter(const GatewayInfo& gateway, Moment now) {
  const auto routers = context_->fetch<Router>();
  std::shared_ptr<Router> router;
  for (const auto& candidate : routers) {
    if (candidate->gatewayIP == gateway.ipv4) {
      router = candidate;
      break;
    }
  }
  // A new gateway address re-points the stored router rather than adding a second one.
  if (!router && !routers.empty()) router = routers.front();
  if (!router) {
    router = std::make_shared<Router>(UUID::random(), RouterBrand::unknown, "", gateway.ipv4,
                                      RouterAdapterType::dnsOnly, std::nullopt, std::nullopt);
    context_->insert(router);
  }
  router->gatewayIP = gateway.ipv4;
  router->lastReachable = now;
  if (gateway.mac) router->macAddress = gateway.mac->description();
  if (gateway.manufacturer) router->manufacturer = gateway.manufacturer;
  if (gateway.firmwareVersion) router->firmwareVersion = gateway.firmwareVersion;
  if (gateway.model) {
    router->model = *gateway.model;
    if (gateway.model->starts_with("BGW")) router->setBrand(RouterBrand::att);
  }
  context_->save();
  return router;
}

}  // namespace hearthwall
