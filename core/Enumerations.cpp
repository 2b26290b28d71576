/*
 * Constant tables tie each enumeration case to its stored string, and a macro turns every table
 * into the string lookup, case listing and JSON functions of its type. Encoding goes from case to
 * table index to string; decoding searches the names for the text and casts the index found back
 * to a case. Display texts and symbols sit in separate arrays read by the same index, so every
 * table and array must keep the declaration order of its enumeration. Filter levels are also
 * mapped to category sets and back. All shared data is constexpr, so no call order matters.
 */
#include "core/Enumerations.h"

#include <array>
#include <cstddef>

#include "base/Json.h"

namespace hearthwall {

namespace {

// Each table is indexed by the case's underlying value (declaration order).
template <class E, std::size_t N>
struct Table {
  // The span returned by allCases views this array, so a table needs static storage, which the
  // namespace-scope constants below have.
  std::array<E, N> cases;
  std::array<std::string_view, N> names;
  std::string_view typeName;

  // Array indexing does no range check: the value must be a declared case, not an arbitrary
  // integer cast to the type.
  std::string_view stored(E value) const { return names[static_cast<std::size_t>(value)]; }
  std::optional<E> find(std::string_view text) const { return storedstring::lookup<E>(names, text); }
  // The type name serves only the error text; the match itself uses the names alone.
  E decode(const Json& json) const { return storedstring::decodeCase<E>(json, names, typeName); }
};

constexpr Table<RouterBrand, 3> routerBrands{
    {RouterBrand::openWrt, RouterBrand::att, RouterBrand::unknown}, {"openWrt", "att", "unknown"}, "RouterBrand"};

constexpr Table<RouterAdapterType, 2> routerAdapterTypes{
    {RouterAdapterType::openWrt, RouterAdapterType::dnsOnly}, {"openWrt", "dnsOnly"}, "RouterAdapterType"};

// A new case goes at the same position in the enumeration, in both lists here and in the two
// device display arrays below. For example, tv has the value 4, so "tv" must be the fifth name.
constexpr Table<DeviceType, 12> deviceTypes{
    {DeviceType::phone, DeviceType::tablet, DeviceType::computer, DeviceType::watch, DeviceType::tv,
     DeviceType::console, DeviceType::speaker, DeviceType::camera, DeviceType::printer, DeviceType::router,
     DeviceType::iot, DeviceType::unknown},
    {"phone", "tablet", "computer", "watch", "tv", "console", "speaker", "camera", "printer", "router", "iot",
     "unknown"},
    "DeviceType"};

constexpr Table<FilterLevel, 5> filterLevels{
    {FilterLevel::off, FilterLevel::light, FilterLevel::moderate, FilterLevel::strict, FilterLevel::custom},
    {"off", "light", "moderate", "strict", "custom"},
    "FilterLevel"};

constexpr Table<RuleKind, 5> ruleKinds{{RuleKind::blockDomain, RuleKind::allowDomain, RuleKind::blockCategory,
                                        RuleKind::blockSearchTerm, RuleKind::schedule},
                                       {"blockDomain", "allowDomain", "blockCategory", "blockSearchTerm", "schedule"},
                                       "RuleKind"};

constexpr Table<BlockCategory, 8> blockCategories{
    {BlockCategory::adult, BlockCategory::gambling, BlockCategory::social, BlockCategory::games,
     BlockCategory::unsafeSearch, BlockCategory::doh, BlockCategory::privateRelay, BlockCategory::vpnProxy},
    {"adult", "gambling", "social", "games", "unsafeSearch", "doh", "privateRelay", "vpnProxy"},
    "BlockCategory"};

constexpr Table<ScheduleAction, 2> scheduleActions{
    {ScheduleAction::block, ScheduleAction::allow}, {"block", "allow"}, "ScheduleAction"};

constexpr Table<QueryResult, 5> queryResults{{QueryResult::allowed, QueryResult::blocked, QueryResult::rewritten,
                                              QueryResult::deviceBlocked, QueryResult::scheduled},
                                             {"allowed", "blocked", "rewritten", "deviceBlocked", "scheduled"},
                                             "QueryResult"};

// Indexed by DeviceType like the stored names, but free to differ from them: iot has the value 10
// and gives "Smart home" here and "sensor" in the symbols. An array with too few texts still
// compiles, leaving empty views at the end, so a length raised for a new case needs its text added
// too.
constexpr std::array<std::string_view, 12> deviceDisplayNames{"Phone",   "Tablet",  "Computer",   "Watch",
                                                              "TV",      "Console", "Speaker",    "Camera",
                                                              "Printer", "Router",  "Smart home", "Unknown"};
constexpr std::array<std::string_view, 12> deviceSymbolNames{
    "iphone",      "ipad",       "laptopcomputer", "applewatch",  "tv",     "gamecontroller",
    "hifispeaker", "web.camera", "printer",        "wifi.router", "sensor", "questionmark.circle"};
constexpr std::array<std::string_view, 5> filterLevelTitles{"Off", "Light", "Moderate", "Strict", "Custom"};
constexpr std::array<std::string_view, 8> categoryTitles{"Adult content",
                                                         "Gambling",
                                                         "Social media",
                                                         "Games",
                                                         "Search engines without SafeSearch",
                                                         "Encrypted DNS (DoH)",
                                                         "iCloud Private Relay",
                                                         "VPNs and proxies"};
constexpr std::array<std::string_view, 8> categorySymbolNames{
    "eye.slash",   "dice",   "bubble.left.and.bubble.right",    "gamecontroller", "magnifyingglass",
    "lock.shield", "icloud", "network.badge.shield.half.filled"};

template <class E>
constexpr std::size_t at(E value) {
  return static_cast<std::size_t>(value);
}

}  // namespace

namespace storedstring {

// A linear search that compares whole strings and stops at the first match. Among the device names
// "tv" gives 4 while "TV" gives -1; an empty span gives -1 as well.
int indexOf(std::span<const std::string_view> names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<int>(i);
  }
  return -1;
}

void encode(Json& json, std::string_view stored) { json = stored; }

int decode(const Json& json, std::span<const std::string_view> names, std::string_view typeName) {
  // Tested before get_ref, which would otherwise raise nlohmann's own type error in place of the
  // DecodingError that callers expect.
  if (!json.is_string()) throwTypeMismatch("", "Expected a String value for " + std::string(typeName));
  // A reference into the JSON value, so the text is compared without a copy.
  const auto& text = json.get_ref<const std::string&>();
  const int index = indexOf(names, text);
  if (index < 0) {
    throwDataCorrupted("Cannot initialize " + std::string(typeName) + " from invalid String value " + text);
  }
  return index;
}

}  // namespace storedstring

