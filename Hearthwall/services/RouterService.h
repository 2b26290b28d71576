#pragma once
// Mirrors the household's device blocks onto the home router and keeps the router connection
// state the screens show. With an OpenWrt router configured, the stored devices that must be cut
// off (blocked, paused, or inside a blocking schedule, never this computer) become one set of
// router blocks, one per MAC address with the moment its block ends, and the whole set goes to the
// router adapter, which makes the router's firewall rules match it (RouterPushes). A set goes out
// 0.3 s after a store save (a newer save restarts the wait; HouseholdSaveObserver tells it of
// each), at every 60 s tick, at once when the router is connected or new settings are saved, and
// again 30 s after a push that failed; nothing goes out while the set equals the one the router
// last accepted. A wake-up 0.5 s after the earliest pause end clears that pause, whose save then
// pushes. It also checks and stores new router settings (the record in the store, the password in
// the keyring), switches the household back to DNS-only blocking, and re-checks the router on
// request.
//
// Everything that changes the router takes its turn in one line (RouterWorkLine), first come
// first served, and nothing is cut short: pushes, the switch to DNS-only, a retry of a removal
// that failed, and a settings save (its check, the keyring, the record and the switch to the new
// router). Keyring writes and deletes finish inside their step, so an older step never deletes
// the password a newer one saved.
//
// What the router enforces is checked, not remembered: a newly made adapter (at start, on
// reconnecting from the stored settings, with new settings) pushes the whole set at once, and its
// first sync has the router commit and reload, whatever an earlier run or adapter left owed; every
// 60 s tick reads the router's rules back and puts right a rule changed there by hand.
//
// The rules on a router the app stops controlling are owed until they are off (OwedRouterRemovals).
// The keyring is asked on a worker of its own with a deadline (keyringDeadline): one that doesn't
// answer (locked, its unlock prompt unanswered) is an error the settings show, and the line moves
// on.
//
// One instance for the life of the app, on the main thread; the router and the keyring are asked
// on workers and their answers come back there. Every wait is on the boot clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Hearthwall/services/BackgroundWork.h"
#include "Hearthwall/services/DebouncedTask.h"
#include "Hearthwall/services/Observable.h"
#include "Hearthwall/services/OwedRouterRemovals.h"
#include "Hearthwall/services/RouterConnection.h"
#include "Hearthwall/services/RouterPushes.h"
#include "Hearthwall/services/RouterSettingsSave.h"
#include "Hearthwall/services/RouterSyncSupport.h"
#include "Hearthwall/services/RouterWorkLine.h"
#include "router/OpenWrtCredentials.h"
#include "router/RouterAdapter.h"

namespace hearthwall {

class RouterService : public std::enable_shared_from_this<RouterService> {
 public:
  using Connection = RouterConnection;
  using Dependencies = RouterSyncDependencies;
  using AdapterFactory = RouterAdapterFactory;
  using Done = std::function<void()>;
  // How a push treats a set equal to the one the router last accepted; the 60 s tick reads back.
  using Check = RouterWorkLine::Check;

  static constexpr std::chrono::milliseconds saveDelay{300};
  static constexpr std::chrono::seconds retryDelay = RouterSyncSupport::retryDelay;
  static constexpr std::chrono::seconds tickerPeriod{60};
  static constexpr std::chrono::milliseconds expiryMargin{500};
  static constexpr std::chrono::seconds keyringDeadline = RouterSyncSupport::keyringDeadline;
  static constexpr std::chrono::minutes removalRetryLimit = OwedRouterRemovals::removalRetryLimit;
  static constexpr std::chrono::minutes removalDropAfter = OwedRouterRemovals::removalDropAfter;

  // "The OpenWrt password is missing from the keyring. Enter it again in Settings."
  static const std::string& missingPasswordText() { return RouterSyncSupport::missingPasswordText(); }
  // "The OpenWrt password is missing from the keyring. Type the router's password to remove its
  // rules."
  static const std::string& removalPasswordText() { return RouterSyncSupport::removalPasswordText(); }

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
  const std::optional<RouterBlockSet>& lastApplied() const { return pushes_->lastApplied(); }
  // Whether rules left on a router that is no longer controlled still wait to be removed.
  bool isRemovalPending() const { return removals_->isPending(); }
  // The address of a router whose rules wait to be removed and whose password is missing: the
  // settings ask for it (removeRulesWithPassword). None when no removal waits for a password.
  const Observable<std::optional<std::string>>& removalNeedsPassword() const { return removals_->needsPassword(); }
  // The address of a router whose owed removal the household may drop: its password is missing or
  // refused, or it has not answered for removalDropAfter. None when no such removal is owed.
  const Observable<std::optional<std::string>>& removalDroppable() const { return removals_->droppable(); }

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
  // forgets the router's password once they are gone and switches the household to DNS-only
  // blocking; in line after the router work on its way, ahead of waiting pushes, and with no push
  // sent to the router from then on. Never fails.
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

  // One push of the whole set, in line behind the router work under way. Never fails.
  void apply(Done done = {}, Check check = Check::ifChanged);
  // Plans a push after `delay`, replacing a waiting one; a push under way is not touched.
  void scheduleApply(std::chrono::nanoseconds delay);
  // Whether a planned push waits.
  bool isApplyPending() const { return pendingApply_.isWaiting(); }

 private:
  RouterService(BackgroundWork& work, Dependencies dependencies);
  // The parts, which call back through the service held weakly.
  void makeParts();

  // Rebuilds the adapter and the connection from the stored record; a step of its own or part of
  // one.
  void connect(Done done = {});
  void scheduleExpiry();
  void tick();
  bool canPush() const;
  void retryRemovals();
  // The push's work when its turn comes: the set from the store to the adapter in place.
  void push(Check check, Done finished);
  // Shows the push's problem, or else what an owed removal met, or nothing.
  void showApplyError();
  // The switch to DNS-only: the removal recorded, the record and adapter switched, then tried.
  void switchToDNSOnly(Done finished);

  // New settings stored (RouterSettingsSave): put in force, the whole set pushed at once.
  void switchToSettings(const std::shared_ptr<RouterAdapter>& adapter, const GatewayInfo& facts,
                        const std::function<void(Outcome<void>)>& done, const Done& finish);
  // New settings not stored: the connection the stored ones give, then the error to the caller.
  void failSettings(const std::function<void(Outcome<void>)>& done, std::exception_ptr error, const Done& finish);
  std::weak_ptr<RouterService> weak() { return weak_from_this(); }

  BackgroundWork& work_;
  std::shared_ptr<RouterSyncSupport> support_;
  Observable<Connection> connection_{Connection::dnsOnly()};
  Observable<std::optional<std::string>> applyError_;
  Observable<std::shared_ptr<RouterAdapter>> adapter_;
  RouterWorkLine line_;
  std::shared_ptr<RouterPushes> pushes_;
  std::shared_ptr<OwedRouterRemovals> removals_;
  std::shared_ptr<RouterSettingsSave> settings_;
  DebouncedTask pendingApply_;
  DebouncedTask expiryTask_;
  DebouncedTask ticker_;
  // start() has run: saves plan pushes.
  bool started_ = false;
  // The keyring didn't answer at the last connect: the tick and a refresh ask it again.
  bool keyringSilent_ = false;
  // The latest connect; the keyring's answer to an older one is dropped.
  std::uint64_t connectGeneration_ = 0;
};

}  // namespace hearthwall
