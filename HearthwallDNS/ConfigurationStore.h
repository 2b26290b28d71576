#pragma once
// What the daemon keeps of the app's configuration in its state directory: the last applied
// document ("filter-configuration.json", 0600) and its fail mode ("fail-mode"), and the built-in
// documents used when nothing usable is saved. Plain file work, no state of its own beyond the
// directory; the filter service calls it from its executor.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/FilterConfiguration.h"
#include "core/HelperPayloads.h"
#include "platform/Logger.h"

namespace hearthwall {

// A save that failed, in household words ("The configuration couldn't be saved: the disk holding
// /var/lib/hearthwall is full. Nothing was changed."), with the file system's error kept as its
// code.
class ConfigurationSaveError : public std::system_error {
 public:
  ConfigurationSaveError(std::error_code code, std::string message)
      : std::system_error(code), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class ConfigurationStore {
 public:
  static constexpr const char* configurationFileName = "filter-configuration.json";
  static constexpr const char* failModeFileName = "fail-mode";
  // Where a saved configuration that cannot be served is moved, so that no start tries it again
  // and the next configuration the app sends is saved in its place (replacing an earlier one).
  static constexpr const char* setAsideFileName = "filter-configuration.json.unusable";
  // How many starts in a row began loading the saved configuration and never finished serving
  // it: written before each load, removed once the configuration is in force, and put back as it
  // was when the start ends in order instead (a stop, or a failure the daemon caught).
  static constexpr const char* loadingMarkerFileName = "loading-configuration";
  // After this many starts that died while loading it, the saved configuration is set aside
  // unread: a document that takes the daemon down must not keep the household's DNS down.
  static constexpr int maxInterruptedLoads = 2;
  // The largest saved file read: the largest document the app may send, and room for what
  // encoding adds to one (the keys a sender may leave out, a moment's fraction).
  static constexpr std::size_t maxSavedBytes = HelperRequests::maxConfigurationSize + (std::size_t{1} << 20);

  // `beforeDecode`, when set, runs right before the saved bytes are decoded (tests fail an
  // allocation there).
  ConfigurationStore(std::filesystem::path stateDirectory, std::shared_ptr<Logger> logger,
                     std::function<void()> beforeDecode = {});

  // DNS on, upstream "1.1.1.1", no rules, fail mode closed, keep-awake on, generated in the
  // distant past.
  static FilterConfiguration defaultConfiguration();
  // The default in allow-list mode with nothing allowed: every name blocked for every device.
  static FilterConfiguration failClosedConfiguration();

  // Why a saved configuration is not served: starts died loading it (maxInterruptedLoads), it is
  // larger than maxSavedBytes, it can't be read, validation refuses it, or it does not decode.
  enum class Refusal { interruptedLoads, tooLarge, unreadable, notAccepted, damaged };

  // What start-up serves, and why it is not the saved document when a saved file exists but cannot
  // be used (a text for the status naming the file, a plain reason, where it was set aside, what is
  // served instead and what to do).
  struct Loaded {
    FilterConfiguration configuration;
    std::optional<std::string> problem;
  };
  // The saved configuration when it reads, decodes and validates within the bounds of one the app
  // sends (FilterConfiguration::readingLimits, maxSavedBytes). Without a saved file, the default,
  // silently. A file that cannot be read (its permissions, say), decoded or validated, or one that
  // starts have died loading maxInterruptedLoads times in a row, is logged with its path and the
  // full reason, and set aside (setAsideFileName); then the fail-closed default when "fail-mode"
  // holds exactly "closed" or exists but cannot be read, else the default. Counts the load in the
  // loading marker (see finishLoading). Throws only when the machine ran short while reading or
  // decoding it (resourceShortage): that says nothing about the file, which stays as it is.
  Loaded loadSaved() const;
  // loadSaved()'s configuration.
  FilterConfiguration load() const;
  // The configuration loadSaved gave is in force: removes the loading marker.
  void finishLoading() const;
  // The start that counted a load did not die of it (it failed and will try again, or it is being
  // stopped): the marker goes back to the count before it.
  void forgetLoad() const;
  // An orderly stop: forgets a load still counted, and counts none from now on (a load still
  // running when the process ends is no crash).
  void closeForStop() const;
  // Removes the temporary files a save that died left in the state folder and its list cache
  // (only the atomic writer's own names); returns their paths. Call at start, before any save.
  std::vector<std::string> removeLeftovers() const;
  // Saves the document (0600) and its "fail-mode" as a pair: both are written and synced beside
  // their targets first, then the fail mode takes its place and the document its own; when the
  // document cannot, the old fail mode is put back. A refused save leaves neither changed. Throws
  // the encoder's error or ConfigurationSaveError.
  void save(const FilterConfiguration& configuration) const;
  // Whether "filter-configuration.json" exists.
  bool hasSaved() const;

  std::filesystem::path configurationPath() const { return directory_ / configurationFileName; }
  std::filesystem::path failModePath() const { return directory_ / failModeFileName; }
  std::filesystem::path setAsidePath() const { return directory_ / setAsideFileName; }
  std::filesystem::path loadingMarkerPath() const { return directory_ / loadingMarkerFileName; }

 private:
  // Counts one more start loading the saved configuration; the starts counted before it.
  int countLoad() const;
  // The status text and the configuration served when the saved one cannot be, for `refusal` with
  // its detail (the count of interrupted loads, the system's or validation's reason).
  Loaded refuseSaved(Refusal refusal, std::string_view detail = {}) const;

  // Why saving `path` failed, in household words.
  ConfigurationSaveError savingError(const std::system_error& error, const std::filesystem::path& path) const;

  std::filesystem::path directory_;
  std::shared_ptr<Logger> logger_;
  std::function<void()> beforeDecode_;
  // The loading marker's count before this process's load, while that load is counted and not
  // finished; and whether the process is stopping. Loads run on a worker while a stop may arrive.
  mutable std::mutex markerMutex_;
  mutable std::optional<int> countedBefore_;
  mutable bool closed_ = false;
};

}  // namespace hearthwall
