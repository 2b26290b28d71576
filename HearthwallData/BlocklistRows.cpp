// The category list rows: the default rows, their addresses, on and off, and the daemon's
// reports of what it downloaded.
#include <unordered_set>

#include "HearthwallData/DeviceRepository.h"
#include "platform/UnicodeText.h"

namespace hearthwall {

void DeviceRepository::seedBlocklists() {
  std::unordered_set<std::string> present;
  for (const auto& list : context_->fetch<Blocklist>()) present.insert(list->categoryRaw);
  bool inserted = false;
  for (const auto& source : Blocklists::defaultSources()) {
    if (present.contains(std::string(toStored(source.category)))) continue;
    context_->insert(std::make_shared<Blocklist>(UUID::random(), source.category, source.url, std::nullopt, 0));
    inserted = true;
  }
  if (inserted) context_->save();
}

void DeviceRepository::setBlocklistURL(Blocklist& list, std::string_view text) {
  const auto url = URL::parse(UnicodeText::trimmingWhitespace(text));
  if (!url || !Blocklists::isDownloadableAddress(*url)) throw RepositoryError::invalidBlocklistURL(std::string(text));
  if (*url != list.sourceURL) {
    list.sourceURL = *url;
    list.lastUpdated = std::nullopt;
    list.domainCount = 0;
  }
  context_->save();
}

void DeviceRepository::resetBlocklistURL(Blocklist& list) {
  for (const auto& source : Blocklists::defaultSources()) {
    if (toStored(source.category) == list.categoryRaw) {
      setBlocklistURL(list, source.url.absoluteString());
      return;
    }
  }
}

void DeviceRepository::setBlocklistEnabled(Blocklist& list, bool enabled) {
  list.enabled = enabled;
  context_->save();
}

void DeviceRepository::applyBlocklistStatuses(const std::vector<BlocklistStatus>& statuses) {
  bool changed = false;
  for (const auto& list : context_->fetch<Blocklist>()) {
    // A status for the right category but another address (one the user just replaced) is not
    // this row's.
    const auto status = std::find_if(statuses.begin(), statuses.end(), [&](const BlocklistStatus& candidate) {
      return toStored(candidate.category) == list->categoryRaw && candidate.url == list->sourceURL;
    });
    if (status == statuses.end() || !status->lastUpdated) continue;
    if (list->domainCount != status->domainCount || list->lastUpdated != status->lastUpdated) {
      list->domainCount = status->domainCount;
      list->lastUpdated = status->lastUpdated;
      changed = true;
    }
  }
  if (changed) context_->save();
}

}  // namespace hearthwall
