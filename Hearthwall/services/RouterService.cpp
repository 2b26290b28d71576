#include "Hearthwall/services/RouterService.h"

#include <algorithm>

#include "HearthwallData/DeviceRepository.h"
#include "core/Constants.h"
#include "platform/HttpClient.h"
#include "router/OpenWrtAdapter.h"
#include "router/RouterError.h"

namespace hearthwall {

namespace {

std::string accountFor(const std::string& host) { return "openwrt@" + host; }

// The stored router's credentials, without the password (which is in the keyring).
OpenWrtCredentials storedCredentials(const Router& router) {
  OpenWrtCredentials credentials;
  credentials.host = router.gatewayIP;
  credentials.useHTTPS = router.useHTTPS;
  credentials.username = router.username.value_or("root");
  return credentials;
}

const std::string removalPrefix = "Switched to DNS-only, but couldn't remove Hearthwall's rules from the router: ";

}  // namespace

const std::string& RouterService::missingPasswordText() {
  static const std::string text = "The OpenWrt password is missing from the keyring. Enter it again in Settings.";
  return text;
}

const std::string& RouterService::removalPasswordText() {
  static const std::string text =
      "The OpenWrt password is missing from the keyring. Type the router's password to remove its rules.";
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

template <class Job, class Finish>
void RouterService::askKeyring(Job job, Finish finish) {
  BlockingWorker& worker = dependencies_.keyringWorker ? *dependencies_.keyringWorker : work_.worker();
  work_.runWithin(worker, keyringDeadline, std::move(job), std::move(finish), [] { return KeyringError::notAnswering(); },
                  [keyring = dependencies_.keyring] { keyring->cancelPending(); });
}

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
  enqueue(Step{Step::Kind::connect, [](RouterService& self, Step&) {
                 self.connect([weak = self.weak()] {
                   if (const auto me = weak.lock()) me->stepDone();
                 });
               }, {}});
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
  // A keyring that didn't answer at the last connect may be unlocked now.
  if (keyringSilent_) {
    enqueue(Step{Step::Kind::connect, [](RouterService& self, Step&) {
                   self.connect([weak = self.weak()] {
                     if (const auto me = weak.lock()) me->stepDone();
                   });
                 }, {}});
  }
  // The router's rules are read back, not trusted: anyone who reaches its web page can disable,
  // delete or narrow one, and the app would show the device blocked while it is not.
  apply([weak = weak()] {
    if (const auto self = weak.lock()) {
      self->ticker_.schedule<RouterService>(tickerPeriod, self, [](RouterService& me) { me.tick(); });
    }
  }, Check::always);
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
    if (!storeUnreadLogged_) dependencies_.logger->error(formatLog("Couldn't read the stored router: %s", error.what()));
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
            self->connection_.set(Connection::failed(keyring->message()));
          } else {
            // A keyring that fails counts as a missing password.
            self->connection_.set(Connection::failed(missingPasswordText()));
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
    targets = DeviceRepository(*dependencies_.context)
                  .activeBlocks(dependencies_.clock->now(), *dependencies_.calendar());
  } catch (...) {
    pushError_ = describe(std::current_exception());
    showApplyError();
    finished();
    return;
  }
  RouterBlockSet desired;
  for (const auto& [mac, until] : targets) desired.insert(RouterBlock{mac, until});
  if (check == Check::ifChanged && lastApplied_ && *lastApplied_ == desired) {
    finished();
    return;
  }
  const auto adapter = adapter_.get();
  work_.run([adapter, desired] { adapter->sync(desired); },
            [weak = weak(), adapter, desired, finished](Outcome<void> outcome) {
              if (const auto self = weak.lock()) self->finishPush(adapter, desired, outcome);
              finished();
            });
}

