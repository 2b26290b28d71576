#pragma once
// The one interface through which the app mirrors device blocks onto the home router and reads its
// facts, whatever the router: the value that describes one block, and the adapter for routers that
// cannot be controlled (blocking then rests on the DNS filter alone). Blocks and the DNS-only
// adapter are plain values; an adapter's operations may block on the network, so they run on a
// worker thread, never the UI thread.
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/Moment.h"
#include "core/DiscoveryRecords.h"
#include "core/Enumerations.h"
#include "core/MACAddress.h"

namespace hearthwall {

// One blocked device on the router.
struct RouterBlock {
  MACAddress mac;
  // When the block ends; nothing for a block without end. A block with an end never equals one
  // without.
  std::optional<Moment> until;

  friend bool operator==(const RouterBlock&, const RouterBlock&) = default;
};

}  // namespace hearthwall

template <>
struct std::hash<hearthwall::RouterBlock> {
  std::size_t operator()(const hearthwall::RouterBlock& block) const noexcept;
};

namespace hearthwall {

// The whole set of blocks the router should carry.
using RouterBlockSet = std::unordered_set<RouterBlock>;

// What a reconciling sync did.
enum class RouterSyncResult {
  // The router's managed rules match the blocks (changed or already so).
  applied,
  // The router carries another app's whole set of managed rules: nothing was changed.
  leftToAnotherApp,
};

class RouterAdapter {
 public:
  virtual ~RouterAdapter() = default;
  // Which method of blocking this adapter stands for.
  virtual RouterAdapterType adapterType() const = 0;
  // Whether the adapter changes the router, so that blocks are enforced there as well as by the
  // DNS filter.
  virtual bool canEnforceBlocks() const = 0;
  // The router's facts. Blocking; throws the adapter's errors.
  virtual GatewayInfo routerInfo() = 0;
  // Makes the router's managed block rules match `blocks` exactly. Blocking; throws the adapter's
  // errors.
  virtual void sync(const RouterBlockSet& blocks) = 0;
  // As sync(), except that a router whose managed rules are another app's whole set, not
  // `written` (what this app last had it carry) edited by hand, is left as it is. Two apps that
  // each put their own set back would rewrite the router, and reload its firewall, at every
  // check. An adapter that cannot tell the two apart syncs.
  virtual RouterSyncResult reconcile(const RouterBlockSet& blocks, const RouterBlockSet& written) {
    (void)written;
    sync(blocks);
    return RouterSyncResult::applied;
  }
};

// For routers that cannot be controlled: it leaves the router alone and never fails.
class DNSOnlyAdapter final : public RouterAdapter {
 public:
  explicit DNSOnlyAdapter(std::string gatewayIP) : gatewayIP_(std::move(gatewayIP)) {}

  const std::string& gatewayIP() const { return gatewayIP_; }

  RouterAdapterType adapterType() const override { return RouterAdapterType::dnsOnly; }
  bool canEnforceBlocks() const override { return false; }
  // The stored address and nothing else.
  GatewayInfo routerInfo() override { return GatewayInfo{gatewayIP_, {}, {}, {}, {}}; }
  void sync(const RouterBlockSet&) override {}

 private:
  std::string gatewayIP_;
};

}  // namespace hearthwall
