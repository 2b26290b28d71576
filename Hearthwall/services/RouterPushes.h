#pragma once
// The router sync's pushes: the household's whole set of blocks, worked out from the store when
// the push's turn comes (one block per MAC address of every device blocked, paused or inside a
// blocking schedule, never this computer's, each with the moment it ends), sent to the router in
// force, and what the router's answer means.
//
// It keeps the set the router last accepted: a push whose set equals it sends nothing, unless it
// reads the router back (the 60 s tick), which puts right a rule changed there by hand but leaves
// another app's whole managed set in place (another account or computer with its own household)
// and says so, until this household's next change or a reconnect sends its own. After a failed
// push what the router holds is unknown, so the next push goes out whatever its set.
//
// Main thread only; the router is asked on the background work's worker.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Hearthwall/services/RouterSyncSupport.h"
#include "Hearthwall/services/RouterWorkLine.h"
#include "base/Moment.h"
#include "router/RouterAdapter.h"

namespace hearthwall {

class RouterPushes : public std::enable_shared_from_this<RouterPushes> {
 public:
  using Check = RouterWorkLine::Check;
  using Done = std::function<void()>;

  // What a push's answer sets off in the service.
  struct Hooks {
    // The adapter in force now: the answer of one no longer in force is dropped.
    std::function<std::shared_ptr<RouterAdapter>()> inForce;
    // The router took the set (or left another app's in place).
    Done accepted;
    // The router refused the set, couldn't be reached or answered unreadably.
    std::function<void(const std::exception_ptr&)> refused;
    // What problem() says may have changed.
    Done changed;
  };

  static std::shared_ptr<RouterPushes> make(std::shared_ptr<const RouterSyncSupport> support, Hooks hooks);

  // One push of the whole set to `adapter` (one that enforces blocks), then `finished`, also when
  // the service is gone by then.
  void push(const std::shared_ptr<RouterAdapter>& adapter, Check check, Done finished);
  // A push with no router to send to: what an earlier push met no longer stands.
  void noRouter();

  // The set the router last accepted; none: what the router holds is unknown (nothing pushed yet,
  // new settings, or the last push failed), so the next push goes out whatever it holds.
  const std::optional<RouterBlockSet>& lastApplied() const { return lastApplied_; }
  // What the router holds is no longer known (a new adapter): the next push goes out whatever.
  void forgetAccepted() { lastApplied_.reset(); }
  // The router is being left: what pushes to it met is no longer the household's concern.
  void forgetProblems();
  // What stands in the way of the blocks, for the screens: the last push's problem, or another
  // app's rules left on the router; none.
  std::optional<std::string> problem() const;

 private:
  RouterPushes(std::shared_ptr<const RouterSyncSupport> support, Hooks hooks);
  void answered(const std::shared_ptr<RouterAdapter>& pushed, const RouterBlockSet& desired,
                const Outcome<RouterSyncResult>& outcome);

  std::shared_ptr<const RouterSyncSupport> support_;
  Hooks hooks_;
  std::optional<RouterBlockSet> lastApplied_;
  // What the last push met (the router's refusal, or the store unread); none once one goes through.
  std::optional<std::string> pushError_;
  // Since when the router has carried another app's whole set in place of this household's, which
  // is left there until this household's next change or a reconnect; none while it carries ours.
  std::optional<Moment> anotherAppSince_;
};

}  // namespace hearthwall
