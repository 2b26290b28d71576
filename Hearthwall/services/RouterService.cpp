#include "Hearthwall/services/RouterService.h"

#include <algorithm>
#include <cstdio>

#include "Hearthwall/services/RouterServiceInternal.h"
#include "HearthwallData/DeviceRepository.h"
#include "core/Constants.h"
#include "platform/HttpClient.h"
#include "router/OpenWrtAdapter.h"
#include "router/RouterError.h"

namespace hearthwall {

using namespace routersync;

const std::string& RouterService::missingPasswordText() {
  static const std::string text = "The OpenWrt password is missing from the keyring. Enter it again in Settings.";
  return text;
}

const std::string& RouterService::removalPasswordText() {
  static const std::string text =
      "The OpenWrt password is missing from the keyring. Type the router's password to remove its rules.";
  return text;
}

RouterService::Connection RouterService::failedWith(const std::exception_ptr& error) {
  Connection::Reason reason = Connection::Reason::router;
  if (const auto router = detail::errorAs<RouterError>(error)) {
    if (router->kind() == RouterErrorKind::badCredentials) reason = Connection::Reason::passwordRefused;
    if (router->kind() == RouterErrorKind::unexpectedResponse) reason = Connection::Reason::unreadableAnswer;
  }
  return Connection::failed(describe(error), reason);
}

std::string RouterService::clockTime(Moment moment) const {
  const LocalTime local = dependencies_.calendar()->localTime(moment);
  char text[16];
  std::snprintf(text, sizeof text, "%d:%02d %s", local.hour % 12 == 0 ? 12 : local.hour % 12, local.minute,
                local.hour < 12 ? "AM" : "PM");
  return text;
}

std::shared_ptr<RouterService> RouterService::make(BackgroundWork& work, Dependencies dependencies) {
  if (!dependencies.logger) {
    dependencies.logger = makeSystemLogger(std::string(HearthwallConstants::appBundleIdentifier), "router");
  }
  if (!dependencies.makeAdapter) {
    dependencies.makeAdapter = [http = makeHttpClient()](const OpenWrtCredentials& credentials) {
      return std::make_shared<OpenWrtAdapter>(credentials, http);
    };
  }
  return std::shared_ptr<RouterService>(new RouterService(work, std::move(dependencies)));
}

RouterService::RouterService(BackgroundWork& work, Dependencies dependencies)
    : work_(work),
      dependencies_(std::move(dependencies)),
      pendingApply_(work.main()),
      expiryTask_(work.main()),
      ticker_(work.main()),
      removalRetry_(work.main()) {}

RouterService::~RouterService() {
  if (dependencies_.keyring) dependencies_.keyring->cancelPending();
}

std::shared_ptr<RouterClientListing> RouterService::clientListing() const {
  const auto& adapter = adapter_.get();
  if (!adapter || adapter->adapterType() != RouterAdapterType::openWrt) return nullptr;
  return std::dynamic_pointer_cast<RouterClientListing>(adapter);
}

bool RouterService::canPush() const { return adapter_.get() && adapter_.get()->canEnforceBlocks(); }

bool RouterService::isRemovalPending() const { return dependencies_.context->fetchCount<RouterRemoval>() > 0; }

// ---- Start, connect, timers

void RouterService::start() {
  if (started_) return;
  // Before the pauses are cleared: that save plans a push like any other.
  started_ = true;
  try {
    DeviceRepository(*dependencies_.context).clearExpiredPauses(dependencies_.clock->now());
  } catch (...) {
    // The wake-up below, or the next one, clears them.
  }
  enqueue(Step{Step::Kind::connect,
               [](RouterService& self, Step&) {
                 self.connect([weak = self.weak()] {
                   if (const auto me = weak.lock()) me->stepDone();
                 });
               },
               {}});
  // Rules an earlier run could not take off a router that is no longer controlled.
  if (isRemovalPending()) retryRemovals();
  scheduleExpiry();
  ticker_.schedule<RouterService>(tickerPeriod, weak(), [](RouterService& self) { self.tick(); });
}

void RouterService::householdSaved() {
  if (!started_) return;
  scheduleApply(saveDelay);
  scheduleExpiry();
}

void RouterService::tick() {
  // A keyring that didn't answer is not asked again here: a locked one would bring up its unlock
  // prompt every minute. Retry, new settings or a switch ask it again.
  // The router's rules are read back, not trusted: anyone who reaches its web page can disable,
  // delete or narrow one, and the app would show the device blocked while it is not.
  apply(
      [weak = weak()] {
        if (const auto self = weak.lock()) {
          self->ticker_.schedule<RouterService>(tickerPeriod, self, [](RouterService& me) { me.tick(); });
        }
      },
      Check::always);
  if (isRemovalPending()) retryRemovals();
}

std::shared_ptr<Router> RouterService::currentRouter() const {
  // The context reads from memory, but a damaged or unreadable store must not pass for "no router"
  // in silence: say so once, where the router's problems are logged.
  try {
    const auto routers = dependencies_.context->fetch<Router>();
    storeUnreadLogged_ = false;
    return routers.empty() ? nullptr : routers.front();
  } catch (const std::exception& error) {
    if (!storeUnreadLogged_)
      dependencies_.logger->error(formatLog("Couldn't read the stored router: %s", error.what()));
    storeUnreadLogged_ = true;
    return nullptr;
  }
}

void RouterService::saveStore() {
  try {
    dependencies_.context->save();
  } catch (const std::exception& error) {
    // The edits stay in the context and go with the next save.
    dependencies_.logger->error(formatLog("Couldn't save the router's record: %s", error.what()));
  }
}

void RouterService::connect(Done done) {
  const std::uint64_t generation = ++connectGeneration_;
  keyringSilent_ = false;
  const auto router = currentRouter();
  const auto finish = [done] {
    if (done) done();
  };
  if (!router) {
    adapter_.set(nullptr);
    connection_.set(Connection::dnsOnly());
    finish();
    return;
  }
  if (router->adapterType() == RouterAdapterType::dnsOnly) {
    // An earlier version kept a removal it could not make as a DNS-only record that still names
    // its password's account: it becomes an owed removal like any other.
    if (router->keyringRef) {
      recordRemoval(*router, nullptr);
      router->keyringRef.reset();
      saveStore();
      retryRemovals();
    }
    adapter_.set(std::make_shared<DNSOnlyAdapter>(router->gatewayIP));
    connection_.set(Connection::dnsOnly());
    finish();
    return;
  }
  OpenWrtCredentials credentials = storedCredentials(*router);
  // Said at once: a locked keyring may hold the answer until its prompt is answered, or its
  // deadline passes.
  connection_.set(Connection::waitingForKeyring());
  askKeyring(
      [keyring = dependencies_.keyring, account = router->keyringRef]() -> std::optional<std::string> {
        if (!account) return std::nullopt;
        return keyring->routerPassword(*account);
      },
      [weak = weak(), generation, credentials, finish](Outcome<std::optional<std::string>> password) mutable {
        const auto self = weak.lock();
        if (!self || generation != self->connectGeneration_) {
          finish();
          return;
        }
        if (!password.ok() || !password.value()) {
          // No pushes without the password; the switch to DNS-only stays on offer.
          self->adapter_.set(std::make_shared<DNSOnlyAdapter>(credentials.host));
          const auto keyring = password.errorAs<KeyringError>();
          if (keyring && keyring->kind() == KeyringErrorKind::notAnswering) {
            // Not missing, only out of reach for now: asked again at the next tick or Retry.
            self->keyringSilent_ = true;
            self->connection_.set(Connection::failed(keyring->message(), Connection::Reason::keyringSilent));
          } else {
            // A keyring that fails counts as a missing password.
            if (!password.ok()) {
              self->dependencies_.logger->error(
                  formatLog("Couldn't read the router password: %s", password.errorDescription().c_str()));
            }
            self->connection_.set(Connection::failed(missingPasswordText(), Connection::Reason::passwordMissing));
          }
          finish();
          return;
        }
        credentials.password = std::move(*password.value());
        std::shared_ptr<RouterAdapter> adapter;
        try {
          adapter = self->dependencies_.makeAdapter(credentials);
        } catch (const std::exception& error) {
          // The stored address forms no router address: nothing to push to, as without a router.
          self->dependencies_.logger->error(formatLog("The stored router can't be reached: %s", error.what()));
          // Not left saying the keyring is being asked.
          self->connection_.set(failedWith(std::current_exception()));
        }
        self->adapter_.set(adapter);
        if (adapter) {
          // A new adapter knows nothing of what the router enforces (this run's last push may have
          // ended uncertain, or an earlier run's): its first sync goes out whatever the set.
          self->lastApplied_.reset();
          self->refreshConnection();
          self->scheduleApply(std::chrono::nanoseconds(0));
        }
        finish();
      });
}

void RouterService::scheduleApply(std::chrono::nanoseconds delay) {
  if (!canPush()) return;
  pendingApply_.schedule<RouterService>(delay, weak(), [](RouterService& self) { self.apply(); });
}

void RouterService::scheduleExpiry() {
  expiryTask_.cancel();
  const Moment now = dependencies_.clock->now();
  std::optional<Moment> next;
  try {
    next = DeviceRepository(*dependencies_.context).nextPauseExpiry(now);
  } catch (...) {
    // Nothing is lost: the 60 s tick pushes the set without an ended pause all the same, and the
    // next save plans the wake-up again.
  }
  if (!next) return;
  const double wait = std::max(next->secondsSince(now), 0.0);
  const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait)) +
                     std::chrono::nanoseconds(expiryMargin);
  expiryTask_.schedule<RouterService>(delay, weak(), [](RouterService& self) {
    try {
      DeviceRepository(*self.dependencies_.context).clearExpiredPauses(self.dependencies_.clock->now());
    } catch (...) {
      // The next save or start plans another wake-up.
    }
  });
}

