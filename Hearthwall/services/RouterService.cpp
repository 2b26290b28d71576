#include "Hearthwall/services/RouterService.h"

#include <algorithm>

#include "HearthwallData/DeviceRepository.h"
#include "core/Constants.h"
#include "platform/HttpClient.h"
#include "router/OpenWrtAdapter.h"

namespace hearthwall {

std::shared_ptr<RouterService> RouterService::make(BackgroundWork& work, Dependencies dependencies) {
  if (!dependencies.logger) {
    dependencies.logger = makeSystemLogger(std::string(HearthwallConstants::appBundleIdentifier), "router");
  }
  if (!dependencies.makeAdapter) {
    dependencies.makeAdapter = [http = makeHttpClient()](const OpenWrtCredentials& credentials) {
      return std::make_shared<OpenWrtAdapter>(credentials, http);
    };
  }
  auto service = std::shared_ptr<RouterService>(new RouterService(work, std::move(dependencies)));
  service->makeParts();
  return service;
}

RouterService::RouterService(BackgroundWork& work, Dependencies dependencies)
    : work_(work),
      support_(std::make_shared<RouterSyncSupport>(work, std::move(dependencies))),
      pendingApply_(work.main()),
      expiryTask_(work.main()),
      ticker_(work.main()) {}

void RouterService::makeParts() {
  const auto call = [weak = weak()](void (RouterService::*member)()) {
    return [weak, member] {
      if (const auto self = weak.lock()) (self.get()->*member)();
    };
  };
  RouterPushes::Hooks pushes;
  pushes.inForce = [weak = weak()]() -> std::shared_ptr<RouterAdapter> {
    const auto self = weak.lock();
    return self ? self->adapter_.get() : nullptr;
  };
  pushes.accepted = [weak = weak()] {
    const auto self = weak.lock();
    if (self && self->connection_.get().kind() == Connection::Kind::failed) self->refreshConnection();
  };
  pushes.refused = [weak = weak()](const std::exception_ptr& error) {
    const auto self = weak.lock();
    if (!self) return;
    self->connection_.set(Connection::failedWith(error));
    self->scheduleApply(retryDelay);
  };
  pushes.changed = call(&RouterService::showApplyError);
  pushes_ = RouterPushes::make(support_, std::move(pushes));

  OwedRouterRemovals::Hooks removals;
  removals.retry = call(&RouterService::retryRemovals);
  removals.removed = [weak = weak()] {
    const auto self = weak.lock();
    if (!self || !self->canPush()) return;
    // The router now controlled may be the one the removal reached under another address: what it
    // enforces is no longer known, so its whole set goes out again, next in line (not after a wait
    // a save could push further off).
    self->pushes_->forgetAccepted();
    self->apply();
  };
  removals.changed = call(&RouterService::showApplyError);
  removals_ = OwedRouterRemovals::make(support_, std::move(removals));
  settings_ = RouterSettingsSave::make(support_, removals_);
}

RouterService::~RouterService() { support_->cancelKeyring(); }

std::shared_ptr<RouterClientListing> RouterService::clientListing() const {
  const auto& adapter = adapter_.get();
  if (!adapter || adapter->adapterType() != RouterAdapterType::openWrt) return nullptr;
  return std::dynamic_pointer_cast<RouterClientListing>(adapter);
}

bool RouterService::canPush() const { return adapter_.get() && adapter_.get()->canEnforceBlocks(); }

// ---- Start, connect, timers

void RouterService::start() {
  if (started_) return;
  // Before the pauses are cleared: that save plans a push like any other.
  started_ = true;
  try {
    DeviceRepository(support_->context()).clearExpiredPauses(support_->clock().now());
  } catch (...) {
    // The wake-up below, or the next one, clears them.
  }
  line_.add([weak = weak()](RouterWorkLine::Finish finish) {
    if (const auto self = weak.lock()) self->connect(std::move(finish));
  });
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

void RouterService::retryRemovals() {
  line_.addRemovalRetry([removals = std::weak_ptr<OwedRouterRemovals>(removals_)](RouterWorkLine::Finish finish) {
    if (const auto owed = removals.lock()) owed->run(std::move(finish));
  });
}

void RouterService::connect(Done done) {
  const std::uint64_t generation = ++connectGeneration_;
  keyringSilent_ = false;
  const auto router = support_->currentRouter();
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
      removals_->record(*router, nullptr);
      router->keyringRef.reset();
      support_->saveStore();
      retryRemovals();
    }
    adapter_.set(std::make_shared<DNSOnlyAdapter>(router->gatewayIP));
    connection_.set(Connection::dnsOnly());
    finish();
    return;
  }
  OpenWrtCredentials credentials = RouterSyncSupport::storedCredentials(*router);
  // Said at once: a locked keyring may hold the answer until its prompt is answered, or its
  // deadline passes.
  connection_.set(Connection::waitingForKeyring());
  support_->askKeyring(
      [account = router->keyringRef](Keyring& keyring) -> std::optional<std::string> {
        if (!account) return std::nullopt;
        return keyring.routerPassword(*account);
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
              self->support_->log().error(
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
          adapter = self->support_->makeAdapter(credentials);
        } catch (const std::exception& error) {
          // The stored address forms no router address: nothing to push to, as without a router.
          self->support_->log().error(formatLog("The stored router can't be reached: %s", error.what()));
          // Not left saying the keyring is being asked.
          self->connection_.set(Connection::failedWith(std::current_exception()));
        }
        self->adapter_.set(adapter);
        if (adapter) {
          // A new adapter knows nothing of what the router enforces (this run's last push may have
          // ended uncertain, or an earlier run's): its first sync goes out whatever the set.
          self->pushes_->forgetAccepted();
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
  const Moment now = support_->clock().now();
  std::optional<Moment> next;
  try {
    next = DeviceRepository(support_->context()).nextPauseExpiry(now);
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
      DeviceRepository(self.support_->context()).clearExpiredPauses(self.support_->clock().now());
    } catch (...) {
      // The next save or start plans another wake-up.
    }
  });
}

// ---- Pushes

void RouterService::apply(Done done, Check check) {
  line_.addPush(
      check,
      [weak = weak()](Check asked, RouterWorkLine::Finish finish) {
        if (const auto self = weak.lock()) self->push(asked, std::move(finish));
      },
      std::move(done));
}

void RouterService::push(Check check, Done finished) {
  if (!canPush()) {
    pushes_->noRouter();
    finished();
    return;
  }
  pushes_->push(adapter_.get(), check, std::move(finished));
}

void RouterService::showApplyError() {
  if (auto problem = pushes_->problem()) {
    applyError_.set(std::move(problem));
  } else {
    applyError_.set(removals_->error());
  }
}

// ---- The switch to DNS-only, owed removals

void RouterService::removeRouter(Done done) {
  line_.addSwitch(
      [weak = weak()](RouterWorkLine::Finish finish) {
        if (const auto self = weak.lock()) self->switchToDNSOnly(std::move(finish));
      },
      std::move(done));
}

void RouterService::switchToDNSOnly(Done finished) {
  // A waiting push or retry would put rules back on the router after they were taken off.
  pendingApply_.cancel();
  // What a push to the router being left met is no longer the household's concern; what its
  // removal meets is.
  pushes_->forgetProblems();
  if (const auto router = support_->currentRouter()) {
    if (router->adapterType() == RouterAdapterType::openWrt) {
      // Recorded before anything is tried: the rules are owed from now on, password or not,
      // whatever this run lives to see.
      removals_->record(*router, canPush() ? adapter_.get() : nullptr);
      router->keyringRef.reset();
      // The model and firmware were what the controlled router said of itself: the settings would
      // go on naming a router Hearthwall no longer talks to.
      router->model.clear();
      router->firmwareVersion.reset();
    }
    router->setAdapterType(RouterAdapterType::dnsOnly);
    if (router->brand() == RouterBrand::openWrt) router->setBrand(RouterBrand::unknown);
    support_->saveStore();
  }
  // The step ends once the DNS-only adapter is in place, so a push asked for meanwhile finds no
  // router to send to, and once the removal has been tried.
  connect([weak = weak(), finished = std::move(finished)]() mutable {
    if (const auto self = weak.lock()) self->removals_->run(std::move(finished));
  });
}

void RouterService::removeRulesWithPassword(std::string host, std::string password,
                                            std::function<void(Outcome<void>)> done) {
  line_.add([weak = weak(), host = std::move(host), password = std::move(password),
             done = std::move(done)](RouterWorkLine::Finish finish) {
    const auto self = weak.lock();
    if (!self) return;
    self->removals_->removeWithPassword(host, password, [done, finish](Outcome<void> outcome) {
      done(std::move(outcome));
      finish();
    });
  });
}

void RouterService::dropRemoval(std::string host, Done done) {
  line_.add(
      [weak = weak(), host = std::move(host)](RouterWorkLine::Finish finish) {
        if (const auto self = weak.lock()) self->removals_->drop(host, std::move(finish));
      },
      std::move(done));
}

// ---- Router check, settings

void RouterService::refreshConnection(Done done) {
  // Retry is the household's word to ask a keyring that didn't answer again, for the removals
  // owed too (never a tick: a locked keyring would prompt every minute).
  if (removals_->askKeyringAgain()) retryRemovals();
  if (keyringSilent_) {
    line_.add([weak = weak(), done](RouterWorkLine::Finish finish) {
      const auto self = weak.lock();
      if (!self) return;
      self->connect([done, finish] {
        if (done) done();
        finish();
      });
    });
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
                                                 : Connection::failedWith(facts.error()));
              }
              if (done) done();
            });
}

