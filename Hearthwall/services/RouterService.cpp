#include "Hearthwall/services/RouterService.h"

#include <algorithm>

#include "HearthwallData/DeviceRepository.h"
#include "core/Constants.h"
#include "platform/HttpClient.h"
#include "router/OpenWrtAdapter.h"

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

std::shared_ptr<RouterClientListing> RouterService::clientListing() const {
  const auto& adapter = adapter_.get();
  if (!adapter || adapter->adapterType() != RouterAdapterType::openWrt) return nullptr;
  return std::dynamic_pointer_cast<RouterClientListing>(adapter);
}

bool RouterService::canPush() const { return adapter_.get() && adapter_.get()->canEnforceBlocks(); }

std::optional<std::string> RouterService::quietApplyError() const {
  if (pendingRemoval_ && !pendingRemoval_->text.empty()) return pendingRemoval_->text;
  return std::nullopt;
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
  enqueue(Step{Step::Kind::connect, [](RouterService& self, std::vector<Done>) {
                 self.connect([weak = self.weak()] {
                   if (const auto me = weak.lock()) me->stepDone();
                 });
               }, {}});
  scheduleExpiry();
  ticker_.schedule<RouterService>(tickerPeriod, weak(), [](RouterService& self) { self.tick(); });
}

void RouterService::householdSaved() {
  if (!started_) return;
  scheduleApply(saveDelay);
  scheduleExpiry();
}

void RouterService::tick() {
  apply([weak = weak()] {
    if (const auto self = weak.lock()) {
      self->ticker_.schedule<RouterService>(tickerPeriod, self, [](RouterService& me) { me.tick(); });
    }
  });
}

std::shared_ptr<Router> RouterService::currentRouter() const {
  const auto routers = dependencies_.context->fetch<Router>();
  return routers.empty() ? nullptr : routers.front();
}

void RouterService::connect(Done done) {
  const std::uint64_t generation = ++connectGeneration_;
  passwordMissing_ = false;
  std::shared_ptr<Router> router;
  try {
    router = currentRouter();
  } catch (...) {
  }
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
    adapter_.set(std::make_shared<DNSOnlyAdapter>(router->gatewayIP));
    connection_.set(Connection::dnsOnly());
    if (router->keyringRef && !pendingRemoval_) {
      resumeRemoval(*router, finish);
      return;
    }
    finish();
    return;
  }
  OpenWrtCredentials credentials = storedCredentials(*router);
  work_.run(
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
        // A keyring that fails counts as a missing password.
        if (!password.ok() || !password.value()) {
          self->passwordMissing_ = true;
          self->adapter_.set(std::make_shared<DNSOnlyAdapter>(credentials.host));
          self->connection_.set(Connection::failed(missingPasswordText()));
          finish();
          return;
        }
        credentials.password = std::move(*password.value());
        std::shared_ptr<RouterAdapter> adapter;
        try {
          adapter = self->dependencies_.makeAdapter(credentials);
        } catch (...) {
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
  step.start(*this, std::move(step.waiters));
}

void RouterService::stepDone(std::vector<Done> waiters) {
  stepUnderWay_ = false;
  for (const auto& done : waiters) {
    if (done) done();
  }
  pump();
}

// ---- Pushes

void RouterService::apply(Done done) {
  // A push waiting in line is judged when its turn comes, with the set and the adapter of then:
  // one is enough.
  for (auto& step : line_) {
    if (step.kind == Step::Kind::push) {
      if (done) step.waiters.push_back(std::move(done));
      return;
    }
  }
  std::vector<Done> waiters;
  if (done) waiters.push_back(std::move(done));
  enqueue(Step{Step::Kind::push, [](RouterService& self, std::vector<Done> waiting) {
                 self.push([weak = self.weak(), waiting = std::move(waiting)]() mutable {
                   if (const auto me = weak.lock()) me->stepDone(std::move(waiting));
                 });
               }, std::move(waiters)});
}

void RouterService::push(Done finished) {
  if (!canPush()) {
    applyError_.set(quietApplyError());
    finished();
    return;
  }
  std::map<MACAddress, std::optional<Moment>> targets;
  try {
    targets = DeviceRepository(*dependencies_.context)
                  .activeBlocks(dependencies_.clock->now(), *dependencies_.calendar());
  } catch (...) {
    applyError_.set(describe(std::current_exception()));
    finished();
    return;
  }
  RouterBlockSet desired;
  for (const auto& [mac, until] : targets) desired.insert(RouterBlock{mac, until});
  if (lastApplied_ && *lastApplied_ == desired) {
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
    applyError_.set(quietApplyError());
    if (connection_.get().kind() == Connection::Kind::failed) refreshConnection();
    return;
  }
  const std::string description = outcome.errorDescription();
  dependencies_.logger->error(formatLog("Router block sync failed: %s", description.c_str()));
  applyError_.set("The router didn't accept the change (" + description + "). Hearthwall's DNS filter is still blocking.");
  connection_.set(Connection::failed(description));
  // Part of the set may be staged or committed on the router, or not in force: whatever the next
  // set is, even the one accepted before, it must go out to put the router right.
  lastApplied_.reset();
  scheduleApply(retryDelay);
}

// ---- Router check, settings, removal

void RouterService::refreshConnection(Done done) {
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
               [credentials = std::move(credentials), adapter, done](RouterService& self, std::vector<Done>) {
                 self.beginSettings(credentials, adapter, done);
               },
               {}});
}