// The table must be defined before this is expanded, and needs the members stored, find, cases and
// decode. from_json assigns only after decode returns, so a failed decode leaves the target value
// as it was.
#define HEARTHWALL_STORED_ENUM(Type, table)                                                 \
  HEARTHWALL_STORED_NAMES(Type, table)                                                      \
  void to_json(Json& json, Type value) { storedstring::encode(json, table.stored(value)); } \
  void from_json(const Json& json, Type& value) { value = table.decode(json); }

HEARTHWALL_STORED_ENUM(RouterBrand, routerBrands)
HEARTHWALL_STORED_ENUM(RouterAdapterType, routerAdapterTypes)
HEARTHWALL_STORED_ENUM(DeviceType, deviceTypes)
HEARTHWALL_STORED_ENUM(FilterLevel, filterLevels)
HEARTHWALL_STORED_ENUM(RuleKind, ruleKinds)
HEARTHWALL_STORED_ENUM(BlockCategory, blockCategories)
HEARTHWALL_STORED_ENUM(ScheduleAction, scheduleActions)
HEARTHWALL_STORED_ENUM(QueryResult, queryResults)

#undef HEARTHWALL_STORED_ENUM

std::string_view displayName(RouterBrand brand) {
  // There is no default label, so a compiler that checks switches over enumerations can point out
  // a brand added later. The unknown brand leaves the switch and takes the generic text.
  switch (brand) {
    case RouterBrand::openWrt: return "OpenWrt";
    case RouterBrand::att: return "AT&T";
    case RouterBrand::unknown: break;
  }
  return "Router";
}

std::string_view displayName(DeviceType type) { return deviceDisplayNames[at(type)]; }
std::string_view symbolName(DeviceType type) { return deviceSymbolNames[at(type)]; }
std::string_view title(FilterLevel level) { return filterLevelTitles[at(level)]; }
std::string_view title(BlockCategory category) { return categoryTitles[at(category)]; }
std::string_view symbolName(BlockCategory category) { return categorySymbolNames[at(category)]; }

bool isNotSearchTerm(RuleKind kind) { return kind != RuleKind::blockSearchTerm; }

bool isBypassCategory(BlockCategory category) {
  return category == BlockCategory::doh || category == BlockCategory::privateRelay ||
         category == BlockCategory::vpnProxy;
}

// The empty set and no set mean different things: off is a real preset that blocks no category,
// while custom has no preset to compare with or apply.
std::optional<std::set<BlockCategory>> presetCategories(FilterLevel level) {
  using enum BlockCategory;
  switch (level) {
    case FilterLevel::off: return std::set<BlockCategory>{};
    case FilterLevel::light: return std::set<BlockCategory>{adult, unsafeSearch};
    case FilterLevel::moderate:
      return std::set<BlockCategory>{adult, gambling, unsafeSearch, doh, privateRelay, vpnProxy};
    case FilterLevel::strict:
      // Each level from light upwards contains the one before it, and this one lists all eight
      // categories. A category added to the enumeration joins a preset only when it is named here.
      return std::set<BlockCategory>{adult, gambling, unsafeSearch, doh, privateRelay, vpnProxy, social, games};
    case FilterLevel::custom: break;
  }
  return std::nullopt;
}

FilterLevel filterLevelMatching(const std::set<BlockCategory>& categories) {
  // The presets all differ, so at most one can match. {adult, unsafeSearch} fails against the
  // empty preset of off and then equals light; {adult} alone equals none and ends as custom. An
  // empty set gives off.
  for (const FilterLevel level : allCases<FilterLevel>()) {
    const auto preset = presetCategories(level);
    // The presence test comes first because custom yields no set to dereference.
    if (preset && *preset == categories) return level;
  }
  return FilterLevel::custom;
}

}  // namespace hearthwall