void RouterService::saveSettings(OpenWrtCredentials credentials, std::function<void(Outcome<void>)> done) {
  std::shared_ptr<RouterAdapter> adapter;
  try {
    adapter = support_->makeAdapter(credentials);
  } catch (...) {
    done(Outcome<void>::failure(std::current_exception()));
    return;
  }
  connection_.set(Connection::checking());
  line_.add([weak = weak(), credentials = std::move(credentials), adapter,
             done = std::move(done)](RouterWorkLine::Finish finish) {
    const auto self = weak.lock();
    if (!self) return;
    // Router work in line before it (a switch to DNS-only) may have shown its own state meanwhile.
    self->connection_.set(Connection::checking());
    // Either failure goes to the caller after the stored settings are put back.
    self->settings_->run(credentials, adapter, self->adapter_.get(),
                         [weak, adapter, done, finish](Outcome<GatewayInfo> stored) {
                           const auto me = weak.lock();
                           if (!me) return;
                           if (stored.ok()) {
                             me->switchToSettings(adapter, stored.value(), done, finish);
                           } else {
                             me->failSettings(done, stored.error(), finish);
                           }
                         });
  });
}

void RouterService::switchToSettings(const std::shared_ptr<RouterAdapter>& adapter, const GatewayInfo& facts,
                                     const std::function<void(Outcome<void>)>& done, const Done& finish) {
  ++connectGeneration_;
  keyringSilent_ = false;
  adapter_.set(adapter);
  connection_.set(Connection::connected(facts));
  pushes_->forgetAccepted();
  push(Check::always, [weak = weak(), done, finish] {
    done(Outcome<void>::success());
    const auto self = weak.lock();
    if (!self) return;
    // A removal owed by this router (now controlled again) ends; one owed by the router just left
    // is tried.
    if (self->isRemovalPending()) self->retryRemovals();
    finish();
  });
}

void RouterService::failSettings(const std::function<void(Outcome<void>)>& done, std::exception_ptr error,
                                 const Done& finish) {
  auto answer = [done, error, finish] {
    done(Outcome<void>::failure(error));
    finish();
  };
  const auto keyring = detail::errorAs<KeyringError>(error);
  if (keyring && keyring->kind() == KeyringErrorKind::notAnswering && canPush()) {
    // Nothing was stored, and the adapter in place is the stored settings' own: asking the silent
    // keyring again to rebuild it would hold the line up once more. A check gives back the state.
    refreshConnection(std::move(answer));
    return;
  }
  // What the stored settings give, as before the attempt.
  connect(std::move(answer));
}

}  // namespace hearthwall