void RouterService::beginSettings(OpenWrtCredentials credentials, std::shared_ptr<RouterAdapter> adapter,
                                  std::function<void(Outcome<void>)> done) {
  // Router work in line before it (a switch to DNS-only) may have shown its own state meanwhile.
  connection_.set(Connection::checking());
  const std::string account = accountFor(credentials.host);
  // The check and the keyring save run as one job: the password is stored only for a router that
  // accepted it. Either failure goes to the caller after the stored settings are put back.
  work_.run(
      [adapter, keyring = dependencies_.keyring, password = credentials.password, account] {
        GatewayInfo facts = adapter->routerInfo();
        keyring->save(password, account);
        return facts;
      },
      [weak = weak(), adapter, credentials, done](Outcome<GatewayInfo> checked) {
        const auto self = weak.lock();
        if (!self) return;
        if (!checked.ok()) {
          self->failSettings(done, checked.error());
          return;
        }
        self->storeSettings(credentials, adapter, checked.value(), done);
      });
}

void RouterService::storeSettings(const OpenWrtCredentials& credentials, const std::shared_ptr<RouterAdapter>& adapter,
                                  const GatewayInfo& facts, const std::function<void(Outcome<void>)>& done) {
  const std::string account = accountFor(credentials.host);
  std::optional<std::string> oldAccount;
  try {
    auto router = currentRouter();
    if (!router) {
      router = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "", credentials.host,
                                        RouterAdapterType::openWrt, std::nullopt, std::nullopt);
      dependencies_.context->insert(router);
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
  if (!oldAccount) {
    switchToSettings(credentials.host, adapter, facts, done);
    return;
  }
  // The old router's password is no longer needed; a failure leaves only clutter. The delete ends
  // before the step does, so no later step's save of that account can be overtaken by it.
  work_.run([keyring = dependencies_.keyring, old = *oldAccount] { keyring->remove(old); },
            [weak = weak(), host = credentials.host, adapter, facts, done](Outcome<void>) {
              if (const auto self = weak.lock()) self->switchToSettings(host, adapter, facts, done);
            });
}

void RouterService::switchToSettings(const std::string& host, const std::shared_ptr<RouterAdapter>& adapter,
                                     const GatewayInfo& facts, const std::function<void(Outcome<void>)>& done) {
  // Rules a removal could not take off this router are replaced by the full set below.
  if (pendingRemoval_ && (!pendingRemoval_->adapter || pendingRemoval_->host == host)) {
    pendingRemoval_.reset();
    removalRetry_.cancel();
  }
  passwordMissing_ = false;
  ++connectGeneration_;
  adapter_.set(adapter);
  connection_.set(Connection::connected(facts));
  lastApplied_.reset();
  push([weak = weak(), done] {
    done(Outcome<void>::success());
    if (const auto self = weak.lock()) self->stepDone();
  });
}

void RouterService::failSettings(const std::function<void(Outcome<void>)>& done, std::exception_ptr error) {
  // What the stored settings give, as before the attempt.
  connect([weak = weak(), done, error] {
    done(Outcome<void>::failure(error));
    if (const auto self = weak.lock()) self->stepDone();
  });
}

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
                       [](RouterService& self, std::vector<Done> waiting) { self.beginRemoval(std::move(waiting)); },
                       std::move(waiters)});
  for (auto& step : pushes) line_.push_back(std::move(step));
  pump();
}

