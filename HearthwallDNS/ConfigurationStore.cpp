#include "HearthwallDNS/ConfigurationStore.h"

#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include <cerrno>

#include "core/ConfigurationValidation.h"
#include "core/Constants.h"
#include "base/Json.h"
#include "platform/AtomicFile.h"
#include "platform/Files.h"

namespace hearthwall {

namespace {

// Only the owner (root) may read what the household's rules say.
constexpr mode_t savedFileMode = 0600;

// The whole file, or the error that kept it from being read (ENOENT when there is none).
std::variant<std::string, std::error_code> readWholeFile(const std::filesystem::path& path) {
  std::string contents;
  const bool read = readFileInBlocks(
      path.string(), [&](std::size_t size) { contents.reserve(size); },
      [&](std::string& pending, bool) {
        contents += pending;
        pending.clear();
        return true;
      });
  if (read) return contents;
  const int error = errno;
  std::error_code status;
  const auto type = std::filesystem::status(path, status).type();
  if (type == std::filesystem::file_type::not_found) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (type == std::filesystem::file_type::directory) return std::make_error_code(std::errc::is_a_directory);
  if (type != std::filesystem::file_type::regular && !status) return std::make_error_code(std::errc::invalid_argument);
  return std::error_code(error ? error : EIO, std::generic_category());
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

FilterConfiguration ConfigurationStore::load() const { return loadSaved().configuration; }

ConfigurationStore::Loaded ConfigurationStore::loadSaved() const {
  const auto path = configurationPath();
  auto bytes = readWholeFile(path);
  std::string reason;
  if (const auto* error = std::get_if<std::error_code>(&bytes)) {
    // No saved file is the first start: the default, without a word.
    if (*error == std::errc::no_such_file_or_directory) return {defaultConfiguration(), std::nullopt};
    reason = error->message();
  } else {
    try {
      auto configuration = decodeDocument<FilterConfiguration>(std::get<std::string>(bytes));
      configuration.validate();
      return {std::move(configuration), std::nullopt};
    } catch (const std::exception& error) {
      reason = error.what();
    }
  }
  logger_->error(formatLog("Unreadable saved configuration: %s: %s", path.c_str(), reason.c_str()));
  // Exactly "closed": a line end or anything else falls back to the open default.
  const auto failMode = readWholeFile(failModePath());
  const auto* failModeText = std::get_if<std::string>(&failMode);
  const bool closed = failModeText && *failModeText == toStored(FailMode::closed);
  std::string problem = "The saved configuration " + path.string() + " can't be read (" + reason + "); ";
  problem += closed ? "every lookup is blocked until the app sends its configuration again."
                    : "every name is allowed until the app sends its configuration again.";
  return {closed ? failClosedConfiguration() : defaultConfiguration(), std::move(problem)};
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
