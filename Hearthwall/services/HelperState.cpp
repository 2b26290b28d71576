/*
 * Translates in two steps: systemd's unit file state becomes a helper state, or nothing when the
 * daemon itself must be asked, and a helper state becomes the title, detail and set-up step that
 * screens show. Everything here is a pure function of its argument or of the state's own kind,
 * status and message. The text and health functions rely on the header's factories to pair each
 * kind with the payload it needs, so a new kind needs a factory, a title and a decision about its
 * detail.
 */
#include "Hearthwall/services/HelperState.h"

#include "Hearthwall/services/HelperTransport.h"
#include "core/Constants.h"

namespace hearthwall {

bool HelperState::waitsForApproval(const std::optional<std::string>& unitFileState) {
  return unitFileState == "masked" || unitFileState == "masked-runtime";
}

// The missing value is handled first because the comparisons below dereference it. Values match
// exactly: "static" matches none of them and ends as an error reading "Unknown helper registration
// status (static).".
std::optional<HelperState> HelperState::fromUnitFileState(const std::optional<std::string>& unitFileState) {
  if (!unitFileState) {
    return error("The helper's systemd unit " + std::string(HearthwallConstants::helperUnitName) +
                 " is missing. Install the hearthwall-helper package (or run scripts/install-helper.sh from a build).");
  }
  if (*unitFileState == "disabled") return notInstalled();
  // Nothing is returned here because being enabled says only that systemd may start the unit, not
  // that the daemon runs or answers.
  if (*unitFileState == "enabled" || *unitFileState == "enabled-runtime") return std::nullopt;
  if (waitsForApproval(unitFileState)) return requiresApproval();
  return error("Unknown helper registration status (" + *unitFileState + ").");
}

std::string HelperState::title() const {
  switch (kind_) {
    case Kind::running: return "Helper running";
    case Kind::unreachable: return "Helper not responding";
    case Kind::outdated: return "Helper out of date";
    case Kind::error: return "Helper error";
    case Kind::unknown: return "Checking helper…";
    case Kind::notInstalled: return "Helper not installed";
    case Kind::requiresApproval: return "Helper needs approval";
    case Kind::accessDenied: return administratorGroupTitle();
    case Kind::noServiceManager:
    case Kind::stopped: return "Helper not running";
  }
  // Each declared kind returns above. Without a default case, a compiler that checks switches can
  // point out a kind added later without a title.
  return {};
}

std::optional<std::string> HelperState::detail() const {
  switch (kind_) {
    case Kind::running:
    case Kind::unknown: return std::nullopt;
    case Kind::unreachable:
    case Kind::error:
    case Kind::accessDenied: return message_;
    case Kind::noServiceManager:
      return "This system has no systemd, so Hearthwall can't install or start its helper here. Start "
             "HearthwallHelper as root, and Hearthwall finds it on its socket.";
    // Reading the status unchecked relies on the outdated factory, the one way to build this kind,
    // which takes a status.
    case Kind::outdated:
      return "Installed helper is protocol v" + std::to_string(status_->protocolVersion) + "; this app needs v" +
             std::to_string(HearthwallConstants::protocolVersion) + ". Reinstall it.";
    case Kind::stopped:
      return "The helper is installed but not running. Start it with Start Helper in Settings, or as root: "
             "systemctl start " +
             std::string(HearthwallConstants::helperUnitName);
    case Kind::notInstalled: return "Install the helper to enable DNS filtering.";
    case Kind::requiresApproval:
      return "Allow “Hearthwall” by running systemctl unmask " + std::string(HearthwallConstants::helperUnitName) +
             " as root.";
  }
  return std::nullopt;
}

std::optional<std::string> HelperState::setUpStep() const {
  switch (kind_) {
    // The title names the group and the message carries the command, so the joined text stands
    // alone where no title is shown.
    case Kind::accessDenied: return title() + ". " + message_;
    case Kind::noServiceManager:
    case Kind::stopped: return detail();
    default: return std::nullopt;
  }
}

// The kind is tested first, which keeps the status from being read in states that have none. With
// the DNS server down, DNS switched off gives true and DNS switched on gives false.
bool HelperState::isHealthy() const {
  return kind_ == Kind::running && (status_->dnsServerRunning || status_->dnsEnabled == false);
}

}  // namespace hearthwall
