/*
 * Works through the stored removal records one at a time by syncing an empty block set to each
 * router they name. run() takes the ids and removeNext() walks them, going through attempt() and
 * then forget() or note() before it moves on. Since the keyring and the routers answer later,
 * control passes along as a Done callback, and the records are looked up again by id after each
 * wait. takeStock() closes the round: it publishes what the settings offer and plans the next
 * wake-up. The records live in the store, while problems_ and adapters_ last only for this run.
 */
#include "Hearthwall/services/OwedRouterRemovals.h"

#include <algorithm>

#include "Hearthwall/services/DoublingWait.h"
#include "router/RouterError.h"

namespace hearthwall {

// The constructor is private, so std::make_shared can't reach it. The object must be owned by a
// shared_ptr, because the callbacks hold it through weak_from_this().
std::shared_ptr<OwedRouterRemovals> OwedRouterRemovals::make(std::shared_ptr<const RouterSyncSupport> support,
                                                             Hooks hooks) {
  return std::shared_ptr<OwedRouterRemovals>(new OwedRouterRemovals(std::move(support), std::move(hooks)));
}

// retryTask_ reads the member support_, not the parameter, which has been moved from by then. This
// relies on support_ being declared before retryTask_ in the class.
OwedRouterRemovals::OwedRouterRemovals(std::shared_ptr<const RouterSyncSupport> support, Hooks hooks)
    : support_(std::move(support)), hooks_(std::move(hooks)), retryTask_(support_->work().main()) {}

bool OwedRouterRemovals::isPending() const { return support_->context().fetchCount<RouterRemoval>() > 0; }

// The loop doesn't stop at a match, so the last one fetched would win. record() keeps to one
// record for each host. The result is null when nothing is owed there.
std::shared_ptr<RouterRemoval> OwedRouterRemovals::owedBy(const std::string& host) const {
  std::shared_ptr<RouterRemoval> removal;
  for (const auto& owed : support_->context().fetch<RouterRemoval>()) {
    if (owed->host == host) removal = owed;
  }
  return removal;
}

void OwedRouterRemovals::record(const Router& router, std::shared_ptr<RouterAdapter> reaching) {
  for (const auto& owed : support_->context().fetch<RouterRemoval>()) {
    if (owed->host == router.gatewayIP) {
      // Owed already (an earlier switch): the password the record names is the newer one, and it
      // is tried now whatever the last try met.
      if (router.keyringRef) owed->keyringRef = router.keyringRef;
      // With the problem erased, removeNext() finds no wait or missing password to skip for, and
      // the count of failures starts again at 1.
      problems_.erase(owed->id());
      if (reaching) adapters_[router.gatewayIP] = std::move(reaching);
      return;
    }
  }
  support_->context().insert(std::make_shared<RouterRemoval>(UUID::random(), router.gatewayIP, router.useHTTPS,
                                                             router.username.value_or("root"), router.keyringRef,
                                                             support_->clock().now()));
  if (reaching) adapters_[router.gatewayIP] = std::move(reaching);
}

// Only clears the marks and starts no try itself: the caller runs one when this returns true.
// Missing and refused passwords keep their marks, since asking the keyring again wouldn't help
// them.
bool OwedRouterRemovals::askKeyringAgain() {
  bool askAgain = false;
  for (auto problem = problems_.begin(); problem != problems_.end();) {
    if (problem->second.kind == Problem::Kind::keyringSilent) {
      problem = problems_.erase(problem);
      askAgain = true;
    } else {
      ++problem;
    }
  }
  return askAgain;
}

void OwedRouterRemovals::run(Done finished) {
  // This round tries whatever is due, and takeStock() plans a new wake-up at its end.
  retryTask_.cancel();
  std::vector<UUID> owed;
  for (const auto& removal : support_->context().fetch<RouterRemoval>()) owed.push_back(removal->id());
  removeNext(std::move(owed), 0, std::move(finished));
}

void OwedRouterRemovals::takeStock(Done finished) {
  hooks_.changed();
  std::optional<std::string> waiting;
  std::optional<std::string> droppable;
  std::optional<Moment> nextTry;
  const Moment now = support_->clock().now();
  for (const auto& removal : support_->context().fetch<RouterRemoval>()) {
    const auto problem = problems_.find(removal->id());
    if (problem == problems_.end()) continue;
    const Problem& met = problem->second;
    if (met.waitsForPassword()) {
      // The first removal fetched that waits for a password is the one published; a later one
      // shows up once this one is settled.
      if (!waiting) waiting = removal->host;
      // A silent keyring may still hold a working password, so that removal isn't offered for
      // dropping. A missing or refused password is offered at once, without the ten minutes below.
      if (met.kind != Problem::Kind::keyringSilent && !droppable) droppable = removal->host;
      continue;
    }
    // Counted from the first failure of the run, not the last: with failures from 12:00 on, the
    // offer comes at the first stock-taking at or after 12:10.
    const auto silentFor = std::chrono::duration<double>(now.secondsSince(met.since));
    if (!droppable && silentFor >= removalDropAfter) droppable = removal->host;
    // The earliest time wins: with tries due in 40 s and 300 s, the wake-up comes in 40 s.
    // Removals that wait for a password never get here, so they plan none.
    if (!nextTry || met.nextTry < *nextTry) nextTry = met.nextTry;
  }
  needsPassword_.set(waiting);
  droppable_.set(droppable);
  if (nextTry) {
    // A time already past gives a wait of zero rather than a negative one.
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::max(nextTry->secondsSince(now), 0.0)));
    // Goes through the hook instead of calling run(), so that the try takes its place in the
    // service's line.
    retryTask_.schedule<OwedRouterRemovals>(wait, weak_from_this(),
                                            [](OwedRouterRemovals& self) { self.hooks_.retry(); });
  }
  finished();
}

