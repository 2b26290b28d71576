// The router sync's checks and settings: a re-check of the router, and new settings checked on
// the router, their password put in the keyring and the record in the store, then put in force
// with the whole set pushed at once (owing the rules' removal to a router left at another
// address). Part of RouterService; its steps run in the service's line.
#include "Hearthwall/services/RouterService.h"

#include "Hearthwall/services/RouterServiceInternal.h"
#include "router/RouterError.h"

namespace hearthwall {

using namespace routersync;

// ---- Router check, settings

void RouterService::refreshConnection(Done done) {
  // Retry is the household's word to ask a keyring that didn't answer again, for the removals
  // owed too (never a tick: a locked keyring would prompt every minute).
  bool askAgain = false;
  for (auto problem = removalProblems_.begin(); problem != removalProblems_.end();) {
    if (problem->second.kind == RemovalProblem::Kind::keyringSilent) {
      problem = removalProblems_.erase(problem);
      askAgain = true;
    } else {
      ++problem;
    }
  }
  if (askAgain) retryRemovals();
  if (keyringSilent_) {
    enqueue(Step{Step::Kind::connect,
                 [done](RouterService& self, Step&) {
                   self.connect([weak = self.weak(), done] {
                     if (done) done();
                     if (const auto me = weak.lock()) me->stepDone();
                   });
                 },
                 {}});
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
                self->connection_.set(facts.ok() ? Connection::connected(facts.value()) : failedWith(facts.error()));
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
              self->askKeyring([keyring = self->dependencies_.keyring, password = credentials.password,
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

}  // namespace hearthwall
