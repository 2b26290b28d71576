#include "HearthwallDNS/ConfigurationStore.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <cerrno>
#include <charconv>

#include "base/ResourceFailure.h"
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

// The status's sentence when the saved configuration can't be served, written whole. Its {} are
// filled in order: the file, why it is refused (refusalWords), where it went (setAsideWords, or
// nothing when it could not be moved) and what is served meanwhile (servedWords).
constexpr std::string_view refusedSentence =
    "The saved configuration {} {}{}. {} until you send the configuration again from the app.";

using Refusal = ConfigurationStore::Refusal;
// Why it is refused; {} is the detail.
constexpr std::pair<Refusal, std::string_view> refusalWords[] = {
    {Refusal::interruptedLoads, "stopped the daemon {} times in a row while it was loaded"},
    {Refusal::tooLarge, "is larger than any configuration the app sends"},
    {Refusal::unreadable, "can't be read: {}"},
    {Refusal::notAccepted, "isn't accepted ({})"},
    {Refusal::damaged, "is damaged"},
};

// Where it went; {} is the file it was moved to.
constexpr std::string_view setAsideWords = "; it was set aside as {}";

// What is served until the app sends its configuration again.
enum class Served { everyLookupBlocked, everyNameAllowed, failModeUnreadable };
// {} are the fail mode's file and why it can't be read.
constexpr std::pair<Served, std::string_view> servedWords[] = {
    {Served::everyLookupBlocked, "Every lookup is blocked"},
    {Served::everyNameAllowed, "Every name is allowed"},
    {Served::failModeUnreadable, "Its fail mode {} can't be read either ({}), so every lookup is blocked"},
};

template <class Key, std::size_t size>
std::string_view wordsFor(const std::pair<Key, std::string_view> (&table)[size], Key key) {
  return std::find_if(std::begin(table), std::end(table), [key](const auto& row) { return row.first == key; })->second;
}

// `pattern` with each {} replaced by the next of `values`, in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  auto value = values.begin();
  std::size_t at = 0;
  for (auto mark = pattern.find("{}"); mark != std::string_view::npos && value != values.end();
       mark = pattern.find("{}", at)) {
    text.append(pattern.substr(at, mark - at)).append(*value++);
    at = mark + 2;
  }
  return text.append(pattern.substr(at));
}

}  // namespace

ConfigurationStore::ConfigurationStore(std::filesystem::path stateDirectory, std::shared_ptr<Logger> logger,
                                       std::function<void()> beforeDecode)
    : directory_(std::move(stateDirectory)), logger_(std::move(logger)), beforeDecode_(std::move(beforeDecode)) {}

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
  const std::lock_guard lock(markerMutex_);
  int before = 0;
  const auto marker = readWholeFile(loadingMarkerPath(), 16);
  if (const auto* text = std::get_if<std::string>(&marker)) {
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), before);
    if (error != std::errc() || end != text->data() + text->size() || before < 0) before = 0;
  }
  // A stopping process counts nothing: whatever this load does, the process ends in order.
  if (closed_) return before;
  try {
    writeFileAtomically(loadingMarkerPath().string(), std::to_string(before + 1), savedFileMode);
    countedBefore_ = before;
  } catch (const std::system_error& error) {
    // Without the marker only the last guard is missing; the load itself goes on.
    logger_->error(formatLog("Couldn't note the start of a load: %s", error.what()));
  }
  return before;
}

void ConfigurationStore::finishLoading() const {
  const std::lock_guard lock(markerMutex_);
  countedBefore_.reset();
  std::error_code ignored;
  std::filesystem::remove(loadingMarkerPath(), ignored);
}

void ConfigurationStore::forgetLoad() const {
  const std::lock_guard lock(markerMutex_);
  const auto before = std::exchange(countedBefore_, std::nullopt);
  if (!before) return;
  std::error_code ignored;
  if (*before == 0) {
    std::filesystem::remove(loadingMarkerPath(), ignored);
    return;
  }
  try {
    writeFileAtomically(loadingMarkerPath().string(), std::to_string(*before), savedFileMode);
  } catch (const std::system_error& error) {
    // Left counting this start: one more interrupted load than there was, never one fewer.
    logger_->error(formatLog("Couldn't take back the count of a load: %s", error.what()));
  }
}

