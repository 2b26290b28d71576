#pragma once
// What the daemon keeps of the app's configuration in its state directory: the last applied
// document ("filter-configuration.json", 0600) and its fail mode ("fail-mode"), and the built-in
// documents used when nothing usable is saved. Plain file work, no state of its own beyond the
// directory; the filter service calls it from its executor.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/FilterConfiguration.h"
#include "platform/Logger.h"

namespace hearthwall {

class ConfigurationStore {
 public:
  static constexpr const char* configurationFileName = "filter-configuration.json";
  static constexpr const char* failModeFileName = "fail-mode";

  ConfigurationStore(std::filesystem::path stateDirectory, std::shared_ptr<Logger> logger);

  // DNS on, upstream "1.1.1.1", no rules, fail mode closed, keep-awake on, generated in the
  // distant past.
  static FilterConfiguration defaultConfiguration();
  // The default in allow-list mode with nothing allowed: every name blocked for every device.
  static FilterConfiguration failClosedConfiguration();

  // What start-up serves, and why it is not the saved document when a saved file exists but cannot
  // be used (a text for the status naming the file, the reason and what is served instead).
  struct Loaded {
    FilterConfiguration configuration;
    std::optional<std::string> problem;
  };
  // The saved configuration when it reads, decodes and validates. Without a saved file, the
  // default, silently. A file that cannot be read (its permissions, say), decoded or validated is
  // logged with its path and reason; then the fail-closed default when "fail-mode" holds exactly
  // "closed", else the default. Never fails.
  Loaded loadSaved() const;
  // loadSaved()'s configuration.
  FilterConfiguration load() const;
  // Writes the document (atomically, 0600) and then "fail-mode". Throws the encoder's error or
  // std::system_error; a failure after the first write leaves the new document on disk.
  void save(const FilterConfiguration& configuration) const;
  // Whether "filter-configuration.json" exists.
  bool hasSaved() const;

  std::filesystem::path configurationPath() const { return directory_ / configurationFileName; }
  std::filesystem::path failModePath() const { return directory_ / failModeFileName; }

 private:
  std::filesystem::path directory_;
  std::shared_ptr<Logger> logger_;
};

}  // namespace hearthwall
