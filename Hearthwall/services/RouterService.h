#pragma once
// Mirrors the household's device blocks onto the home router and keeps the router connection
// state the screens show. With an OpenWrt router configured, the stored devices that must be cut
// off (blocked, paused, or inside a blocking schedule, never this computer) become one set of
// router blocks, one per MAC address with the moment its block ends, and the whole set goes to the
// router adapter, which makes the router's firewall rules match it. A set goes out 0.3 s after a
// store save (a newer save restarts the wait; HouseholdSaveObserver tells it of each), at every 60 s tick, at once when
// the router is connected or new settings are saved, and again 30 s after a push that failed; nothing goes out while
// the set equals the one the router last accepted. A wake-up 0.5 s after the earliest pause end clears that pause,
// whose save then pushes. It also checks and stores new router settings (the record in the store, the password in the
// keyring), switches the household back to DNS-only blocking, and re-checks the router on request.
//
// Everything that changes the router takes its turn in one line, first come first served, and
// nothing is cut short: pushes, the switch to DNS-only, a retry of a removal that failed, and a
// settings save (its check, the keyring, the record and the switch to the new router). A push
// asked for while one waits in line joins it, and is judged (its set, its adapter) when its turn
// comes; a switch to DNS-only goes ahead of a push that waits, so no push reaches a router being
// left. Keyring writes and deletes finish inside their step, so an older step never deletes the
// password a newer one saved.
//
// What the router enforces is checked, not remembered: a newly made adapter (at start, on
// reconnecting from the stored settings, with new settings) pushes the whole set at once, and its
// first sync has the router commit and reload, whatever an earlier run or adapter left owed; every
// 60 s tick reads the router's rules back and puts right a rule disabled, deleted or narrowed there
// by hand (one read when nothing differs), but leaves another app's whole managed set in place
// (another account or computer with its own household) and says so, until this household's next
// change or a reconnect sends its own. After a failed push what the router holds is unknown, so
// the next push goes out whatever its set.
//
// Every clean-up a router is owed is kept in the store (RouterRemoval) until it is made: its rules
// on a router the app stops controlling (the switch to DNS-only, or settings saved for a router at
// another address), also when its password is missing. Owed removals are tried at start and after
// a wait that doubles from 30 s up to removalRetryLimit while the router doesn't answer, with the
// password from the keyring (kept there, with its account, until the removal is made) or one typed
// for it; a missing or refused password, or a silent keyring, waits for the household (a typed
// password, Retry). applyError says what stands in the way until then, and the household may drop
// a removal it can't finish. The router password reaches no log line and no text shown.
//
// The keyring is asked on a worker of its own with a deadline (keyringDeadline): one that doesn't
// answer (locked, its unlock prompt unanswered) is an error the settings show, and the line moves
// on.
//
// Its work is in three files: RouterService.cpp (start, connect, the timers, the line and the
// pushes), RouterServiceSettings.cpp (re-checks and new settings) and RouterServiceRemovals.cpp
// (the switch to DNS-only and the removals owed).
//
// One instance for the life of the app, on the main thread; the router and the keyring are asked
// on workers and their answers come back there. Every wait is on the boot clock.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Hearthwall/services/BackgroundWork.h"
#include "Hearthwall/services/DebouncedTask.h"
#include "Hearthwall/services/Keyring.h"
#include "Hearthwall/services/Observable.h"
#include "HearthwallData/ModelContext.h"
#include "core/DiscoveryRecords.h"
#include "platform/Calendar.h"
#include "platform/Clock.h"
#include "platform/Logger.h"
#include "router/OpenWrtCredentials.h"
#include "router/RouterAdapter.h"

namespace hearthwall {

class RouterService : public std::enable_shared_from_this<RouterService> {
 public:
  // The router connection as the screens show it.
  class Connection {
   public:
    enum class Kind {
      // The router answered with its facts.
      connected,
      // The router cannot be used; `message` says why.
      failed,
      // No router is controlled: blocking rests on the DNS filter alone.
      dnsOnly,
      // A check of the router is under way.
      checking,
    };

    // What stands in the way, so the screens name it: a missing password, a refused one and a
    // keyring that doesn't answer need different help than a router that doesn't answer.
    enum class Reason {
      // The router didn't answer, or failed in a way of its own.
      router,
      // The router's answer could not be read: nothing was written on it.
      unreadableAnswer,
      passwordMissing,
      passwordRefused,
      // The keyring gave no answer (locked, its prompt unanswered); while `checking`, it is being
      // asked.
      keyringSilent,
    };