// ---- The line of router work

void RouterService::enqueue(Step step) {
  line_.push_back(std::move(step));
  pump();
}

void RouterService::pump() {
  if (stepUnderWay_ || line_.empty()) return;
  Step step = std::move(line_.front());
  line_.pop_front();
  stepUnderWay_ = true;
  step.start(*this, step);
}

void RouterService::stepDone(std::vector<Done> waiters) {
  stepUnderWay_ = false;
  for (const auto& done : waiters) {
    if (done) done();
  }
  pump();
}

// ---- Pushes

void RouterService::apply(Done done, Check check) {
  // A push waiting in line is judged when its turn comes, with the set and the adapter of then:
  // one is enough, and it reads the router back if either asked it to.
  for (auto& step : line_) {
    if (step.kind == Step::Kind::push) {
      if (check == Check::always) step.check = Check::always;
      if (done) step.waiters.push_back(std::move(done));
      return;
    }
  }
  std::vector<Done> waiters;
  if (done) waiters.push_back(std::move(done));
  Step step{Step::Kind::push,
            [](RouterService& self, Step& mine) {
              self.push(mine.check, [weak = self.weak(), waiting = std::move(mine.waiters)]() mutable {
                if (const auto me = weak.lock()) me->stepDone(std::move(waiting));
              });
            },
            std::move(waiters)};
  step.check = check;
  enqueue(std::move(step));
}