void RouterService::beginRemoval(std::vector<Done> waiters) {
  // A waiting push or retry would put rules back on the router after they were taken off.
  pendingApply_.cancel();
  std::shared_ptr<Router> router;
  try {
    router = currentRouter();
  } catch (...) {
  }
  const std::string host = router ? router->gatewayIP : std::string();
  if (canPush()) {
    const auto adapter = adapter_.get();
    const auto account = router ? router->keyringRef : std::nullopt;
    work_.run([adapter] { adapter->sync({}); },
              [weak = weak(), adapter, host, account, waiters = std::move(waiters)](Outcome<void> removed) mutable {
                if (const auto self = weak.lock()) self->finishRemoval(adapter, host, account, removed, std::move(waiters));
              });
    return;
  }
  if (passwordMissing_) {
    // Nothing can reach the router's rules without its password; say so until new settings
    // replace them.
    pendingRemoval_ = PendingRemoval{nullptr, host, removalPrefix + missingPasswordText(), std::nullopt};
    applyError_.set(pendingRemoval_->text);
  }
  switchToDNSOnly(std::move(waiters));
}

void RouterService::finishRemoval(const std::shared_ptr<RouterAdapter>& adapter, const std::string& host,
                                  const std::optional<std::string>& account, const Outcome<void>& removed,
                                  std::vector<Done> waiters) {
  if (removed.ok()) {
    // The rules are off the router: a failed push to it no longer says anything.
    applyError_.set(quietApplyError());
  } else {
    // Kept: the rules still block on the router, often with no end. So is the password that can
    // remove them, with its account in the record, until they are gone.
    pendingRemoval_ = PendingRemoval{adapter, host, removalPrefix + removed.errorDescription(), account};
    applyError_.set(pendingRemoval_->text);
    removalRetry_.schedule<RouterService>(retryDelay, weak(), [](RouterService& me) { me.retryRemoval(); });
  }
  switchToDNSOnly(std::move(waiters));
}

void RouterService::switchToDNSOnly(std::vector<Done> waiters) {
  std::shared_ptr<Router> router;
  try {
    router = currentRouter();
  } catch (...) {
  }
  std::optional<std::string> account;
  if (router) {
    // The password a removal still needs stays, and so does its account, so that a later start
    // can still remove the rules.
    const bool needed = pendingRemoval_ && pendingRemoval_->account && pendingRemoval_->account == router->keyringRef;
    if (!needed) account = std::exchange(router->keyringRef, std::nullopt);
    router->setAdapterType(RouterAdapterType::dnsOnly);
    if (router->brand() == RouterBrand::openWrt) router->setBrand(RouterBrand::unknown);
    try {
      dependencies_.context->save();
    } catch (...) {
    }
  }
  // The step ends once the DNS-only adapter is in place, so a push asked for meanwhile finds no
  // router to send to; and once the password is gone, so settings saved meanwhile store theirs
  // after this delete, never before it.
  auto finish = [weak = weak(), waiters = std::move(waiters)]() mutable {
    const auto self = weak.lock();
    if (!self) return;
    self->connect([weak = self->weak(), waiters = std::move(waiters)]() mutable {
      if (const auto me = weak.lock()) me->stepDone(std::move(waiters));
    });
  };
  if (!account) {
    finish();
    return;
  }
  work_.run([keyring = dependencies_.keyring, account = *account] { keyring->remove(account); },
            [finish](Outcome<void>) mutable { finish(); });
}