void RouterService::finishPush(const std::shared_ptr<RouterAdapter>& pushed, const RouterBlockSet& desired,
                               const Outcome<void>& outcome) {
  // Only steps of the line replace the adapter, so the answer is the current router's.
  if (pushed != adapter_.get()) return;
  if (outcome.ok()) {
    lastApplied_ = desired;
    pushError_.reset();
    showApplyError();
    if (connection_.get().kind() == Connection::Kind::failed) refreshConnection();
    return;
  }
  const std::string description = outcome.errorDescription();
  dependencies_.logger->error(formatLog("Router block sync failed: %s", description.c_str()));
  pushError_ = "The router didn't accept the change (" + description + "). Hearthwall's DNS filter is still blocking.";
  showApplyError();
  connection_.set(Connection::failed(description));
  // Part of the set may be staged or committed on the router, or not in force: whatever the next
  // set is, even the one accepted before, it must go out to put the router right.
  lastApplied_.reset();
  scheduleApply(retryDelay);
}

void RouterService::showApplyError() { applyError_.set(pushError_ ? pushError_ : removalError()); }

// ---- Router check, settings

void RouterService::refreshConnection(Done done) {
  if (keyringSilent_) {
    enqueue(Step{Step::Kind::connect, [done](RouterService& self, Step&) {
                   self.connect([weak = self.weak(), done] {
                     if (done) done();
                     if (const auto me = weak.lock()) me->stepDone();
                   });
                 }, {}});
    return;
  }
  if (!canPush()) {
    if (done) done();
    return;
  }
  connection_.set(Connection::checking());
  const auto adapter = adapter_.get();
  work_.run([adapter] { return adapter->routerInfo(); },
            [weak = weak(), adapter, done](Outcome<GatewayInfo> facts) {
              const auto self = weak.lock();
              if (self && adapter == self->adapter_.get()) {
                self->connection_.set(facts.ok() ? Connection::connected(facts.value())
                                                 : Connection::failed(facts.errorDescription()));
              }
              if (done) done();
            });
}

void RouterService::saveSettings(OpenWrtCredentials credentials, std::function<void(Outcome<void>)> done) {
  std::shared_ptr<RouterAdapter> adapter;
  try {
    adapter = dependencies_.makeAdapter(credentials);
  } catch (...) {
    done(Outcome<void>::failure(std::current_exception()));
    return;
  }
  connection_.set(Connection::checking());
  enqueue(Step{Step::Kind::settings,
               [credentials = std::move(credentials), adapter, done](RouterService& self, Step&) {
                 self.beginSettings(credentials, adapter, done);
               },
               {}});
}

void RouterService::beginSettings(OpenWrtCredentials credentials, std::shared_ptr<RouterAdapter> adapter,
                                  std::function<void(Outcome<void>)> done) {
  // Router work in line before it (a switch to DNS-only) may have shown its own state meanwhile.
  connection_.set(Connection::checking());
  // The password is stored only for a router that accepted it. Either failure goes to the caller
  // after the stored settings are put back.
  work_.run([adapter] { return adapter->routerInfo(); },
            [weak = weak(), adapter, credentials, done](Outcome<GatewayInfo> checked) {
              const auto self = weak.lock();
              if (!self) return;
              if (!checked.ok()) {
                self->failSettings(done, checked.error());
                return;
              }
              self->askKeyring(
                  [keyring = self->dependencies_.keyring, password = credentials.password,
                   account = accountFor(credentials.host)] { keyring->save(password, account); },
                  [weak, adapter, credentials, facts = checked.value(), done](Outcome<void> saved) {
                    const auto me = weak.lock();
                    if (!me) return;
                    if (!saved.ok()) {
                      me->failSettings(done, saved.error());
                      return;
                    }
                    me->storeSettings(credentials, adapter, facts, done);
                  });
            });
}

