#include "HearthwallData/Blocklist.h"

namespace hearthwall {

Blocklist::Blocklist(UUID id, BlockCategory category, URL sourceURL, std::optional<Moment> lastUpdated,
                     std::int64_t domainCount)
    : Record(id),
      categoryRaw(toStored(category)),
      sourceURL(std::move(sourceURL)),
      lastUpdated(lastUpdated),
      domainCount(domainCount) {}

std::optional<BlockCategory> Blocklist::category() const { return fromStored<BlockCategory>(categoryRaw); }

}  // namespace hearthwall
