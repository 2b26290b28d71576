#pragma once
// Three small enumerations the app's screens share: the five pause choices of every pause menu
// and the rule that turns a choice into the moment the pause ends; the destinations of the main
// window's sidebar and the sections that group them; and the device platforms for which the
// first-run setup explains how to point a device's DNS at this computer, with the instructions for
// each. None of them holds display titles or symbols: the screens supply those. Plain values; the
// sidebar is read on the main thread, the rest on any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Moment.h"

namespace hearthwall {

class Calendar;

// How long a pause lasts.
enum class PausePreset { minutes15, minutes30, hour1, hours2, untilTomorrowMorning };

namespace PausePresets {

// The five choices in menu order.
std::span<const PausePreset> allCases();

// When a pause started at `start` ends: a fixed span for the first four; for untilTomorrowMorning
// the first 07:00 strictly after the start on the calendar's wall clock (a 07:00 skipped by a
// clock change gives the first moment after the gap, a 07:00 that occurs twice its first
// occurrence), or 12 hours after the start when the calendar cannot place one.
Moment endDate(PausePreset preset, Moment start, const Calendar& calendar);

}  // namespace PausePresets

// A destination of the main window's sidebar.
enum class SidebarItem { map, devices, people, blocklists, activity, settings };
// The sidebar's sections, in order.
enum class SidebarSection { network, filtering, system };

namespace SidebarItems {

// The six items in sidebar order.
std::span<const SidebarItem> allCases();
// "map", "devices", "people", "blocklists", "activity", "settings".
std::string_view rawValue(SidebarItem item);
// Only an exact, case-sensitive raw value makes an item.
std::optional<SidebarItem> fromRawValue(std::string_view text);
SidebarSection section(SidebarItem item);
// The section's items in sidebar order.
std::vector<SidebarItem> items(SidebarSection section);

// The sections in order.
std::span<const SidebarSection> allSections();
// The section's header, which is also its raw value: "Network", "Filtering", "System".
std::string_view rawValue(SidebarSection section);
std::optional<SidebarSection> sectionFromRawValue(std::string_view text);

}  // namespace SidebarItems

// A kind of household device whose DNS server the first-run setup explains how to set.
enum class DNSSetupGuide { iOS, android, windows, mac, chromebook, console };

namespace DNSSetupGuides {

// The six platforms in the setup's order.
std::span<const DNSSetupGuide> allCases();
// "iOS", "android", "windows", "mac", "chromebook", "console".
std::string_view rawValue(DNSSetupGuide guide);
std::optional<DNSSetupGuide> fromRawValue(std::string_view text);
// The platform's instructions in order, with `address` (this computer's IPv4 address) inserted
// unchanged where a step names the DNS server.
std::vector<std::string> steps(DNSSetupGuide guide, std::string_view address);

}  // namespace DNSSetupGuides

}  // namespace hearthwall
