#pragma once
// The fixed table that maps the host names of four search and video services to the host each
// offers for enforcing its safe mode; the filter engine rewrites a lookup of such a host when
// SafeSearch is on for the client. Built once on first use (concurrent first users wait), then
// read by any thread without locks.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/DomainTable.h"

namespace hearthwall::SafeSearch {

inline constexpr std::string_view googleTarget = "forcesafesearch.google.com";
inline constexpr std::string_view bingTarget = "strict.bing.com";
inline constexpr std::string_view duckDuckGoTarget = "safe.duckduckgo.com";
inline constexpr std::string_view youTubeTarget = "restrict.youtube.com";

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using Table = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// The 152 country suffixes of the Google search domain, in their fixed order ("com", "ac", ...).
std::span<const std::string_view> googleCountrySuffixes();

// Host → target host, 315 entries.
const Table& table();

// The target for a host that equals a key exactly (no case folding, no parent suffixes).
std::optional<std::string_view> rewriteTarget(std::string_view domain);
// The same for a name whose hash is at hand (the engine's per-query path).
std::optional<std::string_view> rewriteTarget(const HashedDomain& domain);

}  // namespace hearthwall::SafeSearch
