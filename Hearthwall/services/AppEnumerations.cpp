#include "Hearthwall/services/AppEnumerations.h"

#include <array>

#include "platform/Calendar.h"

namespace hearthwall {

namespace PausePresets {

namespace {

constexpr std::array presets{PausePreset::minutes15, PausePreset::minutes30, PausePreset::hour1, PausePreset::hours2,
                             PausePreset::untilTomorrowMorning};

// When the calendar cannot place the next morning, the pause still ends.
constexpr double fallbackSeconds = 12 * 3600;

Moment nextMorning(Moment start, const Calendar& calendar) {
  const std::int64_t today = calendar.localTime(start).day;
  // Today's 07:00 when it is still ahead, else tomorrow's; a day whose 07:00 resolves to a moment
  // not after the start (a repeated hour) moves the search on by a day.
  for (std::int64_t day = today; day <= today + 2; ++day) {
    const auto morning = calendar.momentOnDay(day, 7, 0);
    if (!morning) break;
    if (*morning > start) return *morning;
  }
  return start.adding(fallbackSeconds);
}

}  // namespace

std::span<const PausePreset> allCases() { return presets; }

Moment endDate(PausePreset preset, Moment start, const Calendar& calendar) {
  switch (preset) {
    case PausePreset::minutes15:
      return start.adding(900);
    case PausePreset::minutes30:
      return start.adding(1800);
    case PausePreset::hour1:
      return start.adding(3600);
    case PausePreset::hours2:
      return start.adding(7200);
    case PausePreset::untilTomorrowMorning:
      return nextMorning(start, calendar);
  }
  return start.adding(fallbackSeconds);
}

}  // namespace PausePresets

namespace SidebarItems {

namespace {

struct ItemEntry {
  SidebarItem item;
  std::string_view raw;
  SidebarSection section;
};

constexpr std::array<ItemEntry, 6> itemTable{{
    {SidebarItem::map, "map", SidebarSection::network},
    {SidebarItem::devices, "devices", SidebarSection::network},
    {SidebarItem::people, "people", SidebarSection::network},
    {SidebarItem::blocklists, "blocklists", SidebarSection::filtering},
    {SidebarItem::activity, "activity", SidebarSection::filtering},
    {SidebarItem::settings, "settings", SidebarSection::system},
}};
constexpr std::array items_{SidebarItem::map,        SidebarItem::devices,  SidebarItem::people,
                            SidebarItem::blocklists, SidebarItem::activity, SidebarItem::settings};
constexpr std::array sections{SidebarSection::network, SidebarSection::filtering, SidebarSection::system};
constexpr std::array<std::string_view, 3> sectionHeaders{"Network", "Filtering", "System"};

const ItemEntry& entry(SidebarItem item) { return itemTable[static_cast<std::size_t>(item)]; }

}  // namespace

std::span<const SidebarItem> allCases() { return items_; }
std::string_view rawValue(SidebarItem item) { return entry(item).raw; }
SidebarSection section(SidebarItem item) { return entry(item).section; }

std::optional<SidebarItem> fromRawValue(std::string_view text) {
  for (const auto& candidate : itemTable) {
    if (candidate.raw == text) return candidate.item;
  }
  return std::nullopt;
}

std::vector<SidebarItem> items(SidebarSection wanted) {
  std::vector<SidebarItem> found;
  for (const auto& candidate : itemTable) {
    if (candidate.section == wanted) found.push_back(candidate.item);
  }
  return found;
}

std::span<const SidebarSection> allSections() { return sections; }
std::string_view rawValue(SidebarSection section) { return sectionHeaders[static_cast<std::size_t>(section)]; }

std::optional<SidebarSection> sectionFromRawValue(std::string_view text) {
  for (const auto candidate : sections) {
    if (rawValue(candidate) == text) return candidate;
  }
  return std::nullopt;
}

}  // namespace SidebarItems

namespace DNSSetupGuides {

namespace {

constexpr std::array order{DNSSetupGuide::iOS,     DNSSetupGuide::android,    DNSSetupGuide::windows,
                           DNSSetupGuide::mac,     DNSSetupGuide::chromebook, DNSSetupGuide::console};
constexpr std::array<std::string_view, 6> raws{"iOS", "android", "windows", "mac", "chromebook", "console"};

// A step that names the server: the text before the address and the text after it.
std::string around(std::string_view before, std::string_view address, std::string_view after) {
  std::string step(before);
  step += address;
  step += after;
  return step;
}

}  // namespace

std::span<const DNSSetupGuide> allCases() { return order; }
std::string_view rawValue(DNSSetupGuide guide) { return raws[static_cast<std::size_t>(guide)]; }

std::optional<DNSSetupGuide> fromRawValue(std::string_view text) {
  for (const auto candidate : order) {
    if (rawValue(candidate) == text) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> steps(DNSSetupGuide guide, std::string_view address) {
  switch (guide) {
    case DNSSetupGuide::iOS:
      return {"Open Settings → Wi‑Fi and tap ⓘ next to your network.",
              "Tap Configure DNS → Manual.",
              around("Delete every server listed (tap ⊖), then tap Add Server and enter ", address, "."),
              "Tap Save. Repeat on each Wi‑Fi network the device uses at home."};
    case DNSSetupGuide::android:
      return {"Open Settings → Network & internet → Private DNS and choose Off (otherwise Android may skip Hearthwall).",
              "Go to Internet, tap the gear next to your Wi‑Fi, then the pencil (Edit) → Advanced options.",
              "Set IP settings to Static. Keep the suggested IP address and gateway.",
              around("Set DNS 1 and DNS 2 both to ", address, ", then Save.")};
    case DNSSetupGuide::windows:
      return {"Open Settings → Network & internet → Wi‑Fi (or Ethernet) → your network's Hardware properties.",
              "Next to DNS server assignment, click Edit and choose Manual.",
              around("Turn on IPv4. Set Preferred DNS to ", address, " and leave Alternate DNS empty."),
              "Turn IPv6 off in this dialog, then Save."};
    case DNSSetupGuide::mac:
      // A Mac in the household is set up in its own System Settings.
      return {"Open System Settings → Wi‑Fi (or Network → Ethernet) → Details next to your network.",
              around("Choose DNS, remove the existing servers with −, then add ", address, " with +."),
              "Click OK."};
    case DNSSetupGuide::chromebook:
      return {"Open Settings → Network → Wi‑Fi and select your network.",
              "Expand Network, set Name servers to Custom name servers.",
              around("Enter ", address, " in the first box and clear the others.")};
    case DNSSetupGuide::console:
      return {"PlayStation: Settings → Network → Settings → Set Up Internet Connection → your network → Advanced "
              "Settings → DNS Settings: Manual.",
              "Xbox: Settings → General → Network settings → Advanced settings → DNS settings → Manual.",
              "Nintendo Switch: System Settings → Internet → Internet Settings → your network → Change Settings → DNS "
              "Settings: Manual.",
              around("Enter ", address, " as both the primary and the secondary DNS.")};
  }
  return {};
}

}  // namespace DNSSetupGuides

}  // namespace hearthwall
