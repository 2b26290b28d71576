#include "Hearthwall/services/LegacySettings.h"

#include <exception>

namespace hearthwall::LegacySettings {

namespace {

bool isCopied(std::string_view key) {
  if (key == migratedKey || key == corvalisMarkerKey) return false;
  for (const auto prefix : copiedPrefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::shared_ptr<SettingsSuite>> legacySuites(const std::filesystem::path& folder,
                                                         std::shared_ptr<Logger> logger) {
  std::vector<std::shared_ptr<SettingsSuite>> suites;
  for (const auto name : suiteNames) {
    try {
      suites.push_back(openSettingsSuite(std::string(name), folder, logger));
    } catch (const std::exception&) {
      // An earlier suite that cannot be read has nothing to give.
    }
  }
  return suites;
}

void migrate(SettingsSuite& target, const std::vector<std::shared_ptr<SettingsSuite>>& suites) {
  if (target.boolValue(migratedKey)) return;
  for (const auto& suite : suites) {
    for (const auto& [key, value] : suite->dictionary()) {
      if (!isCopied(key) || target.contains(key)) continue;
      target.set(key, value);
    }
  }
  target.set(migratedKey, true);
}

}  // namespace hearthwall::LegacySettings
