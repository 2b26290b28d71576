/*
 * Checks new settings on the router, saves their password in the keyring, then updates the Router
 * record in the store. Each step starts in the callback of the one before, so a failure ends the
 * chain and goes to the caller's callback; success carries the facts the router gave. When the
 * record moves from one OpenWrt host to another, the rules left behind are recorded as owed before
 * the old details are overwritten.
 */
#include "Hearthwall/services/RouterSettingsSave.h"

namespace hearthwall {

std::shared_ptr<RouterSettingsSave> RouterSettingsSave::make(std::shared_ptr<const RouterSyncSupport> support,
                                                             std::shared_ptr<OwedRouterRemovals> removals) {
  return std::shared_ptr<RouterSettingsSave>(new RouterSettingsSave(std::move(support), std::move(removals)));
}

RouterSettingsSave::RouterSettingsSave(std::shared_ptr<const RouterSyncSupport> support,
                                       std::shared_ptr<OwedRouterRemovals> removals)
    : support_(std::move(support)), removals_(std::move(removals)) {}

// The object must stay owned until stored is called: the callbacks hold it weakly and, once it is
// gone, return without calling stored. Only adapter is asked here; inForce is just passed on for
// the router being left.
void RouterSettingsSave::run(const OpenWrtCredentials& credentials, const std::shared_ptr<RouterAdapter>& adapter,
                             const std::shared_ptr<RouterAdapter>& inForce, Stored stored) {
  support_->work().run(
      [adapter] { return adapter->routerInfo(); },
      [weak = weak_from_this(), credentials, inForce, stored](Outcome<GatewayInfo> checked) {
        const auto self = weak.lock();
        if (!self) return;
        if (!checked.ok()) {
          stored(Outcome<GatewayInfo>::failure(checked.error()));
          return;
        }
        // Saved only after the router has answered, and before the record, so a failed save leaves
        // the record's keyringRef as it was.
        self->support_->askKeyring(
            [password = credentials.password, account = RouterSyncSupport::accountFor(credentials.host)](
                Keyring& keyring) { keyring.save(password, account); },
            [weak, credentials, inForce, facts = checked.value(), stored](Outcome<void> saved) {
              const auto me = weak.lock();
              if (!me) return;
              if (!saved.ok()) {
                stored(Outcome<GatewayInfo>::failure(saved.error()));
                return;
              }
              me->store(credentials, inForce, facts, stored);
            });
      });
}

void RouterSettingsSave::store(const OpenWrtCredentials& credentials, const std::shared_ptr<RouterAdapter>& inForce,
                               const GatewayInfo& facts, const Stored& stored) {
  const std::string account = RouterSyncSupport::accountFor(credentials.host);
  std::optional<std::string> oldAccount;
  try {
    ModelContext& context = support_->context();
    const auto routers = context.fetch<Router>();
    auto router = routers.empty() ? nullptr : routers.front();
    if (!router) {
      router = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "", credentials.host,
                                        RouterAdapterType::openWrt, std::nullopt, std::nullopt);
      context.insert(router);
    } else if (router->adapterType() == RouterAdapterType::openWrt && router->gatewayIP != credentials.host) {
      // Another router now, or this one under another address: the rules on the one left behind
      // are owed, with its password, until they are off (or until they turn out to be this one's).
      removals_->record(*router, inForce && inForce->canEnforceBlocks() ? inForce : nullptr);
      router->keyringRef.reset();
    }
    // After a move between OpenWrt hosts keyringRef is already empty, so the password the removal
    // needs is not picked for deletion. A new username on the same host gives the same account, so
    // nothing is picked then either.
    if (router->keyringRef && *router->keyringRef != account) oldAccount = router->keyringRef;
    router->setBrand(RouterBrand::openWrt);
    router->setAdapterType(RouterAdapterType::openWrt);
    router->gatewayIP = credentials.host;
    if (facts.model) router->model = *facts.model;
    router->firmwareVersion = facts.firmwareVersion;
    router->username = credentials.username;
    router->useHTTPS = credentials.useHTTPS;
    router->keyringRef = account;
    router->lastReachable = support_->clock().now();
    context.save();
  } catch (...) {
    stored(Outcome<GatewayInfo>::failure(std::current_exception()));
    return;
  }
  // Asked after the save, when the record already names the new account.
  if (!oldAccount || removals_->accountInUse(*oldAccount)) {
    stored(Outcome<GatewayInfo>::success(facts));
    return;
  }
  // The old account's password is no longer needed; a failure leaves only clutter.
  support_->askKeyring([old = *oldAccount](Keyring& keyring) { keyring.remove(old); },
                       [weak = weak_from_this(), facts, stored](Outcome<void>) {
                         // The delete's outcome is ignored, but stored waits for it to end.
                         if (weak.lock()) stored(Outcome<GatewayInfo>::success(facts));
                       });
}

}  // namespace hearthwall
