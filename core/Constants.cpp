#include "core/Constants.h"

namespace hearthwall::HearthwallConstants {

namespace {

constexpr std::string_view statePrefix = "/var/lib/";

std::string codeRequirement(std::string_view bundleIdentifier) {
  std::string text = "identifier \"";
  text += bundleIdentifier;
  text += "\" and anchor apple generic and certificate leaf[subject.OU] = \"";
  text += teamIdentifier;
  text += '"';
  return text;
}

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

const std::string& appCodeRequirement() {
  static const std::string requirement = codeRequirement(appBundleIdentifier);
  return requirement;
}

const std::string& helperCodeRequirement() {
  static const std::string requirement = codeRequirement(helperBundleIdentifier);
  return requirement;
}

}  // namespace hearthwall::HearthwallConstants
