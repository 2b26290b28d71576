#pragma once
// The app's one view of the daemon: registered or not with the service manager, answering or
// not, of the interface version this app speaks or not. Every view that names the daemon's state
// shows its title, and its detail where it shows more. A plain value for the main thread.
#include <optional>
#include <string>

#include "core/HelperPayloads.h"

namespace hearthwall {

class HelperState {
 public:
  enum class Kind {
    // Enabled, answered the status call, interface version 8.
    running,
    // Enabled, but the status call failed (message: why).
    unreachable,
    // Answered with another interface version.
    outdated,
    // A registration problem, or a failed install or uninstall (message: why).
    error,
    // No refresh has finished yet.
    unknown,
    // The unit is installed but not enabled.
    notInstalled,
    // The unit is masked: an administrator must unmask it before it can be enabled.
    requiresApproval,
    // The control socket keeps this account out (message: the command that lets it in).
    accessDenied,
    // No systemd to install or start the daemon with, and no daemon answering.
    noServiceManager,
    // The unit is installed and enabled, but nothing listens on the control socket: the daemon
    // was stopped, or has not started again after a failure.
    stopped,
  };

  static HelperState running(HelperStatus status) { return HelperState(Kind::running, std::move(status), {}); }
  static HelperState unreachable(std::string message) { return HelperState(Kind::unreachable, {}, std::move(message)); }
  static HelperState outdated(HelperStatus status) { return HelperState(Kind::outdated, std::move(status), {}); }
  static HelperState error(std::string message) { return HelperState(Kind::error, {}, std::move(message)); }
  static HelperState unknown() { return HelperState(Kind::unknown, {}, {}); }
  static HelperState notInstalled() { return HelperState(Kind::notInstalled, {}, {}); }
  static HelperState requiresApproval() { return HelperState(Kind::requiresApproval, {}, {}); }
  static HelperState accessDenied(std::string command) {
    return HelperState(Kind::accessDenied, {}, std::move(command));
  }
  static HelperState noServiceManager() { return HelperState(Kind::noServiceManager, {}, {}); }
  static HelperState stopped() { return HelperState(Kind::stopped, {}, {}); }

  // The state the daemon's unit file state gives by itself ("disabled", "masked", ...; nothing
  // for no unit file), or nothing when the unit is enabled and the daemon itself must be asked.
  static std::optional<HelperState> fromUnitFileState(const std::optional<std::string>& unitFileState);
  // Whether a unit file state waits for an administrator (a masked unit).
  static bool waitsForApproval(const std::optional<std::string>& unitFileState);

  Kind kind() const { return kind_; }
  // The daemon's status for running and outdated; nothing otherwise.
  const std::optional<HelperStatus>& status() const { return status_; }
  // The message of unreachable, error and accessDenied; empty otherwise.
  const std::string& message() const { return message_; }

  std::string title() const;
  std::optional<std::string> detail() const;
  // What the user must do when the fix is not installing or approving the helper in Settings: join
  // the daemon's group (the account is kept out of a daemon that may well be running), start the
  // daemon by hand where there is no systemd, or start the installed one that was stopped. Nothing for the other
  // states, whose fix is installing or approving the helper in Settings; screens that would say so say this instead
  // when it is present.
  std::optional<std::string> setUpStep() const;
  // Running, and either the DNS server runs or DNS is switched off.
  bool isHealthy() const;

  // Same kind and equal payloads: a change of any status field is a change of state.
  friend bool operator==(const HelperState&, const HelperState&) = default;

 private:
  HelperState(Kind kind, std::optional<HelperStatus> status, std::string message)
      : kind_(kind), status_(std::move(status)), message_(std::move(message)) {}

  Kind kind_;
  std::optional<HelperStatus> status_;
  std::string message_;
};

}  // namespace hearthwall
