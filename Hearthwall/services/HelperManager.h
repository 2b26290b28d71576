#pragma once
// The app's single view of the daemon: it enables and starts, or stops and disables, the daemon's
// systemd unit (systemd asks polkit), asks the running daemon for its status through the helper
// client, checks its interface version, and publishes the outcome as one HelperState that the
// status badge, the settings, the onboarding, the menu-bar window, the connectivity tester and
// the notifications follow. It also finds a daemon of an earlier app name that still runs and
// holds port 53, and words the problem for the user.
//
// One manager lives for the life of the app, on the main thread; its service-manager calls, the
// daemon call and the earlier-daemon probe run on workers and come back there. A refresh that is
// overtaken by a newer one drops its result, so an older answer never overwrites a newer state,
// and answers its caller once the newer refresh has published its own.
//
// While the app runs (startPolling) the daemon's status is read every 5 s, whichever screen is
// open: a daemon restarted on a damaged or empty state folder serves its fail-mode default until
// the configuration sync, which is handed every status, sends the household again. A refresh that
// anyone else asks for (the settings screen's own poll, the monitor) counts: the poll reads next 5 s
// after the latest refresh began, so the daemon is never asked more often than that by the poll.
// A local status request costs about a millisecond of the daemon's time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Hearthwall/services/BackgroundWork.h"
#include "Hearthwall/services/HelperClient.h"
#include "Hearthwall/services/HelperState.h"
#include "Hearthwall/services/LegacyHelper.h"
#include "Hearthwall/services/Observable.h"
#include "core/Constants.h"
#include "platform/Clock.h"
#include "platform/Logger.h"
#include "platform/PeerCredentials.h"
#include "platform/ServiceManager.h"

namespace hearthwall {

class HelperManager : public std::enable_shared_from_this<HelperManager> {
 public:
  struct Dependencies {
    std::shared_ptr<ServiceManager> serviceManager;
    std::shared_ptr<HelperClient> client;
    // Whether an earlier daemon runs; blocking, called on a worker.
    std::function<bool(const LegacyHelper&)> isLegacyRunning = [](const LegacyHelper& helper) {
      return LegacyHelper::isRunning(helper);
    };
    // Category "helper" of the app's log when none is given.
    std::shared_ptr<Logger> logger;
    // Times the status poll (its uptime).
    const Clock* clock = &systemClock();
    // The account's name, for the command that lets it use the control socket.
    std::function<std::string()> userName = [] { return currentUserName().value_or("$USER"); };
    // The daemon's unit, whose file state says whether it is installed.
    std::string unit = std::string(HearthwallConstants::helperUnitName);
    // Every unit of the daemon, in the order install starts them and uninstall stops them.
    std::vector<std::string> unitsToStart{HearthwallConstants::helperUnitsToStart.begin(),
                                          HearthwallConstants::helperUnitsToStart.end()};
    std::vector<std::string> unitsToStop{HearthwallConstants::helperUnitsToStop.begin(),
                                         HearthwallConstants::helperUnitsToStop.end()};
  };

  // Called when an operation has finished (its state is published by then).
  using Done = std::function<void()>;

  // `work` must outlive the manager. Does not refresh.
  static std::shared_ptr<HelperManager> make(BackgroundWork& work, Dependencies dependencies);

  // The daemon's state as last determined; starts unknown.
  const Observable<HelperState>& state() const { return state_; }
  // An install or uninstall is under way.
  const Observable<bool>& isBusy() const { return isBusy_; }
  // A daemon of an earlier app name found running by the last refresh that reached the daemon.
  const Observable<std::optional<LegacyHelper>>& legacyHelper() const { return legacyHelper_; }

  // Reads the unit file state; when the unit is enabled asks the daemon, then looks for an
  // earlier daemon when the DNS server is down though DNS is on. With no unit installed (or no
  // service manager to ask) the daemon is asked too: one started by hand answers and is running.
  // The reason is kept: a socket that keeps this account out says how to join the group, whatever
  // the unit says; the unit is missing only when nothing listens and systemd has no unit file;
  // without systemd the state says so in words. Never fails: failures end in `state`.
  void refresh(Done done = {});
  // Enables and starts the daemon's units, then refreshes. A masked unit is not an error: the
  // refresh shows that it waits for an administrator.
  void install(Done done = {});
  // Stops and disables the daemon's units, sockets first, then refreshes.
  void uninstall(Done done = {});

  // Why a running daemon does not filter; nothing when it does (or does not run).
  std::optional<std::string> filterProblem() const;

  // How often the poll reads the daemon's status.
  static constexpr std::chrono::seconds statusPollInterval{5};
  // Reads the status every statusPollInterval from now on, for the life of the manager; a second
  // call does nothing.
  void startPolling();

 private:
  HelperManager(BackgroundWork& work, Dependencies dependencies);

  void afterUnitFileState(std::uint64_t generation, Outcome<std::optional<std::string>> fileState, Done done);
  // `unanswered`: the state when the daemon does not answer; unreachable when there is none.
  void askDaemon(std::uint64_t generation, std::optional<HelperState> unanswered, Done done);
  void afterStatus(std::uint64_t generation, Outcome<HelperStatus> status, std::optional<HelperState> unanswered,
                   Done done);
  void updateLegacyHelper(std::uint64_t generation, Done done);
  // Ends a refresh: the latest one publishes and answers every caller of an overtaken one that
  // waits for it; an overtaken one waits for the latest, or answers at once when it is out.
  void finishRefresh(std::uint64_t generation, Done done);
  // Ends install or uninstall: no longer busy, then `done`.
  void finishChange(const Done& done);
  void schedulePoll(std::chrono::nanoseconds wait);
  void pollTick();
  std::weak_ptr<HelperManager> weak() { return weak_from_this(); }

  BackgroundWork& work_;
  Dependencies dependencies_;
  Observable<HelperState> state_{HelperState::unknown()};
  Observable<bool> isBusy_{false};
  Observable<std::optional<LegacyHelper>> legacyHelper_;
  // The latest refresh; results of older ones are dropped.
  std::uint64_t refreshGeneration_ = 0;
  // The latest refresh that has published its result.
  std::uint64_t finishedGeneration_ = 0;
  // Callers of overtaken refreshes, answered when the latest refresh finishes.
  std::vector<Done> awaitingLatest_;
  bool polling_ = false;
  // When the latest refresh began (the clock's uptime); none has yet when empty.
  std::optional<double> lastRefreshBegan_;
};

}  // namespace hearthwall