    static Connection connected(GatewayInfo facts) { return Connection(Kind::connected, std::move(facts), {}); }
    static Connection failed(std::string message, Reason reason = Reason::router) {
      return Connection(Kind::failed, std::nullopt, std::move(message), reason);
    }
    static Connection dnsOnly() { return Connection(Kind::dnsOnly, std::nullopt, {}); }
    static Connection checking() { return Connection(Kind::checking, std::nullopt, {}); }
    // The password is being fetched from the keyring (which may sit behind its unlock prompt).
    static Connection waitingForKeyring() {
      return Connection(Kind::checking, std::nullopt, {}, Reason::keyringSilent);
    }

    Kind kind() const { return kind_; }
    const std::optional<GatewayInfo>& facts() const { return facts_; }
    const std::string& message() const { return message_; }
    Reason reason() const { return reason_; }

    friend bool operator==(const Connection&, const Connection&) = default;

   private:
    Connection(Kind kind, std::optional<GatewayInfo> facts, std::string message, Reason reason = Reason::router)
        : kind_(kind), facts_(std::move(facts)), message_(std::move(message)), reason_(reason) {}
    Kind kind_;
    std::optional<GatewayInfo> facts_;
    std::string message_;
    Reason reason_;
  };

  // The failed connection a router error gives: its description, and what stands in the way.
  static Connection failedWith(const std::exception_ptr& error);

  static constexpr std::chrono::milliseconds saveDelay{300};
  static constexpr std::chrono::seconds retryDelay{30};
  static constexpr std::chrono::seconds tickerPeriod{60};
  static constexpr std::chrono::milliseconds expiryMargin{500};
  // How long a keyring call may take, unlock prompt included, before the line gives up on it.
  static constexpr std::chrono::seconds keyringDeadline{30};

  // "The OpenWrt password is missing from the keyring. Enter it again in Settings."
  static const std::string& missingPasswordText();
  // "The OpenWrt password is missing from the keyring. Type the router's password to remove its
  // rules."
  static const std::string& removalPasswordText();

  // Makes the adapter for OpenWrt credentials; throws what the adapter's construction throws.
  using AdapterFactory = std::function<std::shared_ptr<RouterAdapter>(const OpenWrtCredentials&)>;

  struct Dependencies {
    // The store's main context.
    ModelContext* context = nullptr;
    std::shared_ptr<Keyring> keyring;
    // OpenWrtAdapter over the system's HTTP client when none is given.
    AdapterFactory makeAdapter;
    const Clock* clock = &systemClock();
    // The user's calendar when the schedules are evaluated.
    std::function<std::shared_ptr<const Calendar>()> calendar = [] { return makeCurrentCalendar(); };
    // Category "router" of the app's log when none is given.
    std::shared_ptr<Logger> logger;
    // Where keyring calls run, one at a time; the background work's worker when none is given.
    std::shared_ptr<BlockingWorker> keyringWorker;
  };

  using Done = std::function<void()>;

  // `work` must outlive the service. Starts nothing.
  static std::shared_ptr<RouterService> make(BackgroundWork& work, Dependencies dependencies);
  // Cuts short a keyring call under way, so its worker can end.
  ~RouterService();

  const Observable<Connection>& connection() const { return connection_; }
  // The last problem with the router blocks.
  const Observable<std::optional<std::string>>& applyError() const { return applyError_; }
  // The configured router's adapter (OpenWrt or DNS-only), or none.
  const Observable<std::shared_ptr<RouterAdapter>>& adapter() const { return adapter_; }
  // The set the router last accepted; none: what the router holds is unknown (nothing pushed yet,
  // new settings, or the last push failed), so the next push goes out whatever it holds.
  const std::optional<RouterBlockSet>& lastApplied() const { return lastApplied_; }
  // Whether rules left on a router that is no longer controlled still wait to be removed.
  bool isRemovalPending() const;
  // The address of a router whose rules wait to be removed and whose password is missing: the
  // settings ask for it (removeRulesWithPassword). None when no removal waits for a password.
  const Observable<std::optional<std::string>>& removalNeedsPassword() const { return removalNeedsPassword_; }
  // The address of a router whose owed removal the household may drop: its password is missing or
  // refused, or it has not answered for removalDropAfter. None when no such removal is owed.
  const Observable<std::optional<std::string>>& removalDroppable() const { return removalDroppable_; }
  // A router that keeps not answering is tried after a growing wait, from retryDelay up to this.
  static constexpr std::chrono::minutes removalRetryLimit{30};
  // How long a router owed a removal may not answer before the household is offered to drop it.
  static constexpr std::chrono::minutes removalDropAfter{10};

