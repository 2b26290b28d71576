// The router sync end to end: the service over the real OpenWrt adapter and HTTP client against the
// stand-in ubus router on 127.0.0.1, with the password in a scripted keyring. Start-up checks the
// router and commits one rule per blocked address; an unblock removes its rule 0.3 s after the
// save; a wrong password is refused and stores nothing; switching to DNS-only removes every rule.
// The router records logins without the password, and no text the service shows carries it.
#include <gtest/gtest.h>

#include "Hearthwall/services/RouterService.h"
#include "HearthwallData/DeviceRepository.h"
#include "platform/HttpClient.h"
#include "router/OpenWrtAdapter.h"
#include "router/RouterError.h"
#include "support/Household.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "testing/FakeSecretStore.h"
#include "testing/FakeUbusServer.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using testing::FakeUbusServer;

// The MAC addresses the router's committed rules block, from their names.
std::set<std::string> blockedOnRouter(const FakeUbusServer& server) {
  std::set<std::string> names;
  for (const auto& [section, options] : server.committedRules()) {
    const auto name = options.find("name");
    if (name != options.end() && name->second.stringValue()) names.insert(*name->second.stringValue());
  }
  return names;
}

TEST(RouterEndToEndTest, BlocksReachTheRouterAndLeaveItAgain) {
  testsupport::ServiceRig rig;
  testsupport::Household home;
  FakeUbusServer server;
  server.setBoard(JSONValue::parse(R"({"model":"GL-MT3000","release":{"distribution":"OpenWrt","version":"23.05.2"}})"));
  auto secrets = std::make_shared<FakeSecretStore>();
  auto log = std::make_shared<RecordingLogger>();

  auto record = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "", server.host(),
                                         RouterAdapterType::openWrt, "openwrt@" + server.host(), std::nullopt);
  record->username = FakeUbusServer::username;
  home.context.insert(record);
  home.context.save();
  secrets->put("com.velm.Hearthwall.router", "openwrt@" + server.host(), FakeUbusServer::password);
  auto phone = home.device({"aa:bb:cc:00:00:01"});
  auto console = home.device({"aa:bb:cc:00:00:02"});
  phone->isBlocked = true;
  console->isBlocked = true;
  home.context.save();

  RouterService::Dependencies dependencies;
  dependencies.context = &home.context;
  dependencies.keychain = std::make_shared<Keychain>(secrets);
  dependencies.clock = &rig.clock;
  dependencies.calendar = [] { return std::make_shared<FixedOffsetCalendar>(0); };
  dependencies.logger = log;
  auto service = RouterService::make(rig.work, dependencies);

  service->start();
  rig.settle();
  ASSERT_EQ(service->connection().get().kind(), RouterService::Connection::Kind::connected)
      << service->connection().get().message();
  EXPECT_EQ(service->connection().get().facts()->model, "GL-MT3000");
  EXPECT_EQ(blockedOnRouter(server),
            (std::set<std::string>{"Hearthwall block aa:bb:cc:00:00:01", "Hearthwall block aa:bb:cc:00:00:02"}));
  ASSERT_NE(service->clientListing(), nullptr);

  DeviceRepository(home.context).setBlocked(*console, false);
  rig.main.advance(299ms);
  rig.settle();
  EXPECT_EQ(blockedOnRouter(server).size(), 2u);
  rig.main.advance(1ms);
  rig.settle();
  EXPECT_EQ(blockedOnRouter(server), std::set<std::string>{"Hearthwall block aa:bb:cc:00:00:01"});

  std::optional<Outcome<void>> refused;
  service->saveSettings(server.credentials("not-the-password"), [&refused](Outcome<void> o) { refused.emplace(o); });
  rig.settle();
  ASSERT_TRUE(refused.has_value());
  ASSERT_TRUE(refused->errorAs<RouterError>().has_value());
  EXPECT_EQ(refused->errorAs<RouterError>()->kind(), RouterErrorKind::badCredentials);
  EXPECT_EQ(home.context.fetch<Router>().front()->keychainRef, "openwrt@" + server.host());

  service->removeRouter();
  rig.settle();
  EXPECT_TRUE(blockedOnRouter(server).empty());
  EXPECT_EQ(service->applyError().get(), std::nullopt);
  EXPECT_EQ(service->connection().get(), RouterService::Connection::dnsOnly());
  EXPECT_EQ(secrets->size(), 0u);

  std::string seen;
  for (const auto& text : server.callTexts()) seen += text + "\n";
  for (const auto& line : log->messages()) seen += line + "\n";
  seen += refused->errorDescription();
  EXPECT_EQ(seen.find(FakeUbusServer::password), std::string::npos);
  EXPECT_EQ(seen.find("not-the-password"), std::string::npos);
}

}  // namespace
}  // namespace hearthwall
