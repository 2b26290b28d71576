// The router sync's owed removals: the switch to DNS-only, and the rules on every router the app
// no longer controls, kept in the store (RouterRemoval) until they are off, tried at start, at each
// tick and 30 s after a failure, with the keyring's password or one typed for them. Part of
// RouterService; its steps run in the service's line.
#include "Hearthwall/services/RouterService.h"

#include "Hearthwall/services/RouterServiceInternal.h"
#include "router/RouterError.h"

namespace hearthwall {

using namespace routersync;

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
  enqueue(Step{Step::Kind::removals,
               [](RouterService& self, Step&) {
                 self.runRemovals([weak = self.weak()] {
                   if (const auto me = weak.lock()) me->stepDone();
                 });
               },
               {}});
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
  askKeyring(
      [keyring = dependencies_.keyring, account = *removal->keyringRef] { return keyring->routerPassword(account); },
      [weak = weak(), id, credentials, next](Outcome<std::optional<std::string>> password) mutable {
        const auto self = weak.lock();
        if (!self) return;
        if (!password.ok()) {
          const auto keyring = password.errorAs<KeyringError>();
          self->noteRemoval(id, keyring && keyring->kind() == KeyringErrorKind::notAnswering ? keyring->message()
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
  work_.run([adapter] { adapter->sync({}); },
            [weak = weak(), id, adapter, next](Outcome<void> removed) mutable {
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
  work_.run([adapter] { adapter->sync({}); },
            [weak = weak(), id, adapter, password, finish](Outcome<void> removed) {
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
              self->askKeyring(
                  [keyring = self->dependencies_.keyring, password, account] { keyring->save(password, account); },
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