  // The connected OpenWrt router as discovery's client listing, else none; read anew at every use.
  std::shared_ptr<RouterClientListing> clientListing() const;

  // Takes saves from then on, clears pauses already over, connects, plans the pause wake-up and
  // starts the 60 s ticker; a second call does nothing.
  void start();
  // A household save (HouseholdSaveObserver calls it, on the thread that saved): a push saveDelay
  // later, replacing one that waits, and the pause wake-up planned anew. Nothing before start().
  void householdSaved();
  // Checks the settings on the router, then stores them (password in the keyring, the record in
  // the store) and puts them in force, and pushes the whole set at once; in line after any router
  // work asked for before. A failure is the adapter's, the router's, the keyring's or the store's
  // error, unchanged; after a failed check (or a failed store) the connection is rebuilt from the
  // settings stored before.
  void saveSettings(OpenWrtCredentials credentials, std::function<void(Outcome<void>)> done);
  // Removes the rules from the router (kept and retried when that fails, also after a restart),
  // forgets the router's password once they are gone and switches the household to DNS-only blocking; in line after the
  // router work on its way, ahead of waiting pushes, and with no push sent to the router from then on. Never fails.
  void removeRouter(Done done = {});
  // Checks the router again (after a keyring that didn't answer, asks it again). Never fails.
  void refreshConnection(Done done = {});
  // Removes the rules owed by the router at `host` with a password typed for it, in line. Fails
  // with the router's error (a wrong password, say); a removal that fails for another reason is
  // kept with that password (in the keyring) and retried.
  void removeRulesWithPassword(std::string host, std::string password, std::function<void(Outcome<void>)> done);
  // Stops owing the removal of the rules on the router at `host` (the household confirmed that
  // they may stay there): the removal and its password are forgotten, in line. Never fails.
  void dropRemoval(std::string host, Done done = {});

  // How a push treats a set equal to the one the router last accepted.
  enum class Check {
    // Sends nothing: a save that left the set as it was.
    ifChanged,
    // Reads the router's rules back and puts right what differs (a rule disabled, deleted or
    // narrowed there by hand): one read when they match. The 60 s tick pushes this way.
    always,
  };

  // One push of the whole set, in line behind the router work under way. Never fails.
  void apply(Done done = {}, Check check = Check::ifChanged);
  // Plans a push after `delay`, replacing a waiting one; a push under way is not touched.
  void scheduleApply(std::chrono::nanoseconds delay);
  // Whether a planned push waits.
  bool isApplyPending() const { return pendingApply_.isWaiting(); }

 private:
  // One turn in the line of router work.
  struct Step {
    enum class Kind { connect, push, removal, removals, settings, typedPassword, drop };
    Kind kind;
    // Starts the step (taking its waiters); it calls stepDone() when it has ended.
    std::function<void(RouterService&, Step&)> start;
    // Told when the step has ended (pushes and removals).
    std::vector<Done> waiters;
    // A push: whether it reads the router back even when the set is unchanged.
    Check check = Check::ifChanged;
  };

  RouterService(BackgroundWork& work, Dependencies dependencies);

  // The stored router record, or none; a store that cannot be read is logged once and counts as
  // none.
  std::shared_ptr<Router> currentRouter() const;
  // Saves the store; a failure is logged and leaves the edits in the context for the next save.
  void saveStore();
  // Rebuilds the adapter and the connection from the stored record; a step of its own or part of
  // one.
  void connect(Done done = {});
  void scheduleExpiry();
  void tick();
  bool canPush() const;
  // A keyring call on the keyring's worker, its outcome (or KeyringError notAnswering after
  // keyringDeadline) back on the main thread.
  template <class Job, class Finish>
  void askKeyring(Job job, Finish finish);

  // The line: a step joins at the end and starts when every one before it has ended.
  void enqueue(Step step);
  void pump();
  void stepDone(std::vector<Done> waiters = {});
  // The push's work, ending with `finished`: the set from the store to the adapter in place.
  void push(Check check, Done finished);
  void finishPush(const std::shared_ptr<RouterAdapter>& pushed, const RouterBlockSet& desired,
                  const Outcome<RouterSyncResult>& outcome);
  // "7:01 AM" in the user's calendar.
  std::string clockTime(Moment moment) const;
  // Shows the push's problem, or else what an owed removal met, or nothing.
  void showApplyError();

