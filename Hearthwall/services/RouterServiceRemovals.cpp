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
  // What a push to the router being left met is no longer the household's concern; what its
  // removal meets is.
  pushError_.reset();
  anotherAppSince_.reset();
  if (const auto router = currentRouter()) {
    if (router->adapterType() == RouterAdapterType::openWrt) {
      // Recorded before anything is tried: the rules are owed from now on, password or not,
      // whatever this run lives to see.
      recordRemoval(*router, canPush() ? adapter_.get() : nullptr);
      router->keyringRef.reset();
    }
    if (router->adapterType() == RouterAdapterType::openWrt) {
      // The model and firmware were what the controlled router said of itself: the settings would
      // go on naming a router Hearthwall no longer talks to.
      router->model.clear();
      router->firmwareVersion.reset();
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
      // Owed already (an earlier switch): the password the record names is the newer one, and it
      // is tried now whatever the last try met.
      if (router.keyringRef) owed->keyringRef = router.keyringRef;
      removalProblems_.erase(owed->id());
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
    std::optional<std::string> droppable;
    std::optional<Moment> nextTry;
    const Moment now = dependencies_.clock->now();
    for (const auto& removal : dependencies_.context->fetch<RouterRemoval>()) {
      const auto problem = removalProblems_.find(removal->id());
      if (problem == removalProblems_.end()) continue;
      const RemovalProblem& met = problem->second;
      if (met.waitsForPassword()) {
        if (!waiting) waiting = removal->host;
        if (met.kind != RemovalProblem::Kind::keyringSilent && !droppable) droppable = removal->host;
        continue;
      }
      const auto silentFor = std::chrono::duration<double>(now.secondsSince(met.since));
      if (!droppable && silentFor >= removalDropAfter) droppable = removal->host;
      if (!nextTry || met.nextTry < *nextTry) nextTry = met.nextTry;
    }
    removalNeedsPassword_.set(waiting);
    removalDroppable_.set(droppable);
    if (nextTry) {
      const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::duration<double>(std::max(nextTry->secondsSince(now), 0.0)));
      removalRetry_.schedule<RouterService>(wait, weak(), [](RouterService& self) { self.retryRemovals(); });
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
  const auto problem = removalProblems_.find(id);
  if (problem != removalProblems_.end()) {
    // Asking the keyring again would find nothing new (and a locked one may bring up its unlock
    // prompt each time), and a refused password stays refused: the password typed for it, Retry
    // or the next start takes it up. A router that doesn't answer waits its turn.
    // (A millisecond's leeway: the wake-up planned for nextTry reads the clock in whole nanoseconds.)
    if (problem->second.waitsForPassword() || problem->second.nextTry.secondsSince(dependencies_.clock->now()) > 1e-3) {
      next();
      return;
    }
  }
  if (const auto known = removalAdapters_.find(removal->host); known != removalAdapters_.end()) {
    attemptRemoval(id, known->second, std::move(next));
    return;
  }
  if (!removal->keyringRef) {
    noteRemoval(id, RemovalProblem::Kind::passwordMissing);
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
          const bool silent = keyring && keyring->kind() == KeyringErrorKind::notAnswering;
          self->noteRemoval(id, silent ? RemovalProblem::Kind::keyringSilent : RemovalProblem::Kind::passwordMissing,
                            password.error());
          next();
          return;
        }
        if (!password.value()) {
          self->noteRemoval(id, RemovalProblem::Kind::passwordMissing);
          next();
          return;
        }
        credentials.password = std::move(*password.value());
        std::shared_ptr<RouterAdapter> adapter;
        try {
          adapter = self->dependencies_.makeAdapter(credentials);
        } catch (...) {
          self->noteRemoval(id, RemovalProblem::Kind::router, std::current_exception());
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
                const auto refused = removed.errorAs<RouterError>();
                if (refused && refused->kind() == RouterErrorKind::badCredentials) {
                  // The same password would only be refused again: a typed one is asked for.
                  self->removalAdapters_.erase(removal->host);
                  self->noteRemoval(id, RemovalProblem::Kind::passwordRefused, removed.error());
                } else {
                  // Kept, with what reaches the router: the rules still block there, often with no end.
                  self->removalAdapters_[removal->host] = adapter;
                  self->noteRemoval(id, RemovalProblem::Kind::router, removed.error());
                }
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

void RouterService::noteRemoval(const UUID& id, RemovalProblem::Kind kind, const std::exception_ptr& error) {
  const Moment now = dependencies_.clock->now();
  RemovalProblem& problem = removalProblems_[id];
  const bool again = problem.failures > 0 && problem.kind == kind;
  problem.kind = kind;
  problem.description = error ? describe(error) : std::string();
  const auto router = detail::errorAs<RouterError>(error);
  problem.unreachable = router && router->kind() == RouterErrorKind::unreachable;
  if (!again) problem.since = now;
  problem.failures = again ? problem.failures + 1 : 1;
  // 30 s, then twice as long after each failure in a row, up to removalRetryLimit: a router that is
  // gone is not asked every 30 s for ever.
  auto wait = std::chrono::duration<double>(retryDelay);
  for (int i = 1; i < problem.failures && wait < removalRetryLimit; ++i) wait *= 2;
  wait = std::min(wait, std::chrono::duration<double>(removalRetryLimit));
  problem.nextTry = now.adding(wait.count());
  if (error) {
    const auto removal = dependencies_.context->find<RouterRemoval>(id);
    dependencies_.logger->error(formatLog("Couldn't remove the rules from the router at %s: %s",
                                          removal ? removal->host.c_str() : "?", problem.description.c_str()));
  }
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
    const RemovalProblem& met = problem->second;
    std::string text;
    switch (met.kind) {
      case RemovalProblem::Kind::passwordMissing: text = removalPasswordText(); break;
      case RemovalProblem::Kind::passwordRefused:
        text = "The router refused the saved password. Type its current password to remove them, or forget them.";
        break;
      case RemovalProblem::Kind::keyringSilent:
        text = "The keyring didn't answer. Unlock it and choose Retry, or type the router's password to remove them.";
        break;
      case RemovalProblem::Kind::router:
        // The network library's words ("Failed to connect to ...") went to the log.
        text = met.unreachable ? "The router hasn't answered since " + clockTime(met.since) + "." : met.description;
        if (!text.ends_with('.')) text += '.';
        text += " Hearthwall tries again at " + clockTime(met.nextTry) + ".";
        if (std::chrono::duration<double>(dependencies_.clock->now().secondsSince(met.since)) >= removalDropAfter)
          text += " If that router is gone for good, you can forget its rules.";
        break;
    }
    if (controlsAnother) {
      return "Couldn't remove Hearthwall's rules from the router at " + removal->host +
             ", which Hearthwall no longer controls: " + text;
    }
    return removalPrefix + text;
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
              self->noteRemoval(id, RemovalProblem::Kind::router, removed.error());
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
                    if (me) me->retryRemovals();  // plans the next try, and what the section offers
                    finish(removed);
                  });
            });
}

}  // namespace hearthwall

namespace hearthwall {

void RouterService::dropRemoval(std::string host, Done done) {
  std::vector<Done> waiters;
  if (done) waiters.push_back(std::move(done));
  enqueue(
      Step{Step::Kind::drop,
           [host = std::move(host)](RouterService& self, Step& mine) { self.beginDrop(host, std::move(mine.waiters)); },
           std::move(waiters)});
}

void RouterService::beginDrop(const std::string& host, std::vector<Done> waiters) {
  std::shared_ptr<RouterRemoval> removal;
  for (const auto& owed : dependencies_.context->fetch<RouterRemoval>()) {
    if (owed->host == host) removal = owed;
  }
  auto finish = [weak = weak(), waiters = std::move(waiters)]() mutable {
    if (const auto self = weak.lock()) self->stepDone(std::move(waiters));
  };
  if (!removal) {
    finish();
    return;
  }
  dependencies_.logger->info(
      formatLog("Stopped trying to remove the rules from the router at %s, as the household asked", host.c_str()));
  forgetRemoval(removal->id(), [weak = weak(), finish]() mutable {
    // What the section offers and says is worked out anew from the removals still owed.
    if (const auto self = weak.lock()) self->removeNext({}, 0, finish);
  });
}

}  // namespace hearthwall
