#include "HearthwallData/Device.h"

#include <charconv>
#include <limits>

#include "HearthwallData/Profile.h"
#include "HearthwallData/Rule.h"
#include "HearthwallData/Schedule.h"

namespace hearthwall {
namespace {

constexpr std::int64_t lastSortKey = std::numeric_limits<std::int64_t>::max();

// A signed decimal integer: an optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> signedInteger(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

Device::Device(UUID id, const std::vector<MACAddress>& macAddresses, std::optional<std::string> currentIP,
               std::optional<std::string> hostname, std::optional<std::string> customName,
               std::optional<std::string> vendor, DeviceType type, Moment firstSeen, Moment lastSeen, bool isOnline,
               bool isBlocked, std::optional<Moment> pausedUntil)
    : Record(id),
      currentIP(std::move(currentIP)),
      hostname(std::move(hostname)),
      customName(std::move(customName)),
      vendor(std::move(vendor)),
      typeRaw(toStored(type)),
      firstSeen(firstSeen),
      lastSeen(lastSeen),
      isOnline(isOnline),
      isBlocked(isBlocked),
      pausedUntil(pausedUntil) {
  for (const auto& mac : macAddresses) this->macAddresses.push_back(mac.description());
}

DeviceType Device::type() const { return fromStored<DeviceType>(typeRaw).value_or(DeviceType::unknown); }

void Device::setType(DeviceType type) { typeRaw = toStored(type); }

std::set<DiscoverySource> Device::sources() const {
  std::set<DiscoverySource> sources;
  for (const auto& text : sourcesRaw) {
    if (const auto source = fromStored<DiscoverySource>(text)) sources.insert(*source);
  }
  return sources;
}

void Device::setSources(const std::set<DiscoverySource>& sources) {
  sourcesRaw.clear();
  // A std::set iterates in DiscoverySource order.
  for (const auto source : sources) sourcesRaw.emplace_back(toStored(source));
}

std::vector<MACAddress> Device::macs() const {
  std::vector<MACAddress> parsed;
  for (const auto& text : macAddresses) {
    if (const auto mac = MACAddress::parse(text)) parsed.push_back(*mac);
  }
  return parsed;
}

std::string Device::displayName() const {
  if (customName && !customName->empty()) return *customName;
  if (mdnsName) return *mdnsName;
  if (hostname) return *hostname;
  if (vendor) return *vendor + " device";
  if (!macAddresses.empty()) return macAddresses.front();
  return "Unknown device";
}

bool Device::usesPrivateAddress() const {
  const auto parsed = macs();
  return !parsed.empty() && parsed.front().isLocallyAdministered();
}

std::int64_t Device::ipSortKey() const {
  if (!currentIP) return lastSortKey;
  std::vector<std::int64_t> numbers;
  std::string_view rest = *currentIP;
  while (true) {
    const auto dot = rest.find('.');
    const auto piece = rest.substr(0, dot);
    if (!piece.empty()) {
      if (const auto number = signedInteger(piece)) numbers.push_back(*number);
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (numbers.size() != 4) return lastSortKey;
  // Two's-complement arithmetic without range checks: bits shifted out at the top are lost.
  const auto bits = [&](std::size_t i, int shift) { return static_cast<std::uint64_t>(numbers[i]) << shift; };
  return static_cast<std::int64_t>(bits(0, 24) | bits(1, 16) | bits(2, 8) | bits(3, 0));
}

std::vector<ScheduleWindow> enabledScheduleWindows(const std::vector<Rule*>& rules) {
  std::vector<ScheduleWindow> windows;
  for (const Rule* rule : rules) {
    if (!rule->enabled) continue;
    if (auto window = rule->scheduleWindow()) windows.push_back(std::move(*window));
  }
  return windows;
}

std::vector<ScheduleWindow> Device::effectiveSchedules() const {
  auto own = enabledScheduleWindows(rules_);
  if (!own.empty() || !profile_) return own;
  return enabledScheduleWindows(profile_->rules());
}

ScheduleState Device::scheduleState(Moment moment, const Calendar& calendar) const {
  return ScheduleState::evaluate(effectiveSchedules(), moment, calendar);
}

}  // namespace hearthwall
