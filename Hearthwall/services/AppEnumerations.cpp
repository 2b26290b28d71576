/*
 * Answers the pause menu, the sidebar and the DNS setup from constant tables and switches; nothing
 * here keeps state between calls. A pause choice either adds a fixed span to its start or searches
 * the calendar for a morning. The name tables pair each case with its string by position, and a
 * parallel array gives each sidebar item its section, so the order of the entries carries meaning.
 * Setup instructions are built afresh on each call, with the server's address spliced into one
 * step.
 */
#include "Hearthwall/services/AppEnumerations.h"

#include <array>

#include "platform/Calendar.h"

namespace hearthwall {

namespace {
// The order here is the order callers of allCases see, so moving an entry moves the menu choice.
constexpr std::array presets{PausePreset::minutes15, PausePreset::minutes30, PausePreset::hour1, PausePreset::hours2,
                             PausePreset::untilTomorrowMorning};
}  // namespace

template <>
std::span<const PausePreset> allCases<PausePreset>() {
  // The span only points at the array, which is valid for the whole run because it has static
  // storage.
  return presets;
}

namespace PausePresets {

namespace {

// When the calendar cannot place the next morning, the pause still ends.
constexpr double fallbackSeconds = 12 * 3600;

// Tries up to three local days, starting with the day of the start. A start at 06:59 gives 07:00
// the same day; a start at exactly 07:00 fails the strict comparison and gives 07:00 the next day.
Moment nextMorning(Moment start, const Calendar& calendar) {
  const std::int64_t today = calendar.localTime(start).day;
  // Today's 07:00 when it is still ahead, else tomorrow's; a day whose 07:00 resolves to a moment
  // not after the start (a repeated hour) moves the search on by a day.
  for (std::int64_t day = today; day <= today + 2; ++day) {
    const auto morning = calendar.momentOnDay(day, 7, 0);
    // One day that can't be placed ends the search; later days are not tried, and the 12-hour
    // fallback applies.
    if (!morning) break;
    if (*morning > start) return *morning;
  }
  return start.adding(fallbackSeconds);
}

}  // namespace

Moment endDate(PausePreset preset, Moment start, const Calendar& calendar) {
  // Only the last choice consults the calendar; the others add seconds, for example 2 × 3600 =
  // 7200. There is no default label, so a value outside the enumeration falls through to the
  // 12-hour return below.
  switch (preset) {
    case PausePreset::minutes15: return start.adding(900);
    case PausePreset::minutes30: return start.adding(1800);
    case PausePreset::hour1: return start.adding(3600);
    case PausePreset::hours2: return start.adding(7200);
    case PausePreset::untilTomorrowMorning: return nextMorning(start, calendar);
  }
  return start.adding(fallbackSeconds);
}

}  // namespace PausePresets

namespace {

// The two lists are matched by position: an item added or moved in one needs the same change in
// the other, and in the section array below.
constexpr storedstring::Names<SidebarItem, 6> sidebarItems{
    {SidebarItem::map, SidebarItem::devices, SidebarItem::people, SidebarItem::blocklists, SidebarItem::activity,
     SidebarItem::settings},
    {"map", "devices", "people", "blocklists", "activity", "settings"}};
// Indexed like the items.
constexpr std::array<SidebarSection, 6> itemSections{SidebarSection::network,   SidebarSection::network,
                                                     SidebarSection::network,   SidebarSection::filtering,
                                                     SidebarSection::filtering, SidebarSection::system};
// Each text serves as both header and stored string, so rewording a header also changes what is
// stored.
constexpr storedstring::Names<SidebarSection, 3> sidebarSections{
    {SidebarSection::network, SidebarSection::filtering, SidebarSection::system}, {"Network", "Filtering", "System"}};

}  // namespace

HEARTHWALL_STORED_NAMES(SidebarItem, sidebarItems)
HEARTHWALL_STORED_NAMES(SidebarSection, sidebarSections)

namespace SidebarItems {

// The enumerator's number is the index, so the array must follow the declaration order: blocklists
// is 3, and entry 3 is filtering. The index is not checked, so the item must be a declared case.
SidebarSection section(SidebarItem item) { return itemSections[static_cast<std::size_t>(item)]; }

// Filters the table in its own order, which keeps sidebar order within a section: filtering gives
// blocklists, then activity. A section without items gives an empty list.
std::vector<SidebarItem> items(SidebarSection wanted) {
  std::vector<SidebarItem> found;
  for (const auto item : sidebarItems.cases) {
    if (section(item) == wanted) found.push_back(item);
  }
  return found;
}

}  // namespace SidebarItems

namespace {
constexpr storedstring::Names<DNSSetupGuide, 6> guides{
    {DNSSetupGuide::iOS, DNSSetupGuide::android, DNSSetupGuide::windows, DNSSetupGuide::mac, DNSSetupGuide::chromebook,
     DNSSetupGuide::console},
    {"iOS", "android", "windows", "mac", "chromebook", "console"}};
}  // namespace

HEARTHWALL_STORED_NAMES(DNSSetupGuide, guides)

namespace DNSSetupGuides {

namespace {

// A step that names the server: the text before the address and the text after it.
std::string around(std::string_view before, std::string_view address, std::string_view after) {
  // The pieces are copied into an owned string, so the step stays valid after the caller's address
  // buffer is gone.
  std::string step(before);
  step += address;
  step += after;
  return step;
}

}  // namespace

std::vector<std::string> steps(DNSSetupGuide guide, std::string_view address) {
  // Each case returns a complete list. The address is neither checked nor reformatted, so an empty
  // one leaves a gap in the sentence.
  switch (guide) {
    case DNSSetupGuide::iOS:
      return {"Open Settings → Wi‑Fi and tap the info button ℹ next to your network.", "Tap Configure DNS → Manual.",
              around("Delete every server listed (tap ⊖), then tap Add Server and enter ", address, "."),
              "Tap Save. Repeat on each Wi‑Fi network the device uses at home."};
    case DNSSetupGuide::android:
      return {
          "Open Settings → Network & internet → Private DNS and choose Off (otherwise Android may skip Hearthwall).",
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
              around("Choose DNS, remove the existing servers with −, then add ", address, " with +."), "Click OK."};
    case DNSSetupGuide::chromebook:
      return {"Open Settings → Network → Wi‑Fi and select your network.",
              "Expand Network, set Name servers to Custom name servers.",
              around("Enter ", address, " in the first box and clear the others.")};
    case DNSSetupGuide::console:
      // Four strings, not six: adjacent literals without a comma between them join into one. The
      // first three are alternatives, one for each make of console, and the last step applies to
      // all of them.
      return {
          "PlayStation: Settings → Network → Settings → Set Up Internet Connection → your network → Advanced "
          "Settings → DNS Settings: Manual.",
          "Xbox: Settings → General → Network settings → Advanced settings → DNS settings → Manual.",
          "Nintendo Switch: System Settings → Internet → Internet Settings → your network → Change Settings → DNS "
          "Settings: Manual.",
          around("Enter ", address, " as both the primary and the secondary DNS.")};
  }
  // Reached only by a value outside the enumeration, which gets no instructions.
  return {};
}

}  // namespace DNSSetupGuides

}  // namespace hearthwall
