#pragma once
// Mirrors the household's device blocks onto the home router and keeps the router connection
// state the screens show. With an OpenWrt router configured, the stored devices that must be cut
// off (blocked, paused, or inside a blocking schedule, never this computer) become one set of
// router blocks, one per MAC address with the moment its block ends, and the whole set goes to the
// router adapter, which makes the router's firewall rules match it. A set goes out 0.3 s after a
// store save (a newer save restarts the wait; HouseholdSaveObserver tells it of each), at every 60 s tick, at once when the router is
// connected or new settings are saved, and again 30 s after a push that failed; nothing goes out
// while the set equals the one the router last accepted. A wake-up 0.5 s after the earliest pause
// end clears that pause, whose save then pushes. It also checks and stores new router settings
// (the record in the store, the password in the keyring), switches the household back to
// DNS-only blocking, and re-checks the router on request.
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
// first sync has the router commit and reload, whatever an earlier run or adapter left owed.
// After a failed push what the router holds is unknown, so the next push goes out whatever its
// set. A removal of the rules that could not be made when switching to DNS-only is kept and
// retried every 30 s, and its text stays in applyError until it succeeds; the router's password
// and its account in the (now DNS-only) record stay until then too, so a later start takes the
// removal up again. The router password reaches no log line and no text shown.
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

    static Connection connected(GatewayInfo facts) { return Connection(Kind::connected, std::move(facts), {}); }
    static Connection failed(std::string message) { return Connection(Kind::failed, std::nullopt, std::move(message)); }
    static Connection dnsOnly() { return Connection(Kind::dnsOnly, std::nullopt, {}); }
    static Connection checking() { return Connection(Kind::checking, std::nullopt, {}); }

    Kind kind() const { return kind_; }
    const std::optional<GatewayInfo>& facts() const { return facts_; }
    const std::string& message() const { return message_; }

    friend bool operator==(const Connection&, const Connection&) = default;

   private:
    Connection(Kind kind, std::optional<GatewayInfo> facts, std::string message)
        : kind_(kind), facts_(std::move(facts)), message_(std::move(message)) {}
    Kind kind_;
    std::optional<GatewayInfo> facts_;
    std::string message_;
  };

  static constexpr std::chrono::milliseconds saveDelay{300};
  static constexpr std::chrono::seconds retryDelay{30};
  static constexpr std::chrono::seconds tickerPeriod{60};
  static constexpr std::chrono::milliseconds expiryMargin{500};

  // "The OpenWrt password is missing from the keyring. Enter it again in Settings."
  static const std::string& missingPasswordText();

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
  };

  using Done = std::function<void()>;

  // `work` must outlive the service. Starts nothing.
  static std::shared_ptr<RouterService> make(BackgroundWork& work, Dependencies dependencies);

  const Observable<Connection>& connection() const { return connection_; }
  // The last problem with the router blocks.
  const Observable<std::optional<std::string>>& applyError() const { return applyError_; }
  // The configured router's adapter (OpenWrt or DNS-only), or none.
  const Observable<std::shared_ptr<RouterAdapter>>& adapter() const { return adapter_; }
  // The set the router last accepted; none: what the router holds is unknown (nothing pushed yet,
  // new settings, or the last push failed), so the next push goes out whatever it holds.
  const std::optional<RouterBlockSet>& lastApplied() const { return lastApplied_; }
  // Whether rules left on a router that is no longer controlled still wait to be removed.
  bool isRemovalPending() const { return pendingRemoval_.has_value(); }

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
  // forgets the router's password once they are gone and switches the household to DNS-only blocking; in line after the router work on
  // its way, ahead of waiting pushes, and with no push sent to the router from then on. Never
  // fails.
  void removeRouter(Done done = {});
  // Checks the router again. Never fails.
  void refreshConnection(Done done = {});

  // One push of the whole set, in line behind the router work under way. Never fails.
  void apply(Done done = {});
  // Plans a push after `delay`, replacing a waiting one; a push under way is not touched.
  void scheduleApply(std::chrono::nanoseconds delay);
  // Whether a planned push waits.
  bool isApplyPending() const { return pendingApply_.isWaiting(); }

 private:
  struct PendingRemoval {
    // The adapter that can still remove the rules; none when the password was missing.
    std::shared_ptr<RouterAdapter> adapter;
    // The router it was for.
    std::string host;
    // What applyError shows for it; empty until a try has failed in this run.
    std::string text;
    // The keyring account whose password the removal keeps until it succeeds; the record keeps it
    // too, so a later start still removes the rules.
    std::optional<std::string> account;
  };

  // One turn in the line of router work.
  struct Step {
    enum class Kind { connect, push, removal, removalRetry, settings };
    Kind kind;
    // Starts the step; it calls stepDone() when it has ended.
    std::function<void(RouterService&, std::vector<Done> waiters)> start;
    // Told when the step has ended (pushes and removals).
    std::vector<Done> waiters;
  };

  RouterService(BackgroundWork& work, Dependencies dependencies);

  std::shared_ptr<Router> currentRouter() const;
  // Rebuilds the adapter and the connection from the stored record; a step of its own or part of
  // one.
  void connect(Done done = {});
  void scheduleExpiry();
  void tick();
  bool canPush() const;

  // The line: a step joins at the end and starts when every one before it has ended.
  void enqueue(Step step);
  void pump();
  void stepDone(std::vector<Done> waiters = {});
  // The push's work, ending with `finished`: the set from the store to the adapter in place.
  void push(Done finished);
  void finishPush(const std::shared_ptr<RouterAdapter>& pushed, const RouterBlockSet& desired,
                  const Outcome<void>& outcome);
  // The removal's steps: the empty set to the router, the outcome, the record and the adapter
  // switched to DNS-only.
  void beginRemoval(std::vector<Done> waiters);
  void finishRemoval(const std::shared_ptr<RouterAdapter>& adapter, const std::string& host,
                     const std::optional<std::string>& account, const Outcome<void>& removed, std::vector<Done> waiters);
  void switchToDNSOnly(std::vector<Done> waiters);
  // What applyError shows when nothing else is wrong: a removal still waiting, or nothing.
  std::optional<std::string> quietApplyError() const;
  void retryRemoval();
  void beginRetryRemoval();
  void finishRetryRemoval(const std::shared_ptr<RouterAdapter>& adapter, const Outcome<void>& removed);
  // A DNS-only record that still names a keyring account: a removal an earlier run could not make.
  void resumeRemoval(const Router& router, Done done);
  // The settings save's steps, in its turn: the check and the keyring, the record, the switch.
  void beginSettings(OpenWrtCredentials credentials, std::shared_ptr<RouterAdapter> adapter,
                     std::function<void(Outcome<void>)> done);
  void storeSettings(const OpenWrtCredentials& credentials, const std::shared_ptr<RouterAdapter>& adapter,
                     const GatewayInfo& facts, const std::function<void(Outcome<void>)>& done);
  void switchToSettings(const std::string& host, const std::shared_ptr<RouterAdapter>& adapter, const GatewayInfo& facts,
                        const std::function<void(Outcome<void>)>& done);
  void failSettings(const std::function<void(Outcome<void>)>& done, std::exception_ptr error);
  std::weak_ptr<RouterService> weak() { return weak_from_this(); }

  BackgroundWork& work_;
  Dependencies dependencies_;
  Observable<Connection> connection_{Connection::dnsOnly()};
  Observable<std::optional<std::string>> applyError_;
  Observable<std::shared_ptr<RouterAdapter>> adapter_;
  std::optional<RouterBlockSet> lastApplied_;
  DebouncedTask pendingApply_;
  DebouncedTask expiryTask_;
  DebouncedTask ticker_;
  DebouncedTask removalRetry_;
  // start() has run: saves plan pushes.
  bool started_ = false;
  // The stored OpenWrt router's password was missing at the last connect.
  bool passwordMissing_ = false;
  // The latest connect; the keyring's answer to an older one is dropped.
  std::uint64_t connectGeneration_ = 0;
  // The line of router work: the steps waiting, and whether one is under way.
  std::deque<Step> line_;
  bool stepUnderWay_ = false;
  std::optional<PendingRemoval> pendingRemoval_;
};

}  // namespace hearthwall