void RouterService::storeSettings(const OpenWrtCredentials& credentials, const std::shared_ptr<RouterAdapter>& adapter,
                                  const GatewayInfo& facts, const std::function<void(Outcome<void>)>& done) {
  const std::string account = accountFor(credentials.host);
  std::optional<std::string> oldAccount;
  try {
    const auto routers = dependencies_.context->fetch<Router>();
    auto router = routers.empty() ? nullptr : routers.front();
    if (!router) {
      router = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "", credentials.host,
                                        RouterAdapterType::openWrt, std::nullopt, std::nullopt);
      dependencies_.context->insert(router);
    } else if (router->adapterType() == RouterAdapterType::openWrt && router->gatewayIP != credentials.host) {
      // Another router now, or this one under another address: the rules on the one left behind
      // are owed, with its password, until they are off (or until they turn out to be this one's).
      const auto current = adapter_.get();
      recordRemoval(*router, current && current->canEnforceBlocks() ? current : nullptr);
      router->keyringRef.reset();
    }
    if (router->keyringRef && *router->keyringRef != account) oldAccount = router->keyringRef;
    router->setBrand(RouterBrand::openWrt);
    router->setAdapterType(RouterAdapterType::openWrt);
    router->gatewayIP = credentials.host;
    if (facts.model) router->model = *facts.model;
    router->firmwareVersion = facts.firmwareVersion;
    router->username = credentials.username;
    router->useHTTPS = credentials.useHTTPS;
    router->keyringRef = account;
    router->lastReachable = dependencies_.clock->now();
    dependencies_.context->save();
  } catch (...) {
    failSettings(done, std::current_exception());
    return;
  }
  if (!oldAccount || accountInUse(*oldAccount, nullptr)) {
    switchToSettings(adapter, facts, done);
    return;
  }
  // The old account's password is no longer needed; a failure leaves only clutter. The delete ends
  // before the step does, so no later step's save of that account can be overtaken by it.
  askKeyring([keyring = dependencies_.keyring, old = *oldAccount] { keyring->remove(old); },
             [weak = weak(), adapter, facts, done](Outcome<void>) {
               if (const auto self = weak.lock()) self->switchToSettings(adapter, facts, done);
             });
}

void RouterService::switchToSettings(const std::shared_ptr<RouterAdapter>& adapter, const GatewayInfo& facts,
                                     const std::function<void(Outcome<void>)>& done) {
  ++connectGeneration_;
  keyringSilent_ = false;
  adapter_.set(adapter);
  connection_.set(Connection::connected(facts));
  lastApplied_.reset();
  push(Check::always, [weak = weak(), done] {
    done(Outcome<void>::success());
    const auto self = weak.lock();
    if (!self) return;
    // A removal owed by this router (now controlled again) ends; one owed by the router just left
    // is tried.
    if (self->isRemovalPending()) self->retryRemovals();
    self->stepDone();
  });
}

void RouterService::failSettings(const std::function<void(Outcome<void>)>& done, std::exception_ptr error) {
  auto finish = [weak = weak(), done, error] {
    done(Outcome<void>::failure(error));
    if (const auto self = weak.lock()) self->stepDone();
  };
  const auto keyring = detail::errorAs<KeyringError>(error);
  if (keyring && keyring->kind() == KeyringErrorKind::notAnswering && canPush()) {
    // Nothing was stored, and the adapter in place is the stored settings' own: asking the silent
    // keyring again to rebuild it would hold the line up once more. A check gives back the state.
    refreshConnection(std::move(finish));
    return;
  }
  // What the stored settings give, as before the attempt.
  connect(std::move(finish));
}

// ---- Removals owed by routers no longer controlled

void RouterService::removeRouter(Done done) {
  for (auto& step : line_) {
    if (step.kind == Step::Kind::removal) {
      if (done) step.waiters.push_back(std::move(done));
      return;
    }
  }
  // A push waiting in line would go to the router being left: it is judged after the switch,
  // when there is no router to send to.
  std::vector<Step> pushes;
  for (auto step = line_.begin(); step != line_.end();) {
    if (step->kind == Step::Kind::push) {
      pushes.push_back(std::move(*step));
      step = line_.erase(step);
    } else {
      ++step;
    }
  }
  std::vector<Done> waiters;
  if (done) waiters.push_back(std::move(done));
  line_.push_back(Step{Step::Kind::removal,
                       [](RouterService& self, Step& mine) { self.beginRemoval(std::move(mine.waiters)); },
                       std::move(waiters)});
  for (auto& step : pushes) line_.push_back(std::move(step));
  pump();
}

