#pragma once
// Where category domain data comes from: the downloadable list of a category (BlocklistSource),
// the daemon's report on one list (BlocklistStatus), and the library's fixed tables of default
// list addresses and built-in names. The tables are built once on first use (concurrent first
// users wait) and are read without locks afterwards; the records are plain values for any thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/Enumerations.h"
#include "base/Moment.h"
#include "platform/URL.h"

namespace hearthwall {

struct BlocklistSource {
  BlockCategory category = BlockCategory::adult;
  // The HTTPS address of the list file.
  URL url;

  friend bool operator==(const BlocklistSource&, const BlocklistSource&) = default;
};

struct BlocklistStatus {
  BlockCategory category = BlockCategory::adult;
  // The address the list is loaded from.
  URL url;
  // Domains the daemon holds for the list.
  std::int64_t domainCount = 0;
  // Last successful download; nothing before the first success.
  std::optional<Moment> lastUpdated;
  // The message of the list's current failure, if any.
  std::optional<std::string> lastError;

  friend bool operator==(const BlocklistStatus&, const BlocklistStatus&) = default;
};

namespace Blocklists {

// The five default lists: adult, gambling, social, doh, vpnProxy, in this order.
const std::vector<BlocklistSource>& defaultSources();

// Whether a list may be downloaded from the address: an https scheme (in any letter case) and a
// host. The one test both the configuration's validation and the app's list edits apply, so the
// app never stores an address the daemon would refuse.
bool isDownloadableAddress(const URL& url);

// Names the library itself holds per category (lower case, no trailing dot): entries for
// privateRelay, doh, unsafeSearch, games and social only. No name occurs in two sets.
const std::map<BlockCategory, std::unordered_set<std::string>>& builtInDomains();

}  // namespace Blocklists

// JSON: a URL is one string of its absolute text (a string that does not parse fails with
// DecodingError dataCorrupted); the records are objects keyed by their field names.
void to_json(nlohmann::json& json, const URL& url);
void from_json(const nlohmann::json& json, URL& url);
void to_json(nlohmann::json& json, const BlocklistSource& source);
void from_json(const nlohmann::json& json, BlocklistSource& source);
void to_json(nlohmann::json& json, const BlocklistStatus& status);
void from_json(const nlohmann::json& json, BlocklistStatus& status);

}  // namespace hearthwall

// Combines the category's stored string, then the address.
template <>
struct std::hash<hearthwall::BlocklistSource> {
  std::size_t operator()(const hearthwall::BlocklistSource& source) const noexcept;
};
