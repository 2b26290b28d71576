#pragma once
// Devices put straight into the store for the view models' tests: a name, its MAC texts and when
// it was first seen; saved, as a scan's merge would.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HearthwallData/ModelContext.h"
#include "core/MACAddress.h"

namespace hearthwall::testsupport {

inline std::shared_ptr<Device> storeDevice(ModelContext& context, std::string name,
                                           const std::vector<std::string>& macs, Moment firstSeen,
                                           bool isThisComputer = false) {
  std::vector<MACAddress> parsed;
  for (const auto& mac : macs) parsed.push_back(*MACAddress::parse(mac));
  auto device = std::make_shared<Device>(UUID::random(), parsed, std::nullopt, std::nullopt, std::move(name),
                                         std::nullopt, DeviceType::phone, firstSeen, firstSeen, true, false,
                                         std::nullopt);
  device->isThisComputer = isThisComputer;
  context.insert(device);
  context.save();
  return device;
}

}  // namespace hearthwall::testsupport
