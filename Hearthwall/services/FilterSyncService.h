#pragma once
// Keeps the daemon's filter configuration in step with the household: after every store save
// (0.4 s after the last of a burst; HouseholdSaveObserver tells it of each) and whenever a screen
// asks, it builds one configuration from
// the stored devices, people and category lists plus the filter settings, skips it when it equals
// the one the daemon last accepted apart from its generation time, and otherwise sends it with the
// helper client. Its observable state tells the views whether the rules are applied, on their way,
// refused by the daemon, or waiting for the daemon. No error leaves it. A change of the system's
// time zone while the app runs is a change to send as well: schedules and pauses are wall-clock
// times in that zone.
//
// What the daemon holds is checked, not remembered: every status read from the running daemon
// (daemonStatusSeen) says which configuration it has in force (its generation time). Another
// account on this computer may run the app with its own household, so a difference is not a loss.
// The daemon gets the current configuration at once, even when it equals the last one sent, only
// on evidence that it lost ours: it holds none, or one older than the last this app sent. A newer
// one that this app did not send is another household's, written after ours: it is not sent over
// (the two apps would take turns at every status), `otherHousehold` says since when it is in force,
// and this household's next change is sent as always, so the last change wins. After a send the
// daemon refused or did not answer in time, that same daemon is sent the document again on such
// evidence only after a back-off (1 min, doubling with each further failure up to 16 min); a
// household or settings change, or another daemon, sends at once as before. After each accepted
// send `onAccepted` asks for the daemon's status again, so every screen reads what it holds now.
//
// Sends never overlap: a sync asked for while a send awaits the daemon's reply runs once that
// reply is in, and builds anew then, so the newest document is always the last one sent and an
// older reply never overwrites the outcome of a newer send. Every send is bounded by the helper
// client's time limit; a daemon that never answers ends in `failed`.
//
// One instance for the life of the app, on the main thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Hearthwall/services/DebouncedTask.h"
#include "Hearthwall/services/FilterSettings.h"
#include "Hearthwall/services/HelperClient.h"
#include "Hearthwall/services/Observable.h"
#include "HearthwallData/ModelContext.h"
#include "base/Moment.h"
#include "core/FilterConfiguration.h"
#include "core/HelperPayloads.h"
#include "platform/Clock.h"
#include "platform/Logger.h"
#include "platform/MainExecutor.h"
#include "platform/TimeZoneSource.h"

namespace hearthwall {

class FilterSyncService : public std::enable_shared_from_this<FilterSyncService> {
 public:
  // The outcome of the last sync attempt.
  class State {
   public:
    enum class Kind {
      // The daemon accepted the configuration at `syncedAt`.
      synced,
      // The daemon refused the configuration or did not answer in time, the app was too busy to
      // send it, or the records could not be read (`message`: why).
      failed,
      // Nothing has been sent since the app started.
      idle,
      // A configuration is on its way to the daemon.
      syncing,
      // The daemon was unreachable or gave no usable answer; the change stays saved and is sent
      // at the next trigger.
      waitingForHelper,
    };

    static State synced(Moment at) { return State(Kind::synced, at, {}); }
    static State failed(std::string message) { return State(Kind::failed, std::nullopt, std::move(message)); }
    static State idle() { return State(Kind::idle, std::nullopt, {}); }
    static State syncing() { return State(Kind::syncing, std::nullopt, {}); }
    static State waitingForHelper() { return State(Kind::waitingForHelper, std::nullopt, {}); }

    Kind kind() const { return kind_; }
    const std::optional<Moment>& syncedAt() const { return syncedAt_; }
    const std::string& message() const { return message_; }

    friend bool operator==(const State&, const State&) = default;

   private:
    State(Kind kind, std::optional<Moment> syncedAt, std::string message)
        : kind_(kind), syncedAt_(syncedAt), message_(std::move(message)) {}
    Kind kind_;
    std::optional<Moment> syncedAt_;
    std::string message_;
  };

  // The wait after a save (and at start) before the sync runs.
  static constexpr std::chrono::milliseconds saveDelay{400};
  // How long evidence alone does not send again to a daemon that refused or did not answer: the
  // first wait, doubled with each further failure (doublingWait), up to the longest, the ceiling.
  static constexpr std::chrono::seconds firstRetryWait{60};
  static constexpr std::chrono::seconds longestRetryWait{960};

