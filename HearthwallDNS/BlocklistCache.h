#pragma once
// The on-disk cache of the downloaded category lists: per category "<raw value>.txt" (the names,
// sorted, one per line) and "<raw value>.json" (where and when the list came from), in a 0700
// directory, so a restarted daemon filters with its lists without downloading them again. Blocking
// file calls; only the blocklist manager's executor uses it, one call at a time. Lists are read
// and written a piece at a time, never as one whole text beside their names.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/BlocklistSources.h"
#include "core/CategoryIndex.h"
#include "core/Enumerations.h"
#include "base/Moment.h"
#include "platform/URL.h"

namespace hearthwall {

// Where and when a loaded list came from.
struct BlocklistMetadata {
  // The address the list was downloaded from.
  URL url;
  // The time of that download (seconds since 2001).
  Moment lastUpdated;
  // Names in the list, as counted at the download.
  std::int64_t domainCount = 0;

  friend bool operator==(const BlocklistMetadata&, const BlocklistMetadata&) = default;
};

// JSON object {"url", "lastUpdated", "domainCount"}; all three are required on reading.
void to_json(nlohmann::json& json, const BlocklistMetadata& metadata);
void from_json(const nlohmann::json& json, BlocklistMetadata& metadata);

class BlocklistCache {
 public:
  explicit BlocklistCache(std::string directory) : directory_(std::move(directory)) {}

  const std::string& directory() const noexcept { return directory_; }

  // The list file, then the metadata file, of a category.
  std::pair<std::string, std::string> cacheURLs(BlockCategory category) const;

  struct Entry {
    // The cached names under the category (no built-in names), exactly as the file holds them.
    CategoryIndex names;
    BlocklistMetadata metadata;
  };

  // The cached list of the source's category when its metadata names the source's address.
  // Nothing for a missing, unreadable or undecodable file, a list that is not UTF-8, or a cache
  // made for another address. Throws std::bad_alloc when memory runs short while reading.
  std::optional<Entry> load(const BlocklistSource& source) const;

  // Writes the list file, then the metadata file, each atomically, creating the directory (0700)
  // when missing. `names` holds the category's names. Throws std::exception with a description on
  // the first step that fails; the steps after it are skipped.
  void store(const CategoryIndex& names, const BlocklistMetadata& metadata, BlockCategory category) const;

  // The list file's text in pieces, in order: the category's names in ascending byte order,
  // joined by line feeds. Sorts a slice of a large list at a time, so the sort needs a few bytes
  // per name beside the list rather than a key of its own for every name.
  static void writeListText(const CategoryIndex& names, BlockCategory category,
                            const std::function<void(std::string_view)>& write);
  // The metadata file's text, its members in the order url, lastUpdated, domainCount.
  static std::string metadataText(const BlocklistMetadata& metadata);

 private:
  std::string directory_;
};

}  // namespace hearthwall