void RouterService::beginRemoval(std::vector<Done> waiters) {
  // A waiting push or retry would put rules back on the router after they were taken off.
  pendingApply_.cancel();
  if (const auto router = currentRouter()) {
    if (router->adapterType() == RouterAdapterType::openWrt) {
      // Recorded before anything is tried: the rules are owed from now on, password or not,
      // whatever this run lives to see.
      recordRemoval(*router, canPush() ? adapter_.get() : nullptr);
      router->keyringRef.reset();
    }
    router->setAdapterType(RouterAdapterType::dnsOnly);
    if (router->brand() == RouterBrand::openWrt) router->setBrand(RouterBrand::unknown);
    saveStore();
  }
  // The step ends once the DNS-only adapter is in place, so a push asked for meanwhile finds no
  // router to send to, and once the removal has been tried.
  connect([weak = weak(), waiters = std::move(waiters)]() mutable {
    const auto self = weak.lock();
    if (!self) return;
    self->runRemovals([weak = self->weak(), waiters = std::move(waiters)]() mutable {
      if (const auto me = weak.lock()) me->stepDone(std::move(waiters));
    });
  });
}

void RouterService::recordRemoval(const Router& router, std::shared_ptr<RouterAdapter> reaching) {
  for (const auto& owed : dependencies_.context->fetch<RouterRemoval>()) {
    if (owed->host == router.gatewayIP) {
      // Owed already (an earlier switch): the password the record names is the newer one.
      if (router.keyringRef) owed->keyringRef = router.keyringRef;
      if (reaching) removalAdapters_[router.gatewayIP] = std::move(reaching);
      return;
    }
  }
  dependencies_.context->insert(std::make_shared<RouterRemoval>(UUID::random(), router.gatewayIP, router.useHTTPS,
                                                                router.username.value_or("root"), router.keyringRef,
                                                                dependencies_.clock->now()));
  if (reaching) removalAdapters_[router.gatewayIP] = std::move(reaching);
}

void RouterService::retryRemovals() {
  for (const auto& step : line_) {
    if (step.kind == Step::Kind::removals) return;
  }
  enqueue(Step{Step::Kind::removals, [](RouterService& self, Step&) {
                 self.runRemovals([weak = self.weak()] {
                   if (const auto me = weak.lock()) me->stepDone();
                 });
               }, {}});
}

void RouterService::runRemovals(Done finished) {
  removalRetry_.cancel();
  std::vector<UUID> owed;
  for (const auto& removal : dependencies_.context->fetch<RouterRemoval>()) owed.push_back(removal->id());
  removeNext(std::move(owed), 0, std::move(finished));
}

