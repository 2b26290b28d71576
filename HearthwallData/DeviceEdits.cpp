// A parent's decisions about single devices (name, kind, person, block, pause), person-wide
// pauses, and the questions the router sync asks: which pauses ran out, when the next one ends,
// and which MAC addresses the router must block now.
#include "HearthwallData/DeviceRepository.h"
#include "platform/UnicodeText.h"

namespace hearthwall {

void DeviceRepository::rename(Device& device, std::string_view name) {
  const auto trimmed = UnicodeText::trimmingWhitespaceAndNewlines(name);
  device.customName = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  context_->save();
}

void DeviceRepository::setType(Device& device, DeviceType type) {
  device.setType(type);
  device.typeIsUserSet = true;
  context_->save();
}

void DeviceRepository::assign(Device& device, Profile* profile) {
  context_->setProfile(device, profile);
  context_->save();
}

void DeviceRepository::setBlocked(Device& device, bool blocked) {
  if (blocked) ensureNotThisComputer(device);
  device.isBlocked = blocked;
  // A block replaces a pause; unblocking does not bring it back.
  if (blocked) device.pausedUntil = std::nullopt;
  context_->save();
}

void DeviceRepository::pause(Device& device, std::optional<Moment> until) {
  if (until) ensureNotThisComputer(device);
  if (device.isBlocked) return;
  device.pausedUntil = until;
  context_->save();
}

void DeviceRepository::pauseAll(Profile& profile, std::optional<Moment> until) {
  for (auto* device : profile.devices()) {
    if (device->isThisComputer || device->isBlocked) continue;
    device->pausedUntil = until;
  }
  context_->save();
}

int DeviceRepository::clearExpiredPauses(Moment moment) {
  int cleared = 0;
  for (const auto& device : context_->fetch<Device>()) {
    if (device->pausedUntil && *device->pausedUntil <= moment) {
      device->pausedUntil = std::nullopt;
      ++cleared;
    }
  }
  if (cleared > 0) context_->save();
  return cleared;
}

std::optional<Moment> DeviceRepository::nextPauseExpiry(Moment after) const {
  std::optional<Moment> earliest;
  for (const auto& device : context_->fetch<Device>()) {
    const auto& end = device->pausedUntil;
    if (end && *end > after && (!earliest || *end < *earliest)) earliest = end;
  }
  return earliest;
}

std::map<MACAddress, std::optional<Moment>> DeviceRepository::activeBlocks(Moment now, const Calendar& calendar) const {
  std::map<MACAddress, std::optional<Moment>> targets;
  for (const auto& device : context_->fetch<Device>()) {
    if (device->isThisComputer) continue;
    std::optional<Moment> end;
    if (device->isBlocked) {
      end = std::nullopt;
    } else if (device->isPaused(now)) {
      end = device->pausedUntil;
    } else {
      // An ended pause is no pause: the schedule decides.
      const auto state = device->scheduleState(now, calendar);
      if (state.isOpen()) continue;
      end = state.blocked->until;
    }
    for (const auto& mac : device->macs()) targets[mac] = end;
  }
  return targets;
}

void DeviceRepository::ensureNotThisComputer(const Device& device) {
  if (device.isThisComputer) throw RepositoryError::cannotBlockThisComputer();
}

}  // namespace hearthwall
