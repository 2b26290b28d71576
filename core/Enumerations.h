#pragma once
// The small closed enumerations both programs share (routers, devices, filter levels, rules,
// categories, schedule actions, query results), with their stored strings, display texts and JSON
// coding. Pure values and constant tables: safe to use from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace hearthwall {

enum class RouterBrand { openWrt, att, unknown };
enum class RouterAdapterType { openWrt, dnsOnly };
enum class DeviceType { phone, tablet, computer, watch, tv, console, speaker, camera, printer, router, iot, unknown };
enum class FilterLevel { off, light, moderate, strict, custom };
enum class RuleKind { blockDomain, allowDomain, blockCategory, blockSearchTerm, schedule };
enum class BlockCategory { adult, gambling, social, games, unsafeSearch, doh, privateRelay, vpnProxy };
enum class ScheduleAction { block, allow };
enum class QueryResult { allowed, blocked, rewritten, deviceBlocked, scheduled };

// The stored string: the only persistent and wire form of a value (equal to the case name).
std::string_view toStored(RouterBrand value);
std::string_view toStored(RouterAdapterType value);
std::string_view toStored(DeviceType value);
std::string_view toStored(FilterLevel value);
std::string_view toStored(RuleKind value);
std::string_view toStored(BlockCategory value);
std::string_view toStored(ScheduleAction value);
std::string_view toStored(QueryResult value);

// Exact, case-sensitive match against the stored strings; anything else gives nothing.
template <class E>
std::optional<E> fromStored(std::string_view text);

// Every case, in declaration order.
template <class E>
std::span<const E> allCases();

template <>
std::optional<RouterBrand> fromStored<RouterBrand>(std::string_view text);
template <>
std::optional<RouterAdapterType> fromStored<RouterAdapterType>(std::string_view text);
template <>
std::optional<DeviceType> fromStored<DeviceType>(std::string_view text);
template <>
std::optional<FilterLevel> fromStored<FilterLevel>(std::string_view text);
template <>
std::optional<RuleKind> fromStored<RuleKind>(std::string_view text);
template <>
std::optional<BlockCategory> fromStored<BlockCategory>(std::string_view text);
template <>
std::optional<ScheduleAction> fromStored<ScheduleAction>(std::string_view text);
template <>
std::optional<QueryResult> fromStored<QueryResult>(std::string_view text);

template <>
std::span<const RouterBrand> allCases<RouterBrand>();
template <>
std::span<const RouterAdapterType> allCases<RouterAdapterType>();
template <>
std::span<const DeviceType> allCases<DeviceType>();
template <>
std::span<const FilterLevel> allCases<FilterLevel>();
template <>
std::span<const RuleKind> allCases<RuleKind>();
template <>
std::span<const BlockCategory> allCases<BlockCategory>();
template <>
std::span<const ScheduleAction> allCases<ScheduleAction>();
template <>
std::span<const QueryResult> allCases<QueryResult>();

// Display texts the app shows.
std::string_view displayName(RouterBrand brand);
std::string_view displayName(DeviceType type);
std::string_view symbolName(DeviceType type);
std::string_view title(FilterLevel level);
std::string_view title(BlockCategory category);
std::string_view symbolName(BlockCategory category);

// True for every kind except blockSearchTerm.
bool isNotSearchTerm(RuleKind kind);

// Categories whose lists name ways around the filter; their blocks are answered with NXDOMAIN.
bool isBypassCategory(BlockCategory category);

// The preset of a level: the empty set for off, nothing for custom.
std::optional<std::set<BlockCategory>> presetCategories(FilterLevel level);

// The first level (in declaration order) whose preset equals the set; custom when none does.
FilterLevel filterLevelMatching(const std::set<BlockCategory>& categories);

// JSON: one string holding the stored string; any other string fails with DecodingError
// dataCorrupted, a non-string with typeMismatch.
void to_json(nlohmann::json& json, RouterBrand value);
void to_json(nlohmann::json& json, RouterAdapterType value);
void to_json(nlohmann::json& json, DeviceType value);
void to_json(nlohmann::json& json, FilterLevel value);
void to_json(nlohmann::json& json, RuleKind value);
void to_json(nlohmann::json& json, BlockCategory value);
void to_json(nlohmann::json& json, ScheduleAction value);
void to_json(nlohmann::json& json, QueryResult value);
void from_json(const nlohmann::json& json, RouterBrand& value);
void from_json(const nlohmann::json& json, RouterAdapterType& value);
void from_json(const nlohmann::json& json, DeviceType& value);
void from_json(const nlohmann::json& json, FilterLevel& value);
void from_json(const nlohmann::json& json, RuleKind& value);
void from_json(const nlohmann::json& json, BlockCategory& value);
void from_json(const nlohmann::json& json, ScheduleAction& value);
void from_json(const nlohmann::json& json, QueryResult& value);

// Shared by every string-coded enumeration of the core (here and in the discovery records):
// lookup in a table of stored strings indexed by case, and the JSON string coding.
namespace storedstring {
// Index of `text` in `names`, or -1.
int indexOf(std::span<const std::string_view> names, std::string_view text);
void encode(nlohmann::json& json, std::string_view stored);
// The index of the JSON string in `names`; throws DecodingError for anything else.
int decode(const nlohmann::json& json, std::span<const std::string_view> names, std::string_view typeName);

// For tables indexed by the case's underlying value (declaration order from zero).
template <class E>
std::optional<E> lookup(std::span<const std::string_view> names, std::string_view text) {
  const int index = indexOf(names, text);
  if (index < 0) return std::nullopt;
  return static_cast<E>(index);
}
template <class E>
E decodeCase(const nlohmann::json& json, std::span<const std::string_view> names, std::string_view typeName) {
  return static_cast<E>(decode(json, names, typeName));
}

// A closed enumeration's cases and stored strings, both in declaration order (indexed by the
// case's underlying value from zero).
template <class E, std::size_t N>
struct Names {
  std::array<E, N> cases;
  std::array<std::string_view, N> names;

  std::string_view stored(E value) const { return names[static_cast<std::size_t>(value)]; }
  std::optional<E> find(std::string_view text) const { return lookup<E>(names, text); }
};
}  // namespace storedstring

// Defines toStored, fromStored<Type> and allCases<Type> over a storedstring::Names table, for an
// enumeration declared elsewhere with the three declarations above.
#define HEARTHWALL_STORED_NAMES(Type, table)                            \
  std::string_view toStored(Type value) { return table.stored(value); } \
  template <>                                                           \
  std::optional<Type> fromStored<Type>(std::string_view text) {         \
    return table.find(text);                                            \
  }                                                                     \
  template <>                                                           \
  std::span<const Type> allCases<Type>() {                              \
    return table.cases;                                                 \
  }

}  // namespace hearthwall