void RouterService::retryRemoval() {
  for (const auto& step : line_) {
    if (step.kind == Step::Kind::removalRetry) return;
  }
  enqueue(Step{Step::Kind::removalRetry, [](RouterService& self, std::vector<Done>) { self.beginRetryRemoval(); }, {}});
}

void RouterService::beginRetryRemoval() {
  // New settings for that router may have replaced the removal while this waited in line.
  if (!pendingRemoval_ || !pendingRemoval_->adapter) {
    stepDone();
    return;
  }
  const auto adapter = pendingRemoval_->adapter;
  work_.run([adapter] { adapter->sync({}); }, [weak = weak(), adapter](Outcome<void> removed) {
    if (const auto self = weak.lock()) self->finishRetryRemoval(adapter, removed);
  });
}

void RouterService::finishRetryRemoval(const std::shared_ptr<RouterAdapter>& adapter, const Outcome<void>& removed) {
  if (canPush()) {
    // The router now controlled may be the one the removal reached under another address: what
    // it enforces is no longer known, so its whole set goes out again.
    lastApplied_.reset();
    scheduleApply(std::chrono::nanoseconds(0));
  }
  if (!pendingRemoval_ || pendingRemoval_->adapter != adapter) {
    stepDone();
    return;
  }
  if (!removed.ok()) {
    pendingRemoval_->text = removalPrefix + removed.errorDescription();
    applyError_.set(pendingRemoval_->text);
    removalRetry_.schedule<RouterService>(retryDelay, weak(), [](RouterService& me) { me.retryRemoval(); });
    stepDone();
    return;
  }
  const PendingRemoval done = *std::exchange(pendingRemoval_, std::nullopt);
  // Its text goes; a failed push to the router now controlled keeps its own.
  if (!canPush() || applyError_.get() == done.text) applyError_.set(std::nullopt);
  // The password it kept is no longer needed, unless settings saved since use that account.
  std::shared_ptr<Router> router;
  try {
    router = currentRouter();
  } catch (...) {
  }
  if (!done.account || (router && router->adapterType() == RouterAdapterType::openWrt && router->keyringRef == done.account)) {
    stepDone();
    return;
  }
  if (router && router->keyringRef == done.account) {
    router->keyringRef.reset();
    try {
      dependencies_.context->save();
    } catch (...) {
    }
  }
  work_.run([keyring = dependencies_.keyring, account = *done.account] { keyring->remove(account); },
            [weak = weak()](Outcome<void>) {
              if (const auto self = weak.lock()) self->stepDone();
            });
}

void RouterService::resumeRemoval(const Router& router, Done done) {
  OpenWrtCredentials credentials = storedCredentials(router);
  const std::string account = *router.keyringRef;
  work_.run([keyring = dependencies_.keyring, account] { return keyring->routerPassword(account); },
            [weak = weak(), credentials, account, done](Outcome<std::optional<std::string>> password) mutable {
              const auto self = weak.lock();
              if (self && !self->pendingRemoval_) {
                std::shared_ptr<RouterAdapter> adapter;
                if (password.ok() && password.value()) {
                  credentials.password = std::move(*password.value());
                  try {
                    adapter = self->dependencies_.makeAdapter(credentials);
                  } catch (...) {
                  }
                }
                if (adapter) {
                  // Tried at once; its text shows only if this try fails too.
                  self->pendingRemoval_ = PendingRemoval{adapter, credentials.host, {}, account};
                  self->retryRemoval();
                } else {
                  self->pendingRemoval_ =
                      PendingRemoval{nullptr, credentials.host, removalPrefix + missingPasswordText(), account};
                  self->applyError_.set(self->pendingRemoval_->text);
                }
              }
              if (done) done();
            });
}

}  // namespace hearthwall