void RouterService::push(Check check, Done finished) {
  if (!canPush()) {
    pushError_.reset();
    showApplyError();
    finished();
    return;
  }
  std::map<MACAddress, std::optional<Moment>> targets;
  try {
    targets =
        DeviceRepository(*dependencies_.context).activeBlocks(dependencies_.clock->now(), *dependencies_.calendar());
  } catch (...) {
    pushError_ = describe(std::current_exception());
    showApplyError();
    finished();
    return;
  }
  RouterBlockSet desired;
  for (const auto& [mac, until] : targets) desired.insert(RouterBlock{mac, until});
  const bool unchanged = lastApplied_ && *lastApplied_ == desired;
  if (check == Check::ifChanged && unchanged) {
    finished();
    return;
  }
  // With no change of this household's to send, a read-back that finds another app's whole set
  // leaves it there: a second app on the router (another account, another computer) would
  // otherwise be rewritten at every tick, and rewrite ours at its own. A change of this
  // household's, new settings and a reconnect (none known as accepted) send ours whatever the
  // router holds.
  std::optional<RouterBlockSet> written;
  if (unchanged) written = *lastApplied_;
  const auto adapter = adapter_.get();
  work_.run(
      [adapter, desired, written] {
        if (written) return adapter->reconcile(desired, *written);
        adapter->sync(desired);
        return RouterSyncResult::applied;
      },
      [weak = weak(), adapter, desired, finished](Outcome<RouterSyncResult> outcome) {
        if (const auto self = weak.lock()) self->finishPush(adapter, desired, outcome);
        finished();
      });
}

void RouterService::finishPush(const std::shared_ptr<RouterAdapter>& pushed, const RouterBlockSet& desired,
                               const Outcome<RouterSyncResult>& outcome) {
  // Only steps of the line replace the adapter, so the answer is the current router's.
  if (pushed != adapter_.get()) return;
  if (outcome.ok()) {
    if (outcome.value() == RouterSyncResult::leftToAnotherApp) {
      if (!anotherAppSince_) {
        anotherAppSince_ = dependencies_.clock->now();
        dependencies_.logger->info(
            "Another Hearthwall app's rules are on the router; this household's go out again "
            "at its next change or reconnect");
      }
    } else {
      lastApplied_ = desired;
      anotherAppSince_.reset();
    }
    pushError_.reset();
    showApplyError();
    if (connection_.get().kind() == Connection::Kind::failed) refreshConnection();
    return;
  }
  const std::string description = outcome.errorDescription();
  dependencies_.logger->error(formatLog("Router block sync failed: %s", description.c_str()));
  anotherAppSince_.reset();
  const auto error = outcome.errorAs<RouterError>();
  if (error && error->kind() == RouterErrorKind::unexpectedResponse) {
    // Nothing was written: the read-back (or an answer after it) could not be read, and taking it
    // for "no rules" would add every rule again beside those already there.
    pushError_ =
        "The router answered in a way Hearthwall can't read, so nothing was changed on it. Hearthwall "
        "tries again shortly; its DNS filter is still blocking.";
  } else {
    pushError_ = "The router didn't accept the change (" + description +
                 "). Hearthwall's DNS filter is still blocking.";
  }
  showApplyError();
  connection_.set(failedWith(outcome.error()));
  // Part of the set may be staged or committed on the router, or not in force: whatever the next
  // set is, even the one accepted before, it must go out to put the router right.
  lastApplied_.reset();
  scheduleApply(retryDelay);
}

void RouterService::showApplyError() {
  if (pushError_) {
    applyError_.set(pushError_);
  } else if (anotherAppSince_) {
    applyError_.set("Another Hearthwall app changed this router's rules at " + clockTime(*anotherAppSince_) +
                    ". They stay until this household's blocks change or Hearthwall reconnects to the router; "
                    "Hearthwall's DNS filter keeps blocking meanwhile.");
  } else {
    applyError_.set(removalError());
  }
}

}  // namespace hearthwall
