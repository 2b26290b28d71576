#pragma once
// A router as the router service sees it through its adapter, scripted by the test: its facts,
// the password it accepts, failures of the next calls, and every set it was asked to carry. The
// adapter the service makes from credentials checks their password against the router's. Calls
// arrive on the worker (the test's thread under ManualWorker).
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "router/OpenWrtCredentials.h"
#include "router/RouterAdapter.h"
#include "router/RouterError.h"

namespace hearthwall::testsupport {

struct FakeRouter {
  std::string password = "router-secret";
  GatewayInfo facts{"192.168.1.1", std::nullopt, std::nullopt, std::string("Archer C7"), std::string("23.05.3")};
  // Calls fail with this error while it is set (the router is off, say).
  std::optional<RouterError> down;
  std::vector<RouterBlockSet> synced;
  int infoCalls = 0;
  std::mutex mutex;

  void check(const std::string& given) {
    if (down) throw *down;
    if (given != password) throw RouterError::badCredentials();
  }
};

class FakeRouterAdapter final : public RouterAdapter, public RouterClientListing {
 public:
  FakeRouterAdapter(FakeRouter& router, OpenWrtCredentials credentials)
      : router_(router), credentials_(std::move(credentials)) {}

  const OpenWrtCredentials& credentials() const { return credentials_; }

  RouterAdapterType adapterType() const override { return RouterAdapterType::openWrt; }
  bool canEnforceBlocks() const override { return true; }
  GatewayInfo routerInfo() override {
    std::lock_guard lock(router_.mutex);
    ++router_.infoCalls;
    router_.check(credentials_.password);
    auto facts = router_.facts;
    facts.ipv4 = credentials_.host;
    return facts;
  }
  void sync(const RouterBlockSet& blocks) override {
    std::lock_guard lock(router_.mutex);
    router_.check(credentials_.password);
    router_.synced.push_back(blocks);
  }
  GatewayInfo gatewayInfo() override { return routerInfo(); }
  std::vector<RouterClient> clients() override { return {}; }

 private:
  FakeRouter& router_;
  OpenWrtCredentials credentials_;
};

}  // namespace hearthwall::testsupport
