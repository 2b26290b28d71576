// The router sync end to end: the service over the real OpenWrt adapter and HTTP client against the
// stand-in ubus router on 127.0.0.1, with the password in a scripted keyring. Start-up checks the
// router and commits one rule per blocked address; an unblock removes its rule 0.3 s after the
// save; a wrong password is refused and stores nothing; switching to DNS-only removes every rule.
// A commit or reload the router failed is made by the retry, and only then does the error go;
// switching to DNS-only while pushes are asked for leaves no rule behind. The router records
// logins without the password, and no text the service shows carries it.
#include <gtest/gtest.h>

#include <algorithm>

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

// The service over a stored OpenWrt router (the stand-in) whose password is in the keyring, and
// two devices, the phone blocked.
class RouterEndToEndTest : public ::testing::Test {
 protected:
  RouterEndToEndTest() {
    server.setBoard(
        JSONValue::parse(R"({"model":"GL-MT3000","release":{"distribution":"OpenWrt","version":"23.05.2"}})"));
    auto record = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "", server.host(),
                                           RouterAdapterType::openWrt, "openwrt@" + server.host(), std::nullopt);
    record->username = FakeUbusServer::username;
    home.context.insert(record);
    home.context.save();
    secrets->put("com.velm.Hearthwall.router", "openwrt@" + server.host(), FakeUbusServer::password);
    phone = home.device({"aa:bb:cc:00:00:01"});
    console = home.device({"aa:bb:cc:00:00:02"});
    phone->isBlocked = true;
    home.context.save();

    RouterService::Dependencies dependencies;
    dependencies.context = &home.context;
    dependencies.keychain = std::make_shared<Keychain>(secrets);
    dependencies.clock = &rig.clock;
    dependencies.calendar = [] { return std::make_shared<FixedOffsetCalendar>(0); };
    dependencies.logger = log;
    service = RouterService::make(rig.work, dependencies);
  }

  // Started, checked, and the phone's rule committed.
  void startConnected() {
    service->start();
    rig.settle();
    ASSERT_EQ(service->connection().get().kind(), RouterService::Connection::Kind::connected)
        << service->connection().get().message();
    ASSERT_EQ(blockedOnRouter(server), std::set<std::string>{phoneRule});
  }

  void after(std::chrono::nanoseconds duration) {
    rig.main.advance(duration);
    rig.settle();
  }

  // What the person sees matches the router: no error, and the router's committed rules, put in
  // force by a reload after the last commit, are exactly `rules`.
  void expectInForce(const std::set<std::string>& rules) {
    EXPECT_EQ(service->applyError().get(), std::nullopt);
    EXPECT_EQ(blockedOnRouter(server), rules);
    EXPECT_EQ(server.stagedRules(), server.committedRules()) << "nothing left uncommitted";
    const auto calls = server.calls();
    const auto lastCommit = std::find_if(calls.rbegin(), calls.rend(), [](const auto& call) {
      return call.object == "uci" && call.method == "commit";
    });
    const auto lastReload = std::find_if(calls.rbegin(), calls.rend(), [](const auto& call) {
      return call.object == "luci" && call.method == "setInitAction";
    });
    EXPECT_LT(lastReload, lastCommit) << "the last commit was followed by a reload";
  }

  const std::string phoneRule = "Hearthwall block aa:bb:cc:00:00:01";
  const std::string consoleRule = "Hearthwall block aa:bb:cc:00:00:02";
  testsupport::ServiceRig rig;
  testsupport::Household home;
  FakeUbusServer server;
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::shared_ptr<Device> phone;
  std::shared_ptr<Device> console;
  std::shared_ptr<RouterService> service;
};

