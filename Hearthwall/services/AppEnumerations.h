#pragma once
// Three small enumerations the app's screens share: the five pause choices of every pause menu
// and the rule that turns a choice into the moment the pause ends; the destinations of the main
// window's sidebar and the sections that group them; and the device platforms for which the
// first-run setup explains how to point a device's DNS at this computer, with the instructions for
// each. None of them holds display titles or symbols: the screens supply those. Their names and
// cases follow the core's enumerations (toStored, fromStored<E>, allCases<E>). Plain values; the
// sidebar is read on the main thread, the rest on any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Moment.h"
#include "core/Enumerations.h"

namespace hearthwall {

class Calendar;

// How long a pause lasts.
enum class PausePreset { minutes15, minutes30, hour1, hours2, untilTomorrowMorning };

// The five choices in menu order.
template <>
std::span<const PausePreset> allCases<PausePreset>();

namespace PausePresets {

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

// "map", "devices", "people", "blocklists", "activity", "settings"; only an exact, case-sensitive
// one makes an item.
std::string_view toStored(SidebarItem item);
template <>
std::optional<SidebarItem> fromStored<SidebarItem>(std::string_view text);
// The six items in sidebar order.
template <>
std::span<const SidebarItem> allCases<SidebarItem>();

// The section's header, which is also its stored string: "Network", "Filtering", "System".
std::string_view toStored(SidebarSection section);
template <>
std::optional<SidebarSection> fromStored<SidebarSection>(std::string_view text);
// The sections in order.
template <>
std::span<const SidebarSection> allCases<SidebarSection>();

namespace SidebarItems {

SidebarSection section(SidebarItem item);
// The section's items in sidebar order.
std::vector<SidebarItem> items(SidebarSection section);

}  // namespace SidebarItems

// A kind of household device whose DNS server the first-run setup explains how to set.
enum class DNSSetupGuide { iOS, android, windows, mac, chromebook, console };

// "iOS", "android", "windows", "mac", "chromebook", "console".
std::string_view toStored(DNSSetupGuide guide);
template <>
std::optional<DNSSetupGuide> fromStored<DNSSetupGuide>(std::string_view text);
// The six platforms in the setup's order.
template <>
std::span<const DNSSetupGuide> allCases<DNSSetupGuide>();

namespace DNSSetupGuides {

// The platform's instructions in order, with `address` (this computer's IPv4 address) inserted
// unchanged where a step names the DNS server.
std::vector<std::string> steps(DNSSetupGuide guide, std::string_view address);

}  // namespace DNSSetupGuides

}  // namespace hearthwall
