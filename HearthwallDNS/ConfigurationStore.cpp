#include "HearthwallDNS/ConfigurationStore.h"

#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include <cerrno>
#include <charconv>

#include "core/ConfigurationValidation.h"
#include "core/Constants.h"
#include "base/Json.h"
#include "platform/AtomicFile.h"
#include "platform/Files.h"

namespace hearthwall {

namespace {

// Only the owner (root) may read what the household's rules say.
constexpr mode_t savedFileMode = 0600;

// The whole file, or the error that kept it from being read (ENOENT when there is none,
// EFBIG past `maxBytes`, found before more than a block past it is held).
std::variant<std::string, std::error_code> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes) {
  std::string contents;
  bool tooLarge = false;
  const bool read = readFileInBlocks(
      path.string(),
      [&](std::size_t size) {
        tooLarge = size > maxBytes;
        if (!tooLarge) contents.reserve(size);
      },
      [&](std::string& pending, bool) {
        if (tooLarge || contents.size() + pending.size() > maxBytes) {
          tooLarge = true;
          return false;
        }
        contents += pending;
        pending.clear();
        return true;
      });
  if (read) return contents;
  if (tooLarge) return std::make_error_code(std::errc::file_too_large);
  const int error = errno;
  std::error_code status;
  const auto type = std::filesystem::status(path, status).type();
  if (type == std::filesystem::file_type::not_found) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (type == std::filesystem::file_type::directory) return std::make_error_code(std::errc::is_a_directory);
  if (type != std::filesystem::file_type::regular && !status) return std::make_error_code(std::errc::invalid_argument);
  return std::error_code(error ? error : EIO, std::generic_category());
}

// The system's text of an error as part of a sentence: "permission denied".
std::string plainReason(const std::error_code& error) {
  std::string text = error.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// What the status says the household should do.
constexpr std::string_view nextStep = " until you send the configuration again from the app.";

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

int ConfigurationStore::countLoad() const {
  int before = 0;
  const auto marker = readWholeFile(loadingMarkerPath(), 16);
  if (const auto* text = std::get_if<std::string>(&marker)) {
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), before);
    if (error != std::errc() || end != text->data() + text->size() || before < 0) before = 0;
  }
  try {
    writeFileAtomically(loadingMarkerPath().string(), std::to_string(before + 1), savedFileMode);
  } catch (const std::system_error& error) {
    // Without the marker only the last guard is missing; the load itself goes on.
    logger_->error(formatLog("Couldn't note the start of a load: %s", error.what()));
  }
  return before;
}

void ConfigurationStore::finishLoading() const {
  std::error_code ignored;
  std::filesystem::remove(loadingMarkerPath(), ignored);
}

std::vector<std::string> ConfigurationStore::removeLeftovers() const {
  std::vector<std::string> removed;
  for (const auto& folder : {directory_, directory_ / "blocklists"}) {
    for (const auto& name : removeLeftoverTemporaries(folder.string())) removed.push_back((folder / name).string());
  }
  return removed;
}

ConfigurationStore::Loaded ConfigurationStore::loadSaved() const {
  const auto path = configurationPath();
  std::error_code missing;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, missing))) {
    // No saved file is the first start: the default, without a word.
    finishLoading();
    return {defaultConfiguration(), std::nullopt};
  }
  if (const int interrupted = countLoad(); interrupted >= maxInterruptedLoads) {
    logger_->error(formatLog("Unreadable saved configuration: %s: the daemon stopped %d times while loading it",
                             path.c_str(), interrupted));
    return refuseSaved("stopped the daemon " + std::to_string(interrupted) + " times in a row while it was loaded");
  }
  auto bytes = readWholeFile(path, maxSavedBytes);
  if (const auto* error = std::get_if<std::error_code>(&bytes)) {
    // Gone since it was seen: nothing is saved after all.
    if (*error == std::errc::no_such_file_or_directory) {
      finishLoading();
      return {defaultConfiguration(), std::nullopt};
    }
    logger_->error(formatLog("Unreadable saved configuration: %s: %s", path.c_str(), error->message().c_str()));
    if (*error == std::errc::file_too_large) return refuseSaved("is larger than any configuration the app sends");
    return refuseSaved("can't be read: " + plainReason(*error));
  }
  try {
    auto configuration = decodeDocument<FilterConfiguration>(std::get<std::string>(bytes),
                                                             FilterConfiguration::readingLimits());
    // The text is not needed while the document is checked.
    std::string().swap(std::get<std::string>(bytes));
    try {
      configuration.validate();
    } catch (const FilterConfiguration::ValidationError& error) {
      logger_->error(formatLog("Unreadable saved configuration: %s: %s", path.c_str(), error.what()));
      // Validation's messages are the household's own words: they may be shown.
      return refuseSaved("isn't accepted (" + error.message() + ")");
    }
    return {std::move(configuration), std::nullopt};
  } catch (const std::exception& error) {
    // The decoder's detail goes to the log only: the status says what it means.
    logger_->error(formatLog("Unreadable saved configuration: %s: %s", path.c_str(), error.what()));
    return refuseSaved("is damaged");
  }
}

ConfigurationStore::Loaded ConfigurationStore::refuseSaved(const std::string& reason) const {
  const auto path = configurationPath();
  std::string problem = "The saved configuration " + path.string() + " " + reason;
  std::error_code moveError;
  std::filesystem::rename(path, setAsidePath(), moveError);
  if (!moveError) {
    logger_->notice(formatLog("Set the saved configuration aside as %s", setAsidePath().c_str()));
    problem += "; it was set aside as " + setAsidePath().string();
  } else {
    logger_->error(formatLog("Couldn't set the saved configuration aside: %s", moveError.message().c_str()));
  }
  // Exactly "closed": a line end or anything else falls back to the open default. A fail mode
  // that is there but cannot be read may have been "closed": it counts as that.
  const auto failMode = readWholeFile(failModePath(), 16);
  bool closed = false;
  std::string served;
  if (const auto* text = std::get_if<std::string>(&failMode)) {
    closed = *text == toStored(FailMode::closed);
  } else if (const auto error = std::get<std::error_code>(failMode);
             error != std::errc::no_such_file_or_directory && error != std::errc::file_too_large) {
    closed = true;
    logger_->error(formatLog("Unreadable fail mode: %s: %s", failModePath().c_str(), error.message().c_str()));
    served = "Its fail mode " + failModePath().string() + " can't be read either (" + plainReason(error) +
             "), so every lookup is blocked";
  }
  if (served.empty()) served = closed ? "Every lookup is blocked" : "Every name is allowed";
  problem += ". " + served + std::string(nextStep);
  return {closed ? failClosedConfiguration() : defaultConfiguration(), std::move(problem)};
}

void ConfigurationStore::save(const FilterConfiguration& configuration) const {
  // In pieces: the largest document's JSON tree would take several times its text.
  writeFileAtomically(
      configurationPath().string(),
      [&configuration](const FileContentsSink& sink) { encodeInPieces(configuration, sink); }, savedFileMode);
  const std::string_view failMode = configuration.failMode == FailMode::open ? "open" : "closed";
  writeFileAtomically(failModePath().string(), failMode, savedFileMode);
}

bool ConfigurationStore::hasSaved() const {
  std::error_code error;
  return std::filesystem::exists(configurationPath(), error);
}

}  // namespace hearthwall