  // The switch to DNS-only: the removal recorded, the record and adapter switched, then tried.
  void beginRemoval(std::vector<Done> waiters);
  // Records the removal of the rules on the router the record names (its password's account
  // moves to the removal); `reaching` is an adapter that reaches that router, if any.
  void recordRemoval(const Router& router, std::shared_ptr<RouterAdapter> reaching);
  // Every owed removal, in the order recorded, one after another; then `finished`.
  void retryRemovals();
  void runRemovals(Done finished);
  void removeNext(std::vector<UUID> owed, std::size_t index, Done finished);
  void attemptRemoval(const UUID& id, const std::shared_ptr<RouterAdapter>& adapter, Done next);
  // The removal was made (or is no longer owed): the record goes, and its password unless a router
  // or another removal still names it.
  void forgetRemoval(const UUID& id, Done next);
  // What an owed removal's last try met, in this run.
  struct RemovalProblem {
    enum class Kind {
      // Asked for again only with a password typed for it (or at the next start).
      passwordMissing,
      passwordRefused,
      // Asked again on Retry or the next start, never at a tick.
      keyringSilent,
      // Tried again after a wait that grows with each failure in a row.
      router,
    };
    Kind kind = Kind::router;
    // The error's description; shown unless the router couldn't be reached (the network
    // library's words then go only to the log).
    std::string description;
    bool unreachable = false;
    // The first failure of the run of failures, how many in a row, and when to try again.
    Moment since;
    int failures = 0;
    Moment nextTry;

    bool waitsForPassword() const { return kind != Kind::router; }
  };
  void noteRemoval(const UUID& id, RemovalProblem::Kind kind, const std::exception_ptr& error = nullptr);
  void beginDrop(const std::string& host, std::vector<Done> waiters);
  bool accountInUse(const std::string& account, const RouterRemoval* besides) const;
  // The text applyError shows for the first owed removal that met a problem, or none.
  std::optional<std::string> removalError() const;
  void beginTypedPassword(const std::string& host, const std::string& password,
                          const std::function<void(Outcome<void>)>& done);

  // The settings save's steps, in its turn: the check and the keyring, the record, the switch.
  void beginSettings(OpenWrtCredentials credentials, std::shared_ptr<RouterAdapter> adapter,
                     std::function<void(Outcome<void>)> done);
  void storeSettings(const OpenWrtCredentials& credentials, const std::shared_ptr<RouterAdapter>& adapter,
                     const GatewayInfo& facts, const std::function<void(Outcome<void>)>& done);
  void switchToSettings(const std::shared_ptr<RouterAdapter>& adapter, const GatewayInfo& facts,
                        const std::function<void(Outcome<void>)>& done);
  void failSettings(const std::function<void(Outcome<void>)>& done, std::exception_ptr error);
  std::weak_ptr<RouterService> weak() { return weak_from_this(); }

  BackgroundWork& work_;
  Dependencies dependencies_;
  Observable<Connection> connection_{Connection::dnsOnly()};
  Observable<std::optional<std::string>> applyError_;
  Observable<std::shared_ptr<RouterAdapter>> adapter_;
  Observable<std::optional<std::string>> removalNeedsPassword_;
  std::optional<RouterBlockSet> lastApplied_;
  // What the last push met (the router's refusal, or the store unread); none once one goes through.
  std::optional<std::string> pushError_;
  // Since when the router has carried another app's whole set in place of this household's, which
  // is left there until this household's next change or a reconnect; none while it carries ours.
  std::optional<Moment> anotherAppSince_;
  DebouncedTask pendingApply_;
  DebouncedTask expiryTask_;
  DebouncedTask ticker_;
  DebouncedTask removalRetry_;
  // start() has run: saves plan pushes.
  bool started_ = false;
  // The keyring didn't answer at the last connect: the tick and a refresh ask it again.
  bool keyringSilent_ = false;
  // The latest connect; the keyring's answer to an older one is dropped.
  std::uint64_t connectGeneration_ = 0;
  // The line of router work: the steps waiting, and whether one is under way.
  std::deque<Step> line_;
  bool stepUnderWay_ = false;
  // In this run, by owed removal: what its last try met (the description, shown in applyError).
  std::unordered_map<UUID, RemovalProblem> removalProblems_;
  Observable<std::optional<std::string>> removalDroppable_;
  // Adapters that reach a router whose rules are owed, by address: the one in force when it was
  // left, or one made with a password typed for it. The keyring serves the others.
  std::map<std::string, std::shared_ptr<RouterAdapter>> removalAdapters_;
  // The store could not be read: logged once until it can be again.
  mutable bool storeUnreadLogged_ = false;
};

}  // namespace hearthwall
