#include "core/Constants.h"

namespace hearthwall::HearthwallConstants {

namespace {

constexpr std::string_view statePrefix = "/var/lib/";

}  // namespace

const std::filesystem::path& supportDirectory() {
  static const std::filesystem::path directory = std::filesystem::path(statePrefix) / "hearthwall";
  return directory;
}

const std::vector<std::filesystem::path>& legacySupportDirectories() {
  // The earlier app names, Brightmoor then Corvalis, in the lower-case form of Linux state folders.
  static const std::vector<std::filesystem::path> directories{std::filesystem::path(statePrefix) / "brightmoor",
                                                              std::filesystem::path(statePrefix) / "corvalis"};
  return directories;
}

}  // namespace hearthwall::HearthwallConstants
