#pragma once
// The router adapter for OpenWrt routers: it reads the router's facts and DHCP clients and keeps
// its managed firewall rules in step with a set of blocks, all over ubus through one UbusClient.
// It also serves the core's router listing interface, through which discovery reads the router's
// own client list.
//
// Operations block on the network: call them from worker threads (several at once is fine).
// Copies share one client (one login session, one request counter) and one line for syncs: two
// syncs never interleave, and the one called last is the one the router ends with. A listing or a
// facts request may still run between a sync's requests.
#include <memory>
#include <optional>
#include <vector>

#include "core/DiscoveryRecords.h"
#include "platform/HttpClient.h"
#include "router/OpenWrtCredentials.h"
#include "router/RouterAdapter.h"
#include "router/TurnLine.h"
#include "router/UbusClient.h"

namespace hearthwall {

class OpenWrtAdapter final : public RouterAdapter, public RouterClientListing {
 public:
  // Sends nothing. Throws RouterError unreachable("invalid address “<host>”") when the host is
  // not a plain router address (OpenWrtCredentials::endpoint).
  OpenWrtAdapter(OpenWrtCredentials credentials, std::shared_ptr<HttpClient> http);

  const OpenWrtCredentials& credentials() const { return credentials_; }

  RouterAdapterType adapterType() const override { return RouterAdapterType::openWrt; }
  bool canEnforceBlocks() const override { return true; }
  // "system" "board": model and firmware version, the host as stored for the address.
  GatewayInfo routerInfo() override;
  // Reads the rules, sends only the changes, then commits and reloads the firewall when anything
  // changed. The first failing call ends the sync with its failure; nothing is committed then.
  // A commit or reload that has not gone through since the last change (its call failed or timed
  // out) is owed: the next sync sends it even when it finds no rule to change, so a sync succeeds
  // only once the router has committed and reloaded what it was asked to carry. A new adapter
  // owes both: its first sync commits and reloads even when the rules already match, since the
  // router's firewall may not run what it has committed (an earlier run of the app, or an earlier
  // adapter, may have ended between a commit and its reload). Changes staged under a login
  // session that was renewed before the commit are sent again in the new one.
  void sync(const RouterBlockSet& blocks) override;
  // The read of sync() decides: another app's whole managed set (FirewallRules'
  // isAnotherAppsSet) is left alone, with nothing sent after the read; anything else is synced.
  RouterSyncResult reconcile(const RouterBlockSet& blocks, const RouterBlockSet& written) override;

  GatewayInfo gatewayInfo() override { return routerInfo(); }
  // "luci-rpc" "getDHCPLeases": every lease with a MAC address, as an online client.
  std::vector<RouterClient> clients() override;

 private:
  struct Shared {
    Shared(URL endpoint, const OpenWrtCredentials& credentials, std::shared_ptr<HttpClient> http)
        : ubus(std::move(endpoint), credentials.username, credentials.password, std::move(http)) {}

    // What the router still needs after the changes sent so far, from the end of the last sync.
    enum class Owed { nothing, reload, commitAndReload };

    UbusClient ubus;
    TurnLine syncs;
    // Read and written only by the sync whose turn it is. Nothing is known of the router at first:
    // what it enforces is checked, not remembered from another adapter or another run.
    Owed owed = Owed::commitAndReload;
  };

  // One pass of sync(): false when the login session changed before the commit went through,
  // so the changes sent may be lost.
  // With `written`, a router holding another app's set is left alone (nullopt).
  std::optional<bool> syncOnce(const RouterBlockSet& blocks, const RouterBlockSet* written);
  RouterSyncResult run(const RouterBlockSet& blocks, const RouterBlockSet* written);
  void reloadFirewall();

  OpenWrtCredentials credentials_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace hearthwall
