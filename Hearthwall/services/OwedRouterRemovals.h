#pragma once
// The rules the household owes to routers the app no longer controls: on the switch to DNS-only,
// or when settings are saved for a router at another address, the rules left on the router being
// left must come off. Each is kept in the store (RouterRemoval) until it is made, also when its
// password is missing, and tried at start, at each tick and after a wait that doubles from
// retryDelay up to removalRetryLimit while the router doesn't answer, with the password from the
// keyring (kept there, with its account, until the removal is made) or one typed for it. A missing
// or refused password, or a silent keyring, waits for the household (a typed password, Retry); the
// household may drop a removal it can't finish. error() says what stands in the way until then.
// The router password reaches no log line and no text shown.
//
// Its work runs as steps of the service's line (RouterWorkLine); main thread only, the router and
// the keyring asked on workers.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Hearthwall/services/DebouncedTask.h"
#include "Hearthwall/services/Observable.h"
#include "Hearthwall/services/Outcome.h"
#include "Hearthwall/services/RouterSyncSupport.h"
#include "HearthwallData/RouterRemoval.h"
#include "base/UUID.h"

namespace hearthwall {

class OwedRouterRemovals : public std::enable_shared_from_this<OwedRouterRemovals> {
 public:
  using Done = std::function<void()>;

  // A router that keeps not answering is tried after a growing wait, from retryDelay up to this.
  static constexpr std::chrono::minutes removalRetryLimit{30};
  // How long a router owed a removal may not answer before the household is offered to drop it.
  static constexpr std::chrono::minutes removalDropAfter{10};

  // What the removals set off in the service.
  struct Hooks {
    // A try of every owed removal, in the service's line (run() as its step).
    Done retry;
    // A removal was made while a router is controlled: that router may be the one the removal
    // reached under another address, so its whole set must go out again.
    Done removed;
    // What error() says may have changed.
    Done changed;
  };

  static std::shared_ptr<OwedRouterRemovals> make(std::shared_ptr<const RouterSyncSupport> support, Hooks hooks);

  // Records the removal of the rules on the router the record names (its password's account
  // moves to the removal); `reaching` is an adapter that reaches that router, if any.
  void record(const Router& router, std::shared_ptr<RouterAdapter> reaching);
  // Tries every owed removal, in the order recorded, one after another; then `finished`.
  void run(Done finished);
  // Works out anew what the settings offer and say from the removals still owed; then `finished`.
  void takeStock(Done finished);
  // Removes the rules owed by the router at `host` with a typed password; `answered` gets the
  // outcome: the router's error (a wrong password, say), or success. A removal that fails for
  // another reason is kept with that password (in the keyring) and retried.
  void removeWithPassword(const std::string& host, const std::string& password,
                          std::function<void(Outcome<void>)> answered);
  // Stops owing the removal of the rules on the router at `host`; then `finished`.
  void drop(const std::string& host, Done finished);
  // Forgets that the keyring didn't answer for a removal, so the next try asks it again; whether
  // any had met it.
  bool askKeyringAgain();

  // Whether rules left on a router that is no longer controlled still wait to be removed.
  bool isPending() const;
  // Whether the router or an owed removal still names the keyring account.
  bool accountInUse(const std::string& account) const;
  // The text the screens show for the first owed removal that met a problem, or none.
  std::optional<std::string> error() const;
  // The address of a router whose rules wait to be removed and whose password is missing.
  const Observable<std::optional<std::string>>& needsPassword() const { return needsPassword_; }
  // The address of a router whose owed removal the household may drop.
  const Observable<std::optional<std::string>>& droppable() const { return droppable_; }

 private:
  // What an owed removal's last try met, in this run.
  struct Problem {
    enum class Kind {
      // Asked for again only with a password typed for it (or at the next start).
      passwordMissing,
      passwordRefused,
      // Asked again on Retry or the next start, never at a tick.
      keyringSilent,
      // Tried again after a wait that grows with each failure in a row.
      router,
    };
    Kind kind = Kind::router;
    // The error's description; shown unless the router couldn't be reached (the network
    // library's words then go only to the log).
    std::string description;
    bool unreachable = false;
    // The first failure of the run of failures, how many in a row, and when to try again.
    Moment since;
    int failures = 0;
    Moment nextTry;

    bool waitsForPassword() const { return kind != Kind::router; }
  };

  OwedRouterRemovals(std::shared_ptr<const RouterSyncSupport> support, Hooks hooks);
  void removeNext(std::vector<UUID> owed, std::size_t index, Done finished);
  void attempt(const UUID& id, const std::shared_ptr<RouterAdapter>& adapter, Done next);
  // The removal was made (or is no longer owed): the record goes, and its password unless a router
  // or another removal still names it.
  void forget(const UUID& id, Done next);
  void note(const UUID& id, Problem::Kind kind, const std::exception_ptr& error = nullptr);
  std::shared_ptr<RouterRemoval> owedBy(const std::string& host) const;

  std::shared_ptr<const RouterSyncSupport> support_;
  Hooks hooks_;
  DebouncedTask retryTask_;
  Observable<std::optional<std::string>> needsPassword_;
  Observable<std::optional<std::string>> droppable_;
  // In this run, by owed removal: what its last try met (the description, shown in error()).
  std::unordered_map<UUID, Problem> problems_;
  // Adapters that reach a router whose rules are owed, by address: the one in force when it was
  // left, or one made with a password typed for it. The keyring serves the others.
  std::map<std::string, std::shared_ptr<RouterAdapter>> adapters_;
};

}  // namespace hearthwall