void RouterService::removeNext(std::vector<UUID> owed, std::size_t index, Done finished) {
  if (index == owed.size()) {
    showApplyError();
    std::optional<std::string> waiting;
    bool failed = false;
    for (const auto& removal : dependencies_.context->fetch<RouterRemoval>()) {
      const auto problem = removalProblems_.find(removal->id());
      if (problem == removalProblems_.end()) continue;
      if (problem->second == removalPasswordText()) {
        if (!waiting) waiting = removal->host;
      } else {
        failed = true;
      }
    }
    removalNeedsPassword_.set(waiting);
    if (failed) {
      removalRetry_.schedule<RouterService>(retryDelay, weak(), [](RouterService& self) { self.retryRemovals(); });
    }
    finished();
    return;
  }
  const UUID id = owed[index];
  Done next = [weak = weak(), owed, index, finished]() mutable {
    if (const auto self = weak.lock()) self->removeNext(std::move(owed), index + 1, std::move(finished));
  };
  const auto removal = dependencies_.context->find<RouterRemoval>(id);
  if (!removal) {
    next();
    return;
  }
  const auto router = currentRouter();
  if (router && router->adapterType() == RouterAdapterType::openWrt && router->gatewayIP == removal->host) {
    // That router is controlled again: the set pushed to it replaces whatever the removal was for.
    forgetRemoval(id, std::move(next));
    return;
  }
  if (const auto known = removalAdapters_.find(removal->host); known != removalAdapters_.end()) {
    attemptRemoval(id, known->second, std::move(next));
    return;
  }
  const auto problem = removalProblems_.find(id);
  if (!removal->keyringRef || (problem != removalProblems_.end() && problem->second == removalPasswordText())) {
    // Asking the keyring again would find nothing new (and may bring up its unlock prompt each
    // time): the password typed for it, or the next start, takes it up.
    noteRemoval(id, removalPasswordText());
    next();
    return;
  }
  OpenWrtCredentials credentials;
  credentials.host = removal->host;
  credentials.useHTTPS = removal->useHTTPS;
  credentials.username = removal->username;
  askKeyring([keyring = dependencies_.keyring, account = *removal->keyringRef] { return keyring->routerPassword(account); },
             [weak = weak(), id, credentials, next](Outcome<std::optional<std::string>> password) mutable {
               const auto self = weak.lock();
               if (!self) return;
               if (!password.ok()) {
                 const auto keyring = password.errorAs<KeyringError>();
                 self->noteRemoval(id, keyring && keyring->kind() == KeyringErrorKind::notAnswering
                                           ? keyring->message()
                                           : removalPasswordText());
                 next();
                 return;
               }
               if (!password.value()) {
                 self->noteRemoval(id, removalPasswordText());
                 next();
                 return;
               }
               credentials.password = std::move(*password.value());
               std::shared_ptr<RouterAdapter> adapter;
               try {
                 adapter = self->dependencies_.makeAdapter(credentials);
               } catch (...) {
                 self->noteRemoval(id, describe(std::current_exception()));
                 next();
                 return;
               }
               self->attemptRemoval(id, adapter, std::move(next));
             });
}

void RouterService::attemptRemoval(const UUID& id, const std::shared_ptr<RouterAdapter>& adapter, Done next) {
  work_.run([adapter] { adapter->sync({}); }, [weak = weak(), id, adapter, next](Outcome<void> removed) mutable {
    const auto self = weak.lock();
    if (!self) return;
    const auto removal = self->dependencies_.context->find<RouterRemoval>(id);
    if (!removal) {
      next();
      return;
    }
    if (!removed.ok()) {
      // Kept, with what reaches the router: the rules still block there, often with no end.
      self->removalAdapters_[removal->host] = adapter;
      self->noteRemoval(id, removed.errorDescription());
      next();
      return;
    }
    if (self->canPush()) {
      // The router now controlled may be the one the removal reached under another address: what
      // it enforces is no longer known, so its whole set goes out again, next in line (not after
      // a wait a save could push further off).
      self->lastApplied_.reset();
      self->apply();
    }
    self->forgetRemoval(id, std::move(next));
  });
}

void RouterService::forgetRemoval(const UUID& id, Done next) {
  const auto removal = dependencies_.context->find<RouterRemoval>(id);
  if (!removal) {
    next();
    return;
  }
  const auto account = removal->keyringRef;
  removalAdapters_.erase(removal->host);
  removalProblems_.erase(id);
  dependencies_.context->deleteRecord(*removal);
  saveStore();
  if (!account || accountInUse(*account, nullptr)) {
    next();
    return;
  }
  // The password is no longer needed. The delete ends before the step does, so no later step's
  // save of that account can be overtaken by it.
  askKeyring([keyring = dependencies_.keyring, account = *account] { keyring->remove(account); },
             [next](Outcome<void>) mutable { next(); });
}

void RouterService::noteRemoval(const UUID& id, std::string description) {
  removalProblems_[id] = std::move(description);
}

