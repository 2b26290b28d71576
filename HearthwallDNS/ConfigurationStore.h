#pragma once
// What the daemon keeps of the app's configuration in its state directory: the last applied
// document ("filter-configuration.json", 0600) and its fail mode ("fail-mode"), and the built-in
// documents used when nothing usable is saved. Plain file work, no state of its own beyond the
// directory; the filter service calls it from its executor.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FilterConfiguration.h"
#include "core/HelperPayloads.h"
#include "platform/Logger.h"

namespace hearthwall {

class ConfigurationStore {
 public:
  static constexpr const char* configurationFileName = "filter-configuration.json";
  static constexpr const char* failModeFileName = "fail-mode";
  // Where a saved configuration that cannot be served is moved, so that no start tries it again
  // and the next configuration the app sends is saved in its place (replacing an earlier one).
  static constexpr const char* setAsideFileName = "filter-configuration.json.unusable";
  // How many starts in a row began loading the saved configuration and never finished serving
  // it: written before each load, removed once the configuration is in force.
  static constexpr const char* loadingMarkerFileName = "loading-configuration";
  // After this many starts that died while loading it, the saved configuration is set aside
  // unread: a document that takes the daemon down must not keep the household's DNS down.
  static constexpr int maxInterruptedLoads = 2;
  // The largest saved file read: the largest document the app may send, and room for what
  // encoding adds to one (the keys a sender may leave out, a moment's fraction).
  static constexpr std::size_t maxSavedBytes = HelperRequests::maxConfigurationSize + (std::size_t{1} << 20);

  ConfigurationStore(std::filesystem::path stateDirectory, std::shared_ptr<Logger> logger);

  // DNS on, upstream "1.1.1.1", no rules, fail mode closed, keep-awake on, generated in the
  // distant past.
  static FilterConfiguration defaultConfiguration();
  // The default in allow-list mode with nothing allowed: every name blocked for every device.
  static FilterConfiguration failClosedConfiguration();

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
  // loading marker (see finishLoading). Never fails.
  Loaded loadSaved() const;
  // loadSaved()'s configuration.
  FilterConfiguration load() const;
  // The configuration loadSaved gave is in force: removes the loading marker.
  void finishLoading() const;
  // Removes the temporary files a save that died left in the state folder and its list cache
  // (only the atomic writer's own names); returns their paths. Call at start, before any save.
  std::vector<std::string> removeLeftovers() const;
  // Writes the document (atomically, 0600) and then "fail-mode". Throws the encoder's error or
  // std::system_error; a failure after the first write leaves the new document on disk.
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
  // The status text and the configuration served when the saved one cannot be: `reason` says
  // what is wrong with it in plain words ("is damaged").
  Loaded refuseSaved(const std::string& reason) const;

  std::filesystem::path directory_;
  std::shared_ptr<Logger> logger_;
};

}  // namespace hearthwall