  struct Dependencies {
    // The store's main context: the source of the records.
    ModelContext* context = nullptr;
    std::shared_ptr<FilterSettings> settings;
    std::shared_ptr<HelperClient> client;
    // The generation time of each document and the time of a successful apply.
    const Clock* clock = &systemClock();
    // The host's time zone identifier, read at every build (the source's, when one is given).
    std::function<std::string()> timeZone;
    // The system's time zone as it changes; each change schedules a sync like a save.
    std::shared_ptr<TimeZoneSource> timeZones;
    // Category "sync" of the app's log when none is given.
    std::shared_ptr<Logger> logger;
  };

  // `main` must outlive the service.
  static std::shared_ptr<FilterSyncService> make(MainExecutor& main, Dependencies dependencies);

  const Observable<State>& state() const { return state_; }
  // The filter settings; views reach them here.
  FilterSettings& settings() const { return *dependencies_.settings; }
  // The last document the daemon accepted.
  const Observable<std::optional<FilterConfiguration>>& lastApplied() const { return lastApplied_; }
  // Nothing makes the next sync send whatever it builds (the daemon has just started).
  void setLastApplied(std::optional<FilterConfiguration> configuration) { lastApplied_.set(std::move(configuration)); }
  // Since when (the document's generation time) the daemon holds another household's
  // configuration, newer than the last this app sent; nothing while it holds ours or none.
  const Observable<std::optional<Moment>>& otherHousehold() const { return otherHousehold_; }
  // Called after every send the daemon accepted (the app refreshes the daemon's status with it).
  void setOnAccepted(std::function<void()> onAccepted) { onAccepted_ = std::move(onAccepted); }

  // Follows the system's time zone, takes saves from then on and schedules the first sync; a
  // second call does nothing.
  void start();
  // A household save (HouseholdSaveObserver calls it, on the thread that saved): a sync saveDelay
  // later, replacing one that waits. Nothing before start(), which schedules the first sync itself.
  void householdSaved();
  // The debounced request for a sync: a newer request replaces a waiting one; a send under way
  // is not stopped.
  void scheduleSync(std::chrono::nanoseconds delay);
  // Whether a requested sync still waits.
  bool isSyncPending() const { return pending_.isWaiting(); }
  // A status the running daemon answered: sends the current configuration at once when the daemon
  // holds none or an older one than the last sent; notes another household's newer one (see
  // above). Only noted before start().
  void daemonStatusSeen(const HelperStatus& status);

  // The current configuration. Throws what reading the records throws.
  FilterConfiguration buildConfiguration() const;

 private:
  FilterSyncService(MainExecutor& main, Dependencies dependencies);

  // Which daemon answered: its serving process and when it started.
  struct DaemonIdentity {
    std::int32_t processID = 0;
    Moment startedAt;
    friend bool operator==(const DaemonIdentity&, const DaemonIdentity&) = default;
  };

  void sync();
  void finishSend(const FilterConfiguration& sent, const Outcome<void>& outcome);

  MainExecutor& main_;
  Dependencies dependencies_;
  Observable<State> state_{State::idle()};
  Observable<std::optional<FilterConfiguration>> lastApplied_;
  Observable<std::optional<Moment>> otherHousehold_;
  std::function<void()> onAccepted_;
  // The last document handed to the daemon, whatever its outcome: a daemon holding it took it even
  // when its reply was lost, and a configuration newer than it is not ours.
  std::optional<FilterConfiguration> lastSent_;
  DebouncedTask pending_;
  // start() has run: saves schedule syncs.
  bool started_ = false;
  // A send awaits the daemon's reply.
  bool sending_ = false;
  // A sync was asked for while a send was under way.
  bool syncAfterSend_ = false;
  // A status showed a daemon that may not hold the last accepted document: the next sync sends.
  bool resend_ = false;
  // The daemon of the last status seen.
  std::optional<DaemonIdentity> daemon_;
  // Sends the daemon refused or did not answer in time since the last accepted one, to `failedDaemon_`;
  // evidence alone sends to it again from `retryAt_` on (the clock's uptime).
  int failures_ = 0;
  std::optional<DaemonIdentity> failedDaemon_;
  double retryAt_ = 0;
};

}  // namespace hearthwall
