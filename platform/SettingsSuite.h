#pragma once
// The user's settings for the app: a suite of typed values under text keys, kept as one JSON
// document per suite in $XDG_CONFIG_HOME/Hearthwall/ ("<suite>.json", mode 0600, replaced
// atomically on every write). Values keep their JSON type, so a boolean reads back as a boolean
// and a caller can tell "the stored object is not a boolean" from a stored false. The app reads and
// writes its suites on the main thread; the store also takes a lock, so a worker may read one.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Json.h"
#include "platform/Logger.h"

namespace hearthwall {

class SettingsSuite {
 public:
  virtual ~SettingsSuite() = default;

  // The stored value with its JSON type; nothing when the key is missing.
  virtual std::optional<Json> object(std::string_view key) const = 0;
  // Stores the value (null too: a key that holds no value) and writes the suite at once.
  virtual void set(std::string_view key, Json value) = 0;
  // Removes the key and writes the suite at once.
  virtual void remove(std::string_view key) = 0;
  // Every key with its value.
  virtual Json::object_t dictionary() const = 0;

  // Typed readings ---------------------------------------------------------------------------

  bool contains(std::string_view key) const { return object(key).has_value(); }
  // The value when it is stored as a boolean.
  std::optional<bool> boolean(std::string_view key) const;
  // The value when it is stored as text.
  std::optional<std::string> string(std::string_view key) const;
  // The store's boolean reading of whatever is stored: a boolean as it is; a number true when not
  // zero; text true when, after leading blanks, a sign and zeros, it starts with "Y", "y", "T",
  // "t" or a digit 1-9 ("YES", "true", "1"); a missing key and anything else false.
  bool boolValue(std::string_view key) const;
};

// The folder of the app's suites: $XDG_CONFIG_HOME/Hearthwall.
std::filesystem::path settingsFolder();

// The suite `name` ("com.velm.Hearthwall") in `folder`, read once now; the folder is made (0700)
// at the first write. A document that is not a JSON object is kept aside as "<name>.json.unreadable"
// (logged) and the suite starts empty, so nothing is lost and the app still starts. A write that
// fails is logged and the value stays in memory for the next write. Throws std::system_error when
// an existing document cannot be read, std::invalid_argument for a name that is not a plain file
// name.
std::shared_ptr<SettingsSuite> openSettingsSuite(const std::string& name, const std::filesystem::path& folder,
                                                 std::shared_ptr<Logger> logger);

}  // namespace hearthwall