bool RouterService::accountInUse(const std::string& account, const RouterRemoval* besides) const {
  const auto router = currentRouter();
  if (router && router->keyringRef == account) return true;
  for (const auto& removal : dependencies_.context->fetch<RouterRemoval>()) {
    if (removal.get() != besides && removal->keyringRef == account) return true;
  }
  return false;
}

std::optional<std::string> RouterService::removalError() const {
  const auto router = currentRouter();
  const bool controlsAnother = router && router->adapterType() == RouterAdapterType::openWrt;
  for (const auto& removal : dependencies_.context->fetch<RouterRemoval>()) {
    const auto problem = removalProblems_.find(removal->id());
    if (problem == removalProblems_.end()) continue;
    if (controlsAnother) {
      return "Couldn't remove Hearthwall's rules from the router at " + removal->host +
             ", which Hearthwall no longer controls: " + problem->second;
    }
    return removalPrefix + problem->second;
  }
  return std::nullopt;
}

void RouterService::removeRulesWithPassword(std::string host, std::string password,
                                            std::function<void(Outcome<void>)> done) {
  enqueue(Step{Step::Kind::typedPassword,
               [host = std::move(host), password = std::move(password), done](RouterService& self, Step&) {
                 self.beginTypedPassword(host, password, done);
               },
               {}});
}

void RouterService::beginTypedPassword(const std::string& host, const std::string& password,
                                       const std::function<void(Outcome<void>)>& done) {
  std::shared_ptr<RouterRemoval> removal;
  for (const auto& owed : dependencies_.context->fetch<RouterRemoval>()) {
    if (owed->host == host) removal = owed;
  }
  const auto finish = [weak = weak(), done](Outcome<void> outcome) {
    done(std::move(outcome));
    if (const auto self = weak.lock()) self->stepDone();
  };
  if (!removal) {
    // Made meanwhile, or no longer owed.
    finish(Outcome<void>::success());
    return;
  }
  OpenWrtCredentials credentials{removal->host, removal->useHTTPS, removal->username, password};
  std::shared_ptr<RouterAdapter> adapter;
  try {
    adapter = dependencies_.makeAdapter(credentials);
  } catch (...) {
    finish(Outcome<void>::failure(std::current_exception()));
    return;
  }
  const UUID id = removal->id();
  work_.run([adapter] { adapter->sync({}); }, [weak = weak(), id, adapter, password, finish](Outcome<void> removed) {
    const auto self = weak.lock();
    if (!self) return;
    const auto owed = self->dependencies_.context->find<RouterRemoval>(id);
    if (removed.ok() || !owed) {
      self->forgetRemoval(id, [weak, finish] {
        if (const auto me = weak.lock()) {
          me->removalNeedsPassword_.set(std::nullopt);
          me->showApplyError();
          me->retryRemovals();  // any other removal still owed, and the texts of those
        }
        finish(Outcome<void>::success());
      });
      return;
    }
    const auto refused = removed.errorAs<RouterError>();
    if (refused && refused->kind() == RouterErrorKind::badCredentials) {
      finish(removed);
      return;
    }
    // The password works as far as anyone can tell; the router is out of reach for now. It is
    // kept for the retries, in the keyring for later runs.
    self->removalAdapters_[owed->host] = adapter;
    self->noteRemoval(id, removed.errorDescription());
    self->removalNeedsPassword_.set(std::nullopt);
    self->showApplyError();
    const std::string account = owed->keyringRef.value_or(accountFor(owed->host));
    self->askKeyring([keyring = self->dependencies_.keyring, password, account] { keyring->save(password, account); },
                     [weak, id, account, removed, finish](Outcome<void> saved) {
                       const auto me = weak.lock();
                       if (me && saved.ok()) {
                         if (const auto still = me->dependencies_.context->find<RouterRemoval>(id)) {
                           still->keyringRef = account;
                           me->saveStore();
                         }
                       }
                       if (me) {
                         me->removalRetry_.schedule<RouterService>(retryDelay, weak,
                                                                   [](RouterService& self) { self.retryRemovals(); });
                       }
                       finish(removed);
                     });
  });
}

}  // namespace hearthwall
