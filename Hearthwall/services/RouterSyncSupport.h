#pragma once
// What the router sync's parts (the service, its pushes, its owed removals) are given and share:
// the store's main context with its router record, the keyring (asked on a worker of its own,
// within a deadline), the factory of router adapters, the clock, the calendar and the log, and
// the few words and names they all use. Main thread only.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Hearthwall/services/BackgroundWork.h"
#include "Hearthwall/services/Keyring.h"
#include "HearthwallData/ModelContext.h"
#include "HearthwallData/Router.h"
#include "platform/Calendar.h"
#include "platform/Clock.h"
#include "platform/Logger.h"
#include "router/OpenWrtCredentials.h"
#include "router/RouterAdapter.h"

namespace hearthwall {

// Makes the adapter for OpenWrt credentials; throws what the adapter's construction throws.
using RouterAdapterFactory = std::function<std::shared_ptr<RouterAdapter>(const OpenWrtCredentials&)>;

struct RouterSyncDependencies {
  // The store's main context.
  ModelContext* context = nullptr;
  std::shared_ptr<Keyring> keyring;
  // OpenWrtAdapter over the system's HTTP client when none is given.
  RouterAdapterFactory makeAdapter;
  const Clock* clock = &systemClock();
  // The user's calendar when the schedules are evaluated.
  std::function<std::shared_ptr<const Calendar>()> calendar = [] { return makeCurrentCalendar(); };
  // Category "router" of the app's log when none is given.
  std::shared_ptr<Logger> logger;
  // Where keyring calls run, one at a time; the background work's worker when none is given.
  std::shared_ptr<BlockingWorker> keyringWorker;
};

class RouterSyncSupport {
 public:
  // How long a keyring call may take, unlock prompt included, before the line gives up on it.
  static constexpr std::chrono::seconds keyringDeadline{30};
  // A push or an owed removal that failed is tried again after this (a removal's wait then grows).
  static constexpr std::chrono::seconds retryDelay{30};

  // `work` must outlive this object; `dependencies` come complete (logger and factory given).
  RouterSyncSupport(BackgroundWork& work, RouterSyncDependencies dependencies)
      : work_(work), dependencies_(std::move(dependencies)) {}

  BackgroundWork& work() const { return work_; }
  ModelContext& context() const { return *dependencies_.context; }
  Keyring& keyring() const { return *dependencies_.keyring; }
  const Clock& clock() const { return *dependencies_.clock; }
  std::shared_ptr<const Calendar> calendar() const { return dependencies_.calendar(); }
  Logger& log() const { return *dependencies_.logger; }
  std::shared_ptr<RouterAdapter> makeAdapter(const OpenWrtCredentials& credentials) const {
    return dependencies_.makeAdapter(credentials);
  }

  // The stored router record, or none; a store that cannot be read is logged once and counts as
  // none.
  std::shared_ptr<Router> currentRouter() const;
  // Saves the store; a failure is logged and leaves the edits in the context for the next save.
  void saveStore() const;
  // A keyring call (`job`, given the keyring) on the keyring's worker, its outcome (or KeyringError
  // notAnswering after keyringDeadline) to `finish` on the main thread.
  template <class Job, class Finish>
  void askKeyring(Job job, Finish finish) const;
  // Cuts short a keyring call under way, so its worker can end.
  void cancelKeyring() const {
    if (dependencies_.keyring) dependencies_.keyring->cancelPending();
  }
  // "7:01 AM" in the user's calendar.
  std::string clockTime(Moment moment) const;

  // "The OpenWrt password is missing from the keyring. Enter it again in Settings."
  static const std::string& missingPasswordText();
  // "The OpenWrt password is missing from the keyring. Type the router's password to remove its
  // rules."
  static const std::string& removalPasswordText();
  // What applyError says before the reason a removal on the switch to DNS-only has not been made.
  static const std::string& removalPrefix();
  // The keyring account of the router at `host`: "openwrt@<host>".
  static std::string accountFor(const std::string& host) { return "openwrt@" + host; }
  // The stored router's credentials, without the password (which is in the keyring).
  static OpenWrtCredentials storedCredentials(const Router& router);

 private:
  BackgroundWork& work_;
  RouterSyncDependencies dependencies_;
  // The store could not be read: logged once until it can be again.
  mutable bool storeUnreadLogged_ = false;
};

template <class Job, class Finish>
void RouterSyncSupport::askKeyring(Job job, Finish finish) const {
  BlockingWorker& worker = dependencies_.keyringWorker ? *dependencies_.keyringWorker : work_.worker();
  work_.runWithin(
      worker, keyringDeadline, [keyring = dependencies_.keyring, job = std::move(job)] { return job(*keyring); },
      std::move(finish), [] { return KeyringError::notAnswering(); },
      [keyring = dependencies_.keyring] { keyring->cancelPending(); });
}

}  // namespace hearthwall
