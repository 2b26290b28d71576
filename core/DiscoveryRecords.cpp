/*
 * Converts discovery sources to stored text, display text and JSON through parallel tables indexed
 * by the enumerator's value, so a new source needs an entry at the same position in each.
 */
#include "core/DiscoveryRecords.h"

#include <array>

#include "base/Json.h"

namespace hearthwall {

namespace {

constexpr std::array<DiscoverySource, 5> sources{DiscoverySource::router, DiscoverySource::arp, DiscoverySource::ping,
                                                 DiscoverySource::mdns, DiscoverySource::thisComputer};
// Both JSON directions use these spellings, so changing one makes text already written with it
// stop matching; mdns, for example, is written as "bonjour", not as its enumerator name.
constexpr std::array<std::string_view, 5> storedNames{"router", "arp", "ping", "bonjour", "thisMac"};
constexpr std::array<std::string_view, 5> displayNames{"Router device list", "ARP table", "Ping sweep", "mDNS",
                                                       "This computer"};

// Relies on the enumerators counting up from 0: mdns gives 3, the fourth entry. The array access
// that follows is unchecked, so the value must be a declared enumerator.
std::size_t at(DiscoverySource source) { return static_cast<std::size_t>(source); }

}  // namespace

std::string_view toStored(DiscoverySource source) { return storedNames[at(source)]; }

template <>
std::optional<DiscoverySource> fromStored<DiscoverySource>(std::string_view text) {
  return storedstring::lookup<DiscoverySource>(storedNames, text);
}

template <>
std::span<const DiscoverySource> allCases<DiscoverySource>() {
  return sources;
}

std::string_view displayName(DiscoverySource source) { return displayNames[at(source)]; }

void to_json(Json& json, DiscoverySource source) { storedstring::encode(json, toStored(source)); }

void from_json(const Json& json, DiscoverySource& source) {
  source = storedstring::decodeCase<DiscoverySource>(json, storedNames, "DiscoverySource");
}

}  // namespace hearthwall