// Handles one id and hands the rest to `next`. With three ids it runs for index 0, 1 and 2, and at
// 3 takes stock. Each branch must call `next` or pass it on exactly once: a lost call would leave
// `finished` uncalled, and a second one would walk the rest twice.
void OwedRouterRemovals::removeNext(std::vector<UUID> owed, std::size_t index, Done finished) {
  if (index == owed.size()) {
    takeStock(std::move(finished));
    return;
  }
  const UUID id = owed[index];
  Done next = [weak = weak_from_this(), owed, index, finished]() mutable {
    if (const auto self = weak.lock()) self->removeNext(std::move(owed), index + 1, std::move(finished));
  };
  // The record may have gone since run() listed it, while an earlier step waited for its router or
  // the keyring.
  const auto removal = support_->context().find<RouterRemoval>(id);
  if (!removal) {
    next();
    return;
  }
  const auto router = support_->currentRouter();
  if (router && router->adapterType() == RouterAdapterType::openWrt && router->gatewayIP == removal->host) {
    // That router is controlled again: the set pushed to it replaces whatever the removal was for.
    forget(id, std::move(next));
    return;
  }
  const auto problem = problems_.find(id);
  if (problem != problems_.end()) {
    // Asking the keyring again would find nothing new (and a locked one may bring up its unlock
    // prompt each time), and a refused password stays refused: the password typed for it, Retry
    // or the next start takes it up. A router that doesn't answer waits its turn.
    // (A millisecond's leeway: the wake-up planned for nextTry reads the clock in whole nanoseconds.)
    if (problem->second.waitsForPassword() || problem->second.nextTry.secondsSince(support_->clock().now()) > 1e-3) {
      next();
      return;
    }
  }
  // An adapter at hand already carries its password, so the keyring is left alone.
  if (const auto known = adapters_.find(removal->host); known != adapters_.end()) {
    attempt(id, known->second, std::move(next));
    return;
  }
  if (!removal->keyringRef) {
    note(id, Problem::Kind::passwordMissing);
    next();
    return;
  }
  OpenWrtCredentials credentials;
  credentials.host = removal->host;
  credentials.useHTTPS = removal->useHTTPS;
  credentials.username = removal->username;
  // The callback carries the id and a copy of the credentials, not the record, which may be
  // deleted before the keyring answers.
  support_->askKeyring(
      [account = *removal->keyringRef](Keyring& keyring) { return keyring.routerPassword(account); },
      [weak = weak_from_this(), id, credentials, next](Outcome<std::optional<std::string>> password) mutable {
        const auto self = weak.lock();
        if (!self) return;
        if (!password.ok()) {
          const auto keyring = password.errorAs<KeyringError>();
          // Only this kind is cleared by askKeyringAgain(). Other keyring errors count as a
          // missing password and wait for a typed one.
          const bool silent = keyring && keyring->kind() == KeyringErrorKind::notAnswering;
          self->note(id, silent ? Problem::Kind::keyringSilent : Problem::Kind::passwordMissing, password.error());
          next();
          return;
        }
        // The keyring did answer, but holds no password for that account.
        if (!password.value()) {
          self->note(id, Problem::Kind::passwordMissing);
          next();
          return;
        }
        credentials.password = std::move(*password.value());
        std::shared_ptr<RouterAdapter> adapter;
        try {
          adapter = self->support_->makeAdapter(credentials);
        } catch (...) {
          // Noted as a router problem, so it is tried again after a wait instead of asking for a
          // password.
          self->note(id, Problem::Kind::router, std::current_exception());
          next();
          return;
        }
        self->attempt(id, adapter, std::move(next));
      });
}

