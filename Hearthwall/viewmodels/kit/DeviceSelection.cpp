/*
 * Stores the shared choice before signalling, so slots already read the new device.
 */
#include "Hearthwall/viewmodels/kit/DeviceSelection.h"

namespace hearthwall {

void DeviceSelection::setSelectedDeviceID(std::optional<UUID> id) {
  if (id == selectedDeviceID_) return;
  selectedDeviceID_ = id;
  emit selectedDeviceChanged();
}

}  // namespace hearthwall
