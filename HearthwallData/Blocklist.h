#pragma once
// One downloadable category list: its category, the https address the daemon fetches it from,
// whether it is in use, and what the daemon last reported of it (download time, domain count).
// A stored record of the household model; main thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "HearthwallData/Record.h"
#include "base/Moment.h"
#include "core/Enumerations.h"
#include "platform/URL.h"

namespace hearthwall {

class Blocklist final : public Record {
 public:
  // A new row is always enabled.
  Blocklist(UUID id, BlockCategory category, URL sourceURL, std::optional<Moment> lastUpdated,
            std::int64_t domainCount);

  // Raw text of the list's BlockCategory; several rows may name one category.
  std::string categoryRaw;
  URL sourceURL;
  // The last successful download the daemon reported; nothing until one is reported.
  std::optional<Moment> lastUpdated;
  // Domains the daemon last loaded from the list.
  std::int64_t domainCount = 0;
  // Only enabled rows go into the filter configuration.
  bool enabled = true;

  // The category categoryRaw names exactly; nothing for any other text.
  std::optional<BlockCategory> category() const;
};

}  // namespace hearthwall
