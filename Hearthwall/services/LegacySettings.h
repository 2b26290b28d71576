#pragma once
// The one-time copy of the earlier app names' settings into the current suite, made at start-up
// before the store opens: the suites "com.velm.Brightmoor" and "com.velm.Corvalis" (kept beside
// the current one, as the earlier stores are), keys under the five prefixes the app uses only, a
// value the current suite already holds never overwritten, and the first earlier suite winning a
// key both hold. A guard key makes it run once per user. Main thread, at start-up.
#include <array>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Logger.h"
#include "platform/SettingsSuite.h"

namespace hearthwall::LegacySettings {

// The earlier names' suites, in order of preference.
inline constexpr std::array<std::string_view, 2> suiteNames{"com.velm.Brightmoor", "com.velm.Corvalis"};
// True in the current suite once the copy has run.
inline constexpr std::string_view migratedKey = "app.migratedLegacySettings";
// An earlier app's own marker, never copied.
inline constexpr std::string_view corvalisMarkerKey = "app.migratedFromCorvalis";
// Only keys that begin with one of these are copied.
inline constexpr std::array<std::string_view, 5> copiedPrefixes{"filter.", "app.", "notifications.", "map.",
                                                                "devices."};

// The earlier suites in `folder` that open, in the order of suiteNames; one that cannot be read is
// skipped.
std::vector<std::shared_ptr<SettingsSuite>> legacySuites(const std::filesystem::path& folder,
                                                         std::shared_ptr<Logger> logger);

// Copies the earlier suites' keys into `target` unless the guard says it was done, then sets the
// guard (also when nothing was copied). Never fails.
void migrate(SettingsSuite& target, const std::vector<std::shared_ptr<SettingsSuite>>& suites);

}  // namespace hearthwall::LegacySettings
