#include "router/OpenWrtAdapter.h"

#include "router/FirewallRules.h"
#include "router/OpenWrtFacts.h"
#include "router/RouterError.h"

namespace hearthwall {

namespace {

URL endpointOf(const OpenWrtCredentials& credentials) {
  auto endpoint = credentials.endpoint();
  if (!endpoint) throw RouterError::unreachable("invalid address \u201c" + credentials.host + "\u201d");
  return *endpoint;
}

JSONValue send(UbusClient& ubus, const openwrt::UbusCall& call) {
  return ubus.call(call.object, call.method, call.args);
}

}  // namespace

OpenWrtAdapter::OpenWrtAdapter(OpenWrtCredentials credentials, std::shared_ptr<HttpClient> http)
    : credentials_(std::move(credentials)),
      shared_(std::make_shared<Shared>(endpointOf(credentials_), credentials_, std::move(http))) {}

GatewayInfo OpenWrtAdapter::routerInfo() {
  return openwrt::gatewayInfo(shared_->ubus.call("system", "board"), credentials_.host);
}

std::vector<RouterClient> OpenWrtAdapter::clients() {
  return openwrt::leaseClients(shared_->ubus.call("luci-rpc", "getDHCPLeases"));
}

void OpenWrtAdapter::sync(const RouterBlockSet& blocks) { run(blocks, nullptr); }

RouterSyncResult OpenWrtAdapter::reconcile(const RouterBlockSet& blocks, const RouterBlockSet& written) {
  return run(blocks, &written);
}

RouterSyncResult OpenWrtAdapter::run(const RouterBlockSet& blocks, const RouterBlockSet* written) {
  const TurnLine::Turn turn = shared_->syncs.enter();
  // The router keeps uncommitted changes per login session: a session renewed between the read and
  // the commit took the changes sent under it along, and the commit found none of them. The sync
  // then starts again in the new session; a router that keeps expiring sessions fails it.
  constexpr int attempts = 3;
  for (int attempt = 1;; ++attempt) {
    const auto done = syncOnce(blocks, written);
    if (!done) return RouterSyncResult::leftToAnotherApp;
    if (*done) return RouterSyncResult::applied;
    if (attempt == attempts) throw sessionExpired();
  }
}

std::optional<bool> OpenWrtAdapter::syncOnce(const RouterBlockSet& blocks, const RouterBlockSet* written) {
  UbusClient& ubus = shared_->ubus;
  Shared::Owed& owed = shared_->owed;
  // "uci get" reads the session's staged rules: after a failed commit they already match, and
  // after a failed reload so does the configuration, so neither shows in the plan. A list that
  // can't be read throws before anything is written.
  const auto rules = openwrt::managedRules(send(ubus, openwrt::readRulesCall()));
  // What another app committed is in force by its own reload; this app owes nothing there.
  if (written && owed == Shared::Owed::nothing && openwrt::isAnotherAppsSet(rules, *written)) return std::nullopt;
  const std::uint64_t session = ubus.sessionsBegun();
  const auto changes = openwrt::ruleChanges(rules, blocks);
  if (!changes.empty()) owed = Shared::Owed::commitAndReload;
  for (const auto& change : changes) send(ubus, change);
  if (owed == Shared::Owed::commitAndReload) {
    send(ubus, openwrt::commitCall());
    if (ubus.sessionsBegun() != session) return false;
    owed = Shared::Owed::reload;
  }
  if (owed == Shared::Owed::reload) {
    reloadFirewall();
    owed = Shared::Owed::nothing;
  }
  return true;
}

void OpenWrtAdapter::reloadFirewall() {
  UbusClient& ubus = shared_->ubus;
  try {
    send(ubus, openwrt::reloadCall());
    return;
  } catch (const RouterError& error) {
    // An account without LuCI's init action, or a router without it: the init script itself.
    // Any other failure is the reload's failure as it stands.
    if (error.kind() != RouterErrorKind::permissionDenied && error.kind() != RouterErrorKind::unsupported) throw;
  }
  try {
    send(ubus, openwrt::reloadFallbackCall());
  } catch (const RouterError& error) {
    throw RouterError::reloadFailed(error.what());
  } catch (const UbusFailure& failure) {
    throw RouterError::reloadFailed(failure.what());
  }
}

}  // namespace hearthwall
