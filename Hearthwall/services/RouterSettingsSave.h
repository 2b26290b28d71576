#pragma once
// New router settings checked and stored, as one step of the router sync's line: the settings are
// checked on the router (its facts read with them), then the password goes into the keyring and
// the record into the store. The password is stored only for a router that accepted it. A router
// left behind at another address owes the removal of its rules (OwedRouterRemovals), and the old
// account's password is deleted once nothing names it; the delete ends before the step does, so
// no later step's save of that account can be overtaken by it. Putting the settings in force is
// the service's.
//
// Main thread only; the router and the keyring are asked on workers.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Hearthwall/services/OwedRouterRemovals.h"
#include "Hearthwall/services/Outcome.h"
#include "Hearthwall/services/RouterSyncSupport.h"
#include "core/DiscoveryRecords.h"
#include "router/OpenWrtCredentials.h"
#include "router/RouterAdapter.h"

namespace hearthwall {

class RouterSettingsSave : public std::enable_shared_from_this<RouterSettingsSave> {
 public:
  using Stored = std::function<void(Outcome<GatewayInfo>)>;

  static std::shared_ptr<RouterSettingsSave> make(std::shared_ptr<const RouterSyncSupport> support,
                                                  std::shared_ptr<OwedRouterRemovals> removals);

  // Checks `credentials` on the router through `adapter` (made from them), then stores them;
  // `inForce` is the adapter in force, which reaches the router being left when it enforces
  // blocks. `stored` gets the router's facts, or the router's, the keyring's or the store's error
  // unchanged; it is not told when this object is gone by then.
  void run(const OpenWrtCredentials& credentials, const std::shared_ptr<RouterAdapter>& adapter,
           const std::shared_ptr<RouterAdapter>& inForce, Stored stored);

 private:
  RouterSettingsSave(std::shared_ptr<const RouterSyncSupport> support, std::shared_ptr<OwedRouterRemovals> removals);
  // The record in the store, then the old account's password deleted when nothing names it.
  void store(const OpenWrtCredentials& credentials, const std::shared_ptr<RouterAdapter>& inForce,
             const GatewayInfo& facts, const Stored& stored);

  std::shared_ptr<const RouterSyncSupport> support_;
  std::shared_ptr<OwedRouterRemovals> removals_;
};

}  // namespace hearthwall
