#include "HearthwallDNS/ConfigurationStore.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "core/ConfigurationValidation.h"
#include "core/Constants.h"
#include "base/Json.h"
#include "platform/AtomicFile.h"

namespace hearthwall {

namespace {

// Only the owner (root) may read what the household's rules say.
constexpr mode_t savedFileMode = 0600;

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream contents;
  contents << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return std::move(contents).str();
}

}  // namespace

ConfigurationStore::ConfigurationStore(std::filesystem::path stateDirectory, std::shared_ptr<Logger> logger)
    : directory_(std::move(stateDirectory)), logger_(std::move(logger)) {}

FilterConfiguration ConfigurationStore::defaultConfiguration() {
  FilterConfiguration configuration;
  configuration.schemaVersion = FilterConfiguration::currentSchemaVersion;
  configuration.generatedAt = Moment::distantPast();
  configuration.dnsEnabled = true;
  configuration.upstreamResolver = std::string(HearthwallConstants::defaultUpstreamResolver);
  configuration.failMode = FailMode::closed;
  configuration.preventSleep = true;
  return configuration;
}

FilterConfiguration ConfigurationStore::failClosedConfiguration() {
  FilterConfiguration configuration = defaultConfiguration();
  configuration.defaultPolicy.allowListMode = true;
  return configuration;
}

FilterConfiguration ConfigurationStore::load() const {
  const auto bytes = readWholeFile(configurationPath());
  if (!bytes) return defaultConfiguration();
  try {
    auto configuration = decodeDocument<FilterConfiguration>(*bytes);
    configuration.validate();
    return configuration;
  } catch (const std::exception& error) {
    logger_->error(formatLog("Unreadable saved configuration: %s", error.what()));
  }
  // Exactly "closed": a line end or anything else falls back to the open default.
  const auto failMode = readWholeFile(failModePath());
  if (failMode && *failMode == toStored(FailMode::closed)) return failClosedConfiguration();
  return defaultConfiguration();
}

void ConfigurationStore::save(const FilterConfiguration& configuration) const {
  const std::string document = encodeDocument(configuration);
  writeFileAtomically(configurationPath().string(), document, savedFileMode);
  const std::string_view failMode = configuration.failMode == FailMode::open ? "open" : "closed";
  writeFileAtomically(failModePath().string(), failMode, savedFileMode);
}

bool ConfigurationStore::hasSaved() const {
  std::error_code error;
  return std::filesystem::exists(configurationPath(), error);
}

}  // namespace hearthwall
