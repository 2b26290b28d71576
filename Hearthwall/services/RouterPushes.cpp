#include "Hearthwall/services/RouterPushes.h"

#include <map>

#include "HearthwallData/DeviceRepository.h"
#include "router/RouterError.h"

namespace hearthwall {

std::shared_ptr<RouterPushes> RouterPushes::make(std::shared_ptr<const RouterSyncSupport> support, Hooks hooks) {
  return std::shared_ptr<RouterPushes>(new RouterPushes(std::move(support), std::move(hooks)));
}

RouterPushes::RouterPushes(std::shared_ptr<const RouterSyncSupport> support, Hooks hooks)
    : support_(std::move(support)), hooks_(std::move(hooks)) {}

void RouterPushes::noRouter() {
  pushError_.reset();
  hooks_.changed();
}

void RouterPushes::forgetProblems() {
  pushError_.reset();
  anotherAppSince_.reset();
}

void RouterPushes::push(const std::shared_ptr<RouterAdapter>& adapter, Check check, Done finished) {
  std::map<MACAddress, std::optional<Moment>> targets;
  try {
    targets = DeviceRepository(support_->context()).activeBlocks(support_->clock().now(), *support_->calendar());
  } catch (...) {
    pushError_ = describe(std::current_exception());
    hooks_.changed();
    finished();
    return;
  }
  RouterBlockSet desired;
  for (const auto& [mac, until] : targets) desired.insert(RouterBlock{mac, until});
  const bool unchanged = lastApplied_ && *lastApplied_ == desired;
  if (check == Check::ifChanged && unchanged) {
    finished();
    return;
  }
  // With no change of this household's to send, a read-back that finds another app's whole set
  // leaves it there: a second app on the router (another account, another computer) would
  // otherwise be rewritten at every tick, and rewrite ours at its own. A change of this
  // household's, new settings and a reconnect (none known as accepted) send ours whatever the
  // router holds.
  std::optional<RouterBlockSet> written;
  if (unchanged) written = *lastApplied_;
  support_->work().run(
      [adapter, desired, written] {
        if (written) return adapter->reconcile(desired, *written);
        adapter->sync(desired);
        return RouterSyncResult::applied;
      },
      [weak = weak_from_this(), adapter, desired, finished](Outcome<RouterSyncResult> outcome) {
        if (const auto self = weak.lock()) self->answered(adapter, desired, outcome);
        finished();
      });
}

void RouterPushes::answered(const std::shared_ptr<RouterAdapter>& pushed, const RouterBlockSet& desired,
                            const Outcome<RouterSyncResult>& outcome) {
  // Only steps of the line replace the adapter, so the answer is the current router's.
  if (pushed != hooks_.inForce()) return;
  if (outcome.ok()) {
    if (outcome.value() == RouterSyncResult::leftToAnotherApp) {
      if (!anotherAppSince_) {
        anotherAppSince_ = support_->clock().now();
        support_->log().info(
            "Another Hearthwall app's rules are on the router; this household's go out again "
            "at its next change or reconnect");
      }
    } else {
      lastApplied_ = desired;
      anotherAppSince_.reset();
    }
    pushError_.reset();
    hooks_.changed();
    hooks_.accepted();
    return;
  }
  const std::string description = outcome.errorDescription();
  support_->log().error(formatLog("Router block sync failed: %s", description.c_str()));
  anotherAppSince_.reset();
  const auto error = outcome.errorAs<RouterError>();
  if (error && error->kind() == RouterErrorKind::unexpectedResponse) {
    // Nothing was written: the read-back (or an answer after it) could not be read, and taking it
    // for "no rules" would add every rule again beside those already there.
    pushError_ =
        "The router answered in a way Hearthwall can't read, so nothing was changed on it. Hearthwall "
        "tries again shortly; its DNS filter is still blocking.";
  } else {
    pushError_ = "The router didn't accept the change (" + description +
                 "). Hearthwall's DNS filter is still blocking.";
  }
  hooks_.changed();
  // Part of the set may be staged or committed on the router, or not in force: whatever the next
  // set is, even the one accepted before, it must go out to put the router right.
  lastApplied_.reset();
  hooks_.refused(outcome.error());
}

std::optional<std::string> RouterPushes::problem() const {
  if (pushError_) return pushError_;
  if (anotherAppSince_) {
    return "Another Hearthwall app changed this router's rules at " + support_->clockTime(*anotherAppSince_) +
           ". They stay until this household's blocks change or Hearthwall reconnects to the router; "
           "Hearthwall's DNS filter keeps blocking meanwhile.";
  }
  return std::nullopt;
}

}  // namespace hearthwall