TEST_F(RouterEndToEndTest, BlocksReachTheRouterAndLeaveItAgain) {
  console->isBlocked = true;
  home.context.save();
  service->start();
  rig.settle();
  ASSERT_EQ(service->connection().get().kind(), RouterService::Connection::Kind::connected)
      << service->connection().get().message();
  EXPECT_EQ(service->connection().get().facts()->model, "GL-MT3000");
  EXPECT_EQ(blockedOnRouter(server), (std::set<std::string>{phoneRule, consoleRule}));
  ASSERT_NE(service->clientListing(), nullptr);

  DeviceRepository(home.context).setBlocked(*console, false);
  rig.main.advance(299ms);
  rig.settle();
  EXPECT_EQ(blockedOnRouter(server).size(), 2u);
  rig.main.advance(1ms);
  rig.settle();
  EXPECT_EQ(blockedOnRouter(server), std::set<std::string>{phoneRule});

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

// Each case: the router fails one call of the push that blocks the console; the error shows until
// the retry 30 s later has the router commit and reload the set.
TEST_F(RouterEndToEndTest, TheRetryOfAFailedCommitOrReloadPutsTheBlockInForce) {
  for (const char* failing : {"uci.commit", "luci.setInitAction"}) {
    SCOPED_TRACE(failing);
    DeviceRepository(home.context).setBlocked(*console, false);
    if (!service->connection().get().facts()) startConnected();
    after(1s);
    server.answerNext(failing, FakeUbusServer::Answer::status(5));
    DeviceRepository(home.context).setBlocked(*console, true);
    after(300ms);
    EXPECT_EQ(service->applyError().get(), "The router didn't accept the change (Router error 5: " +
                                               std::string(failing) +
                                               " failed). Hearthwall's DNS filter is still blocking.");
    after(30s);
    expectInForce({phoneRule, consoleRule});
    EXPECT_EQ(service->connection().get().kind(), RouterService::Connection::Kind::connected);
  }
}

// After a failed reload the console's rule is committed but not in force. Unblocking it before
// the retry brings the set back to the one the router last accepted; the router must still be
// put right, not left with a rule that any later reload would enforce.
TEST_F(RouterEndToEndTest, ASetBackToTheLastAcceptedAfterAFailureStillGoesOut) {
  startConnected();
  server.answerNext("luci.setInitAction", FakeUbusServer::Answer::status(5));
  DeviceRepository(home.context).setBlocked(*console, true);
  after(300ms);
  ASSERT_TRUE(service->applyError().get().has_value());
  ASSERT_EQ(blockedOnRouter(server), (std::set<std::string>{phoneRule, consoleRule}));

  DeviceRepository(home.context).setBlocked(*console, false);
  after(300ms);
  expectInForce({phoneRule});
}

// Switching to DNS-only while a block is made: the push its save plans falls while the removal is
// on its way, and must not put rules back.
TEST_F(RouterEndToEndTest, ABlockMadeDuringARemovalNeverReachesTheRouter) {
  startConnected();
  service->removeRouter();  // the removal waits on the worker
  DeviceRepository(home.context).setBlocked(*console, true);
  rig.main.advance(300ms);
  rig.settle();
  expectInForce({});
  EXPECT_EQ(service->connection().get(), RouterService::Connection::dnsOnly());
  after(120s);
  EXPECT_TRUE(blockedOnRouter(server).empty());
}

// The retry of a failed push falls while the removal is on its way: it must not be sent.
TEST_F(RouterEndToEndTest, ARetryFallingDuringARemovalIsNotSent) {
  startConnected();
  server.answerNext("uci.commit", FakeUbusServer::Answer::status(5));
  DeviceRepository(home.context).setBlocked(*console, true);
  after(300ms);
  ASSERT_TRUE(service->applyError().get().has_value());
  after(29s);
  service->removeRouter();
  rig.main.advance(1s);  // the retry is due while the removal waits on the worker
  rig.settle();
  expectInForce({});
  EXPECT_EQ(service->connection().get(), RouterService::Connection::dnsOnly());
  after(120s);
  EXPECT_TRUE(blockedOnRouter(server).empty());
}

}  // namespace
}  // namespace hearthwall