void OwedRouterRemovals::attempt(const UUID& id, const std::shared_ptr<RouterAdapter>& adapter, Done next) {
  // An empty set means no device is to be blocked, which is what takes the rules off.
  support_->work().run([adapter] { adapter->sync({}); },
                       [weak = weak_from_this(), id, adapter, next](Outcome<void> removed) mutable {
                         const auto self = weak.lock();
                         if (!self) return;
                         const auto removal = self->support_->context().find<RouterRemoval>(id);
                         // Dropped or forgotten while the router was being asked: there is nothing
                         // left to note, so the walk just goes on.
                         if (!removal) {
                           next();
                           return;
                         }
                         if (!removed.ok()) {
                           const auto refused = removed.errorAs<RouterError>();
                           if (refused && refused->kind() == RouterErrorKind::badCredentials) {
                             // The same password would only be refused again: a typed one is asked for.
                             self->adapters_.erase(removal->host);
                             self->note(id, Problem::Kind::passwordRefused, removed.error());
                           } else {
                             // Kept, with what reaches the router: the rules still block there, often
                             // with no end.
                             self->adapters_[removal->host] = adapter;
                             self->note(id, Problem::Kind::router, removed.error());
                           }
                           next();
                           return;
                         }
                         self->hooks_.removed();
                         self->forget(id, std::move(next));
                       });
}

void OwedRouterRemovals::forget(const UUID& id, Done next) {
  const auto removal = support_->context().find<RouterRemoval>(id);
  if (!removal) {
    next();
    return;
  }
  // Copied out first, as the record is deleted before the account is needed.
  const auto account = removal->keyringRef;
  adapters_.erase(removal->host);
  problems_.erase(id);
  support_->context().deleteRecord(*removal);
  support_->saveStore();
  // Must come after the delete: otherwise the record being forgotten would itself count as using
  // the account, and the password would never be removed.
  if (!account || accountInUse(*account)) {
    next();
    return;
  }
  // The password is no longer needed. The delete ends before the step does, so no later step's
  // save of that account can be overtaken by it.
  support_->askKeyring([account = *account](Keyring& keyring) { keyring.remove(account); },
                       [next](Outcome<void>) mutable { next(); });
}

void OwedRouterRemovals::note(const UUID& id, Problem::Kind kind, const std::exception_ptr& error) {
  const Moment now = support_->clock().now();
  Problem& problem = problems_[id];
  // Must be read before `kind` is overwritten. Two router failures give counts 1 and 2 and keep
  // the first `since`; a refused password after them starts again at 1 with a new `since`. A fresh
  // entry has 0 failures, so it never counts as a repeat.
  const bool again = problem.failures > 0 && problem.kind == kind;
  problem.kind = kind;
  problem.description = error ? describe(error) : std::string();
  const auto router = detail::errorAs<RouterError>(error);
  problem.unreachable = router && router->kind() == RouterErrorKind::unreachable;
  if (!again) problem.since = now;
  problem.failures = again ? problem.failures + 1 : 1;
  // 30 s, then twice as long after each failure in a row, up to removalRetryLimit: a router that is
  // gone is not asked every 30 s for ever.
  const auto wait = doublingWait(RouterSyncSupport::retryDelay, removalRetryLimit, problem.failures);
  problem.nextTry = now.adding(static_cast<double>(wait.count()));
  if (error) {
    const auto removal = support_->context().find<RouterRemoval>(id);
    support_->log().error(formatLog("Couldn't remove the rules from the router at %s: %s",
                                    removal ? removal->host.c_str() : "?", problem.description.c_str()));
  }
}

// forget() asks this before it deletes a password. The current router counts whatever its adapter
// type.
bool OwedRouterRemovals::accountInUse(const std::string& account) const {
  const auto router = support_->currentRouter();
  if (router && router->keyringRef == account) return true;
  for (const auto& removal : support_->context().fetch<RouterRemoval>()) {
    if (removal->keyringRef == account) return true;
  }
  return false;
}

