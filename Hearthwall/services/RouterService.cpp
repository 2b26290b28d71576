#include "Hearthwall/services/RouterService.h"

#include <algorithm>

#include "HearthwallData/DeviceRepository.h"
#include "core/Constants.h"
#include "platform/HttpClient.h"
#include "router/OpenWrtAdapter.h"

namespace hearthwall {

namespace {

std::string accountFor(const std::string& host) { return "openwrt@" + host; }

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
  if (pendingRemoval_) return pendingRemoval_->text;
  return std::nullopt;
}

// ---- Start, connect, timers

void RouterService::start() {
  if (saveObserver_) return;
  saveObserver_ = StoreSaves::subscribe([weak = weak()](const SaveEvent&) {
    if (const auto self = weak.lock()) {
      self->scheduleApply(saveDelay);
      self->scheduleExpiry();
    }
  });
  try {
    DeviceRepository(*dependencies_.context).clearExpiredPauses(dependencies_.clock->now());
  } catch (...) {
    // The wake-up below, or the next one, clears them.
  }
  connect();
  scheduleExpiry();
  ticker_.schedule<RouterService>(tickerPeriod, weak(), [](RouterService& self) { self.tick(); });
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
    finish();
    return;
  }
  OpenWrtCredentials credentials;
  credentials.host = router->gatewayIP;
  credentials.useHTTPS = router->useHTTPS;
  credentials.username = router->username.value_or("root");
  work_.run(
      [keychain = dependencies_.keychain, account = router->keychainRef]() -> std::optional<std::string> {
        if (!account) return std::nullopt;
        return keychain->routerPassword(*account);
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

// ---- Pushes

void RouterService::apply(Done done) {
  if (done) waiters_.push_back(std::move(done));
  if (step_ != Step::idle || removalWaiters_) {
    // The line is taken by a push, which is never cut short, or by a removal, after which no
    // push may reach that router: this one is judged once the line is free, against the adapter
    // in place then.
    pushAgain_ = true;
    return;
  }
  if (!canPush()) {
    applyError_.set(quietApplyError());
    runWaiters();
    return;
  }
  std::map<MACAddress, std::optional<Moment>> targets;
  try {
    targets = DeviceRepository(*dependencies_.context)
                  .activeBlocks(dependencies_.clock->now(), *dependencies_.calendar());
  } catch (...) {
    applyError_.set(describe(std::current_exception()));
    runWaiters();
    return;
  }
  RouterBlockSet desired;
  for (const auto& [mac, until] : targets) desired.insert(RouterBlock{mac, until});
  if (lastApplied_ && *lastApplied_ == desired) {
    runWaiters();
    return;
  }
  step_ = Step::pushing;
  const auto adapter = adapter_.get();
  work_.run([adapter, desired] { adapter->sync(desired); },
            [weak = weak(), adapter, desired](Outcome<void> outcome) {
              if (const auto self = weak.lock()) self->finishPush(adapter, desired, outcome);
            });
}

void RouterService::finishPush(const std::shared_ptr<RouterAdapter>& pushed, const RouterBlockSet& desired,
                               const Outcome<void>& outcome) {
  step_ = Step::idle;
  // An answer from a router that has been replaced meanwhile says nothing about the current one.
  if (pushed == adapter_.get()) {
    if (outcome.ok()) {
      lastApplied_ = desired;
      applyError_.set(quietApplyError());
      if (connection_.get().kind() == Connection::Kind::failed) refreshConnection();
    } else {
      const std::string description = outcome.errorDescription();
      dependencies_.logger->error(formatLog("Router block sync failed: %s", description.c_str()));
      applyError_.set("The router didn't accept the change (" + description +
                      "). Hearthwall's DNS filter is still blocking.");
      connection_.set(Connection::failed(description));
      // Part of the set may be staged or committed on the router, or not in force: whatever the
      // next set is, even the one accepted before, it must go out to put the router right.
      lastApplied_.reset();
      scheduleApply(retryDelay);
    }
  }
  nextStep();
}

void RouterService::nextStep() {
  if (removalWaiters_) {
    beginRemoval();
  } else if (pushAgain_) {
    pushAgain_ = false;
    apply();
  } else {
    runWaiters();
  }
}

void RouterService::runWaiters() {
  auto waiting = std::exchange(waiters_, {});
  for (auto& done : waiting) done();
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

void RouterService::failSettings(const std::function<void(Outcome<void>)>& done, std::exception_ptr error) {
  // What the stored settings give, as before the attempt.
  connect([done, error] { done(Outcome<void>::failure(error)); });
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
  const std::string account = accountFor(credentials.host);
  // The check and the keyring save run as one job: the password is stored only for a router that
  // accepted it. Either failure goes to the caller after the stored settings are put back.
  work_.run(
      [adapter, keychain = dependencies_.keychain, password = credentials.password, account] {
        GatewayInfo facts = adapter->routerInfo();
        keychain->save(password, account);
        return facts;
      },
      [weak = weak(), adapter, credentials, account, done](Outcome<GatewayInfo> checked) {
        const auto self = weak.lock();
        if (!self) return;
        if (!checked.ok()) {
          self->failSettings(done, checked.error());
          return;
        }
        const GatewayInfo& facts = checked.value();
        std::optional<std::string> oldAccount;
        try {
          auto router = self->currentRouter();
          if (!router) {
            router = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "", credentials.host,
                                              RouterAdapterType::openWrt, std::nullopt, std::nullopt);
            self->dependencies_.context->insert(router);
          }
          if (router->keychainRef && *router->keychainRef != account) oldAccount = router->keychainRef;
          router->setBrand(RouterBrand::openWrt);
          router->setAdapterType(RouterAdapterType::openWrt);
          router->gatewayIP = credentials.host;
          if (facts.model) router->model = *facts.model;
          router->firmwareVersion = facts.firmwareVersion;
          router->username = credentials.username;
          router->useHTTPS = credentials.useHTTPS;
          router->keychainRef = account;
          router->lastReachable = self->dependencies_.clock->now();
          self->dependencies_.context->save();
        } catch (...) {
          self->failSettings(done, std::current_exception());
          return;
        }
        if (oldAccount) {
          // The old router's password is no longer needed; a failure leaves only clutter.
          self->work_.run([keychain = self->dependencies_.keychain, old = *oldAccount] { keychain->remove(old); },
                          [](Outcome<void>) {});
        }
        // Rules a removal could not take off this router are replaced by the full set below.
        if (self->pendingRemoval_ && (!self->pendingRemoval_->adapter || self->pendingRemoval_->host == credentials.host)) {
          self->pendingRemoval_.reset();
          self->removalRetry_.cancel();
        }
        self->passwordMissing_ = false;
        ++self->connectGeneration_;
        self->adapter_.set(adapter);
        self->connection_.set(Connection::connected(facts));
        self->lastApplied_.reset();
        self->apply([done] { done(Outcome<void>::success()); });
      });
}

void RouterService::removeRouter(Done done) {
  const bool asked = removalWaiters_.has_value();
  if (!asked) removalWaiters_.emplace();
  if (done) removalWaiters_->push_back(std::move(done));
  // A push on its way is answered first: the removal follows it in the line.
  if (asked || step_ != Step::idle) return;
  beginRemoval();
}

void RouterService::beginRemoval() {
  step_ = Step::removing;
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
    work_.run([adapter] { adapter->sync({}); }, [weak = weak(), adapter, host](Outcome<void> removed) {
      if (const auto self = weak.lock()) self->finishRemoval(adapter, host, removed);
    });
    return;
  }
  if (passwordMissing_) {
    // Nothing can reach the router's rules without its password; say so until new settings
    // replace them.
    pendingRemoval_ = PendingRemoval{nullptr, host, removalPrefix + missingPasswordText()};
    applyError_.set(pendingRemoval_->text);
  }
  switchToDNSOnly();
}

void RouterService::finishRemoval(const std::shared_ptr<RouterAdapter>& adapter, const std::string& host,
                                  const Outcome<void>& removed) {
  if (removed.ok()) {
    // The rules are off the router: a failed push to it no longer says anything.
    applyError_.set(quietApplyError());
  } else {
    // Kept: the rules still block on the router, often with no end.
    pendingRemoval_ = PendingRemoval{adapter, host, removalPrefix + removed.errorDescription()};
    applyError_.set(pendingRemoval_->text);
    removalRetry_.schedule<RouterService>(retryDelay, weak(), [](RouterService& me) { me.retryRemoval(); });
  }
  switchToDNSOnly();
}

void RouterService::switchToDNSOnly() {
  std::shared_ptr<Router> router;
  try {
    router = currentRouter();
  } catch (...) {
  }
  if (router) {
    if (router->keychainRef) {
      work_.run([keychain = dependencies_.keychain, account = *router->keychainRef] { keychain->remove(account); },
                [](Outcome<void>) {});
    }
    router->keychainRef.reset();
    router->setAdapterType(RouterAdapterType::dnsOnly);
    if (router->brand() == RouterBrand::openWrt) router->setBrand(RouterBrand::unknown);
    try {
      dependencies_.context->save();
    } catch (...) {
    }
  }
  // The line stays taken until the DNS-only adapter is in place, so a push asked for meanwhile
  // finds no router to send to.
  connect([weak = weak()] {
    const auto self = weak.lock();
    if (!self) return;
    self->step_ = Step::idle;
    const auto waiting = std::exchange(self->removalWaiters_, std::nullopt).value_or(std::vector<Done>{});
    for (const auto& done : waiting) done();
    self->nextStep();
  });
}

void RouterService::retryRemoval() {
  if (!pendingRemoval_ || !pendingRemoval_->adapter || retryingRemoval_) return;
  retryingRemoval_ = true;
  const auto adapter = pendingRemoval_->adapter;
  work_.run([adapter] { adapter->sync({}); }, [weak = weak(), adapter](Outcome<void> removed) {
    const auto self = weak.lock();
    if (!self) return;
    self->retryingRemoval_ = false;
    // Superseded by new settings for that router meanwhile: their full set must be on it last.
    if (!self->pendingRemoval_ || self->pendingRemoval_->adapter != adapter) {
      if (removed.ok() && self->canPush()) {
        self->lastApplied_.reset();
        self->scheduleApply(std::chrono::nanoseconds(0));
      }
      return;
    }
    if (removed.ok()) {
      self->pendingRemoval_.reset();
      if (!self->canPush()) self->applyError_.set(std::nullopt);
      return;
    }
    self->pendingRemoval_->text = removalPrefix + removed.errorDescription();
    self->applyError_.set(self->pendingRemoval_->text);
    self->removalRetry_.schedule<RouterService>(retryDelay, self, [](RouterService& me) { me.retryRemoval(); });
  });
}

}  // namespace hearthwall