void ConfigurationStore::closeForStop() const {
  forgetLoad();
  const std::lock_guard lock(markerMutex_);
  closed_ = true;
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
    return refuseSaved(Refusal::interruptedLoads, std::to_string(interrupted));
  }
  auto bytes = readWholeFile(path, maxSavedBytes);
  if (const auto* error = std::get_if<std::error_code>(&bytes)) {
    // Out of memory or descriptors: the file may be fine; the start fails and tries again.
    if (const std::system_error shortage(*error, "read " + path.string()); resourceShortage(shortage)) {
      throw shortage;
    }
    // Gone since it was seen: nothing is saved after all.
    if (*error == std::errc::no_such_file_or_directory) {
      finishLoading();
      return {defaultConfiguration(), std::nullopt};
    }
    logger_->error(formatLog("Unreadable saved configuration: %s: %s", path.c_str(), error->message().c_str()));
    if (*error == std::errc::file_too_large) return refuseSaved(Refusal::tooLarge);
    return refuseSaved(Refusal::unreadable, plainReason(*error));
  }
  try {
    if (beforeDecode_) beforeDecode_();
    auto configuration = decodeFilterConfiguration(std::get<std::string>(bytes), FilterConfiguration::readingLimits());
    // The text is not needed while the document is checked.
    std::string().swap(std::get<std::string>(bytes));
    try {
      configuration.validate();
    } catch (const FilterConfiguration::ValidationError& error) {
      logger_->error(formatLog("Unreadable saved configuration: %s: %s", path.c_str(), error.what()));
      // Validation's messages are the household's own words: they may be shown.
      return refuseSaved(Refusal::notAccepted, error.message());
    }
    return {std::move(configuration), std::nullopt};
  } catch (const std::exception& error) {
    // A failed allocation (a large document on a busy machine) says nothing about the file: it is
    // kept, and the start fails and tries again.
    if (resourceShortage(error)) throw;
    // The decoder's detail goes to the log only: the status says what it means.
    logger_->error(formatLog("Unreadable saved configuration: %s: %s", path.c_str(), error.what()));
    return refuseSaved(Refusal::damaged);
  }
}

ConfigurationStore::Loaded ConfigurationStore::refuseSaved(Refusal refusal, std::string_view detail) const {
  const auto path = configurationPath();
  std::string setAside;
  std::error_code moveError;
  std::filesystem::rename(path, setAsidePath(), moveError);
  if (!moveError) {
    logger_->notice(formatLog("Set the saved configuration aside as %s", setAsidePath().c_str()));
    setAside = fill(setAsideWords, {setAsidePath().string()});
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
    served = fill(wordsFor(servedWords, Served::failModeUnreadable), {failModePath().string(), plainReason(error)});
  }
  if (served.empty()) served = wordsFor(servedWords, closed ? Served::everyLookupBlocked : Served::everyNameAllowed);
  const std::string why = fill(wordsFor(refusalWords, refusal), {detail});
  std::string problem = fill(refusedSentence, {path.string(), why, setAside, served});
  return {closed ? failClosedConfiguration() : defaultConfiguration(), std::move(problem)};
}

void ConfigurationStore::save(const FilterConfiguration& configuration) const {
  const std::string_view failMode = configuration.failMode == FailMode::open ? "open" : "closed";
  // What the fail mode was, to put back when the document cannot take its place.
  const auto previousFailMode = readWholeFile(failModePath(), 16);
  std::optional<StagedFile> failModeFile;
  std::optional<StagedFile> documentFile;
  try {
    failModeFile.emplace(failModePath().string(), failMode, savedFileMode);
  } catch (const std::system_error& error) {
    throw savingError(error, failModePath());
  }
  try {
    // In pieces: the largest document's JSON tree would take several times its text.
    documentFile.emplace(
        configurationPath().string(),
        [&configuration](const FileContentsSink& sink) { encodeInPieces(configuration, sink); }, savedFileMode);
  } catch (const std::system_error& error) {
    throw savingError(error, configurationPath());
  }
  // Both are on disk: the two renames remain, and the fail mode goes first. Should its rename fail
  // (a folder in its place), nothing has changed yet.
  try {
    failModeFile->commit();
  } catch (const std::system_error& error) {
    throw savingError(error, failModePath());
  }
  try {
    documentFile->commit();
  } catch (const std::system_error& error) {
    // The new fail mode must not stand beside the old document.
    try {
      if (const auto* text = std::get_if<std::string>(&previousFailMode)) {
        writeFileAtomically(failModePath().string(), *text, savedFileMode);
      } else if (std::get<std::error_code>(previousFailMode) == std::errc::no_such_file_or_directory) {
        std::filesystem::remove(failModePath());
      } else {
        logger_->error(
            formatLog("The previous fail mode %s couldn't be read, so it can't be put back", failModePath().c_str()));
      }
    } catch (const std::exception& restoring) {
      logger_->error(formatLog("Couldn't put the previous fail mode back: %s", restoring.what()));
    }
    throw savingError(error, configurationPath());
  }
}

ConfigurationSaveError ConfigurationStore::savingError(const std::system_error& error,
                                                       const std::filesystem::path& path) const {
  // The file system's own words, with the temporary's name, go to the log.
  logger_->error(formatLog("Couldn't save %s: %s", path.c_str(), error.what()));
  const auto code = error.code();
  std::string reason;
  if (isDiskFullError(code)) {
    reason = "the disk holding " + directory_.string() + " is full";
  } else if (code == std::errc::is_a_directory) {
    reason = path.string() + " is a folder, not a file";
  } else if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    reason = "HearthwallHelper isn't allowed to write in " + directory_.string();
  } else if (code == std::errc::read_only_file_system) {
    reason = "the disk holding " + directory_.string() + " is read-only";
  } else if (code == std::errc::no_such_file_or_directory) {
    reason = "the folder " + directory_.string() + " is missing";
  } else if (const auto shortage = resourceShortage(error)) {
    reason = *shortage;
  } else {
    reason = plainReason(code) + " (" + path.string() + ")";
  }
  return ConfigurationSaveError(
      code, "The configuration couldn't be saved: " + reason + ". The rules in force stay as they were.");
}

bool ConfigurationStore::hasSaved() const {
  std::error_code error;
  return std::filesystem::exists(configurationPath(), error);
}

}  // namespace hearthwall