std::optional<std::string> OwedRouterRemovals::error() const {
  const auto router = support_->currentRouter();
  const bool controlsAnother = router && router->adapterType() == RouterAdapterType::openWrt;
  // Only the first removal with a problem is told; one not yet tried in this run has none and is
  // passed over.
  for (const auto& removal : support_->context().fetch<RouterRemoval>()) {
    const auto problem = problems_.find(removal->id());
    if (problem == problems_.end()) continue;
    const Problem& met = problem->second;
    std::string text;
    switch (met.kind) {
      case Problem::Kind::passwordMissing: text = RouterSyncSupport::removalPasswordText(); break;
      case Problem::Kind::passwordRefused:
        text = "The router refused the saved password. Type its current password to remove them, or forget them.";
        break;
      case Problem::Kind::keyringSilent:
        text = "The keyring didn't answer. Unlock it and choose Retry, or type the router's password to remove them.";
        break;
      case Problem::Kind::router:
        // The network library's words ("Failed to connect to ...") went to the log.
        text = met.unreachable ? "The router hasn't answered since " + support_->clockTime(met.since) + "."
                               : met.description;
        // A router's own description may lack the full stop: "Timed out" becomes "Timed out."
        // before the next sentence is added.
        if (!text.ends_with('.')) text += '.';
        text += " Hearthwall tries again at " + support_->clockTime(met.nextTry) + ".";
        if (std::chrono::duration<double>(support_->clock().now().secondsSince(met.since)) >= removalDropAfter)
          text += " If that router is gone for good, you can forget its rules.";
        break;
    }
    if (controlsAnother) {
      return "Couldn't remove Hearthwall's rules from the router at " + removal->host +
             ", which Hearthwall no longer controls: " + text;
    }
    return RouterSyncSupport::removalPrefix() + text;
  }
  return std::nullopt;
}

// Tries at once, whatever wait or problem is noted for the removal. If this object is gone when
// the router answers, `answered` is not called.
void OwedRouterRemovals::removeWithPassword(const std::string& host, const std::string& password,
                                            std::function<void(Outcome<void>)> answered) {
  const auto removal = owedBy(host);
  if (!removal) {
    // Made meanwhile, or no longer owed.
    answered(Outcome<void>::success());
    return;
  }
  OpenWrtCredentials credentials{removal->host, removal->useHTTPS, removal->username, password};
  std::shared_ptr<RouterAdapter> adapter;
  try {
    adapter = support_->makeAdapter(credentials);
  } catch (...) {
    // No adapter was made, so the typed password isn't kept and the removal stays as it was.
    answered(Outcome<void>::failure(std::current_exception()));
    return;
  }
  const UUID id = removal->id();
  support_->work().run(
      [adapter] { adapter->sync({}); },
      [weak = weak_from_this(), id, adapter, password, answered](Outcome<void> removed) {
        const auto self = weak.lock();
        if (!self) return;
        const auto owed = self->support_->context().find<RouterRemoval>(id);
        // A removal that was dropped meanwhile counts as success even if the router failed;
        // forget() then finds no record and goes straight to its callback.
        if (removed.ok() || !owed) {
          self->forget(id, [weak, answered] {
            if (const auto me = weak.lock()) {
              me->needsPassword_.set(std::nullopt);
              me->hooks_.changed();
              me->hooks_.retry();  // any other removal still owed, and the texts of those
            }
            answered(Outcome<void>::success());
          });
          return;
        }
        const auto refused = removed.errorAs<RouterError>();
        if (refused && refused->kind() == RouterErrorKind::badCredentials) {
          // Nothing noted or stored changes, so the household can simply type another password.
          answered(removed);
          return;
        }
        // The password works as far as anyone can tell; the router is out of reach for now. It is
        // kept for the retries, in the keyring for later runs.
        self->adapters_[owed->host] = adapter;
        // Replaces a missing or refused password with a router problem, which lets the timed
        // retries take this removal up again.
        self->note(id, Problem::Kind::router, removed.error());
        self->needsPassword_.set(std::nullopt);
        self->hooks_.changed();
        const std::string account = owed->keyringRef.value_or(RouterSyncSupport::accountFor(owed->host));
        self->support_->askKeyring([password, account](Keyring& keyring) { keyring.save(password, account); },
                                   [weak, id, account, removed, answered](Outcome<void> saved) {
                                     const auto me = weak.lock();
                                     if (me && saved.ok()) {
                                       // The record is pointed at the account only once the save
                                       // has succeeded, and only if the removal is still owed.
                                       // Without that, the adapter kept above still serves this
                                       // run.
                                       if (const auto still = me->support_->context().find<RouterRemoval>(id)) {
                                         still->keyringRef = account;
                                         me->support_->saveStore();
                                       }
                                     }
                                     if (me) me->hooks_.retry();  // plans the next try, and what the settings offer
                                     answered(removed);
                                   });
      });
}

// The router isn't contacted, so its rules stay there. The keyring password goes as well, unless
// forget() finds its account still in use.
void OwedRouterRemovals::drop(const std::string& host, Done finished) {
  const auto removal = owedBy(host);
  if (!removal) {
    finished();
    return;
  }
  support_->log().info(
      formatLog("Stopped trying to remove the rules from the router at %s, as the household asked", host.c_str()));
  forget(removal->id(), [weak = weak_from_this(), finished]() mutable {
    // What the settings offer and say is worked out anew from the removals still owed.
    if (const auto self = weak.lock()) self->takeStock(std::move(finished));
  });
}

}  // namespace hearthwall
