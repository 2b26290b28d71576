// The router sync end to end: the service over the real OpenWrt adapter and HTTP client against the
// stand-in ubus router on 127.0.0.1, with the password in a scripted keyring. Start-up checks the
// router and commits one rule per blocked address; an unblock removes its rule 0.3 s after the
// save; a wrong password is refused and stores nothing; switching to DNS-only removes every rule.
// A commit or reload the router failed is made by the retry, and only then does the error go;
// switching to DNS-only while pushes are asked for leaves no rule behind. After any single failed
// call, whatever makes a new adapter (a restart, the same settings saved again, a mistyped
// password, another address for the router) leaves the router enforcing the app's set before the
// error goes. Settings saved while a switch to DNS-only or its retry is on its way are applied
// after it and keep their password. A removal that failed is made by the next start. The router
// records logins without the password, and no text the service shows carries it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "Hearthwall/services/HouseholdSaveObserver.h"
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

    service = makeService();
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
    EXPECT_EQ(server.enforcedRules(), server.committedRules()) << "the firewall reloaded what was committed";
  }

  // A service as the app makes it at a start, over the same store, keyring and router.
  std::shared_ptr<RouterService> makeService() {
    RouterService::Dependencies dependencies;
    dependencies.context = &home.context;
    dependencies.keyring = std::make_shared<Keyring>(secrets);
    dependencies.clock = &rig.clock;
    dependencies.calendar = [] { return std::make_shared<FixedOffsetCalendar>(0); };
    dependencies.logger = log;
    auto made = RouterService::make(rig.work, dependencies);
    // The store's saves reach the new service as they do in the app.
    saves.emplace(std::weak_ptr<FilterSyncService>(), made);
    return made;
  }

  // saveSettings() and its outcome once everything that can run has run.
  std::optional<Outcome<void>> saveSettings(OpenWrtCredentials credentials) {
    std::optional<Outcome<void>> result;
    service->saveSettings(std::move(credentials), [&result](Outcome<void> o) { result.emplace(std::move(o)); });
    rig.settle();
    return result;
  }

  // rig.settle(), or with the worker answering its newest job first: the answers of jobs queued
  // together then arrive in the other order.
  void settle(bool newestFirst) {
    if (!newestFirst) {
      rig.settle();
      return;
    }
    while (rig.main.runReady() + (rig.worker.runNewest() ? 1 : 0) > 0) {
    }
  }

  // Settings saved with `saveSettings` (their outcome in `saved`) ended in force, connected.
  void expectSaved(const std::optional<Outcome<void>>& saved) {
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->ok()) << saved->errorDescription();
    EXPECT_EQ(service->connection().get().kind(), RouterService::Connection::Kind::connected);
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
  std::optional<HouseholdSaveObserver> saves;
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
  EXPECT_EQ(home.context.fetch<Router>().front()->keyringRef, "openwrt@" + server.host());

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
    EXPECT_EQ(service->applyError().get(),
              "The router didn't accept the change (Router error 5: " + std::string(failing) +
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

// Settings saved while the switch to DNS-only is on its way take their turn after it: they end in
// force, with their password in the keyring (a start later finds it), whichever of the router's
// and the keyring's answers come first.
TEST_F(RouterEndToEndTest, SettingsSavedDuringASwitchToDNSOnlyAreAppliedAfterItAndKeepTheirPassword) {
  for (const bool newestFirst : {false, true}) {
    SCOPED_TRACE(newestFirst ? "newest answers first" : "oldest answers first");
    if (service->connection().get().kind() != RouterService::Connection::Kind::connected) startConnected();
    service->removeRouter();
    std::optional<Outcome<void>> saved;
    service->saveSettings(server.credentials(), [&saved](Outcome<void> o) { saved.emplace(std::move(o)); });
    settle(newestFirst);
    expectSaved(saved);
    const auto record = home.context.fetch<Router>().front();
    EXPECT_EQ(record->adapterType(), RouterAdapterType::openWrt);
    ASSERT_TRUE(record->keyringRef.has_value());
    ASSERT_TRUE(secrets->item("com.velm.Hearthwall.router", *record->keyringRef).has_value())
        << "the new settings' password was deleted";
    expectInForce({phoneRule});

    service = makeService();  // the app starts again
    service->start();
    rig.settle();
    EXPECT_EQ(service->connection().get().kind(), RouterService::Connection::Kind::connected)
        << service->connection().get().message();
    expectInForce({phoneRule});
  }
}

// A removal whose reload failed leaves the router's committed rules empty, and is retried 30 s
// later. New settings for that router (under its address, or another one that reaches it) are
// saved just before the retry is due: whatever runs last, the router ends enforcing the set.
TEST_F(RouterEndToEndTest, ARemovalRetryOverlappingNewSettingsLeavesTheSetInForce) {
  for (const auto& [sameAddress, newestFirst] :
       {std::pair{true, false}, std::pair{true, true}, std::pair{false, false}, std::pair{false, true}}) {
    SCOPED_TRACE(sameAddress ? "the same address" : "another address for that router");
    SCOPED_TRACE(newestFirst ? "newest answers first" : "oldest answers first");
    if (service->connection().get().kind() != RouterService::Connection::Kind::connected) startConnected();
    server.answerNext("luci.setInitAction", FakeUbusServer::Answer::status(5));
    service->removeRouter();
    rig.settle();
    ASSERT_TRUE(service->isRemovalPending());
    ASSERT_TRUE(blockedOnRouter(server).empty()) << "the deletes were committed";
    after(29s);
    OpenWrtCredentials credentials = server.credentials();
    if (!sameAddress) credentials.host = "localhost" + credentials.host.substr(credentials.host.find(':'));
    std::optional<Outcome<void>> saved;
    service->saveSettings(credentials, [&saved](Outcome<void> o) { saved.emplace(std::move(o)); });
    rig.main.advance(1s);  // the retry is due while the settings' check is on its way
    settle(newestFirst);
    expectSaved(saved);
    expectInForce({phoneRule});
    after(120s);
    expectInForce({phoneRule});
    EXPECT_FALSE(service->isRemovalPending());
  }
}

// A switch to DNS-only that could not remove the rules keeps the router's password until it has;
// the app quits before the retry. The next start removes them, or, while the router still
// refuses, says so.
TEST_F(RouterEndToEndTest, ARemovalThatFailedIsMadeAfterARestart) {
  const std::string refused =
      "Switched to DNS-only, but couldn't remove Hearthwall's rules from the router: Router error 5: uci.get failed";
  for (const bool stillRefused : {true, false}) {
    SCOPED_TRACE(stillRefused ? "the router still refuses" : "the router accepts");
    if (service->connection().get().kind() != RouterService::Connection::Kind::connected) {
      ASSERT_TRUE(saveSettings(server.credentials())->ok());
    }
    server.answerNext("uci.get", FakeUbusServer::Answer::status(5));
    service->removeRouter();
    rig.settle();
    ASSERT_THAT(service->applyError().get().value_or(""),
                ::testing::StartsWith(refused + ". Hearthwall tries again at"));
    ASSERT_EQ(blockedOnRouter(server), std::set<std::string>{phoneRule});

    if (stillRefused) server.answerNext("uci.get", FakeUbusServer::Answer::status(5));
    service = makeService();
    service->start();
    rig.settle();
    EXPECT_EQ(service->connection().get(), RouterService::Connection::dnsOnly());
    if (stillRefused) {
      EXPECT_THAT(service->applyError().get().value_or(""), ::testing::StartsWith(refused + "."));
      EXPECT_EQ(blockedOnRouter(server), std::set<std::string>{phoneRule});
      after(30s);
    }
    expectInForce({});
    EXPECT_FALSE(service->isRemovalPending());
    EXPECT_EQ(secrets->size(), 0u);
    EXPECT_EQ(home.context.fetch<Router>().front()->keyringRef, std::nullopt);
  }
}

// "DNS filter only" chosen while the router's password is missing from the keyring: nothing can
// reach its rules, so the removal is kept and the settings ask for the password, also after a
// restart. A wrong password is refused and changes nothing; the right one removes the rules.
TEST_F(RouterEndToEndTest, ARemovalWithTheMissingPasswordIsKeptUntilThePasswordIsTyped) {
  startConnected();
  secrets->remove("com.velm.Hearthwall.router", "openwrt@" + server.host());
  service = makeService();  // the app starts again without the password
  service->start();
  rig.settle();
  ASSERT_EQ(service->connection().get(),
            RouterService::Connection::failed(RouterService::missingPasswordText(),
                                              RouterService::Connection::Reason::passwordMissing));

  const std::string waiting =
      "Switched to DNS-only, but couldn't remove Hearthwall's rules from the router: The OpenWrt password is missing "
      "from the keyring. Type the router's password to remove its rules.";
  service->removeRouter();
  rig.settle();
  EXPECT_EQ(service->connection().get(), RouterService::Connection::dnsOnly());
  EXPECT_EQ(service->applyError().get(), waiting);
  EXPECT_EQ(service->removalNeedsPassword().get(), server.host());

  service = makeService();
  service->start();
  rig.settle();
  after(120s);
  EXPECT_EQ(service->applyError().get(), waiting) << "remembered across the restart";
  EXPECT_EQ(service->removalNeedsPassword().get(), server.host());
  EXPECT_EQ(blockedOnRouter(server), std::set<std::string>{phoneRule}) << "still on the router";

  std::optional<Outcome<void>> typed;
  service->removeRulesWithPassword(server.host(), "mistyped", [&typed](Outcome<void> o) { typed.emplace(o); });
  rig.settle();
  ASSERT_TRUE(typed && typed->errorAs<RouterError>());
  EXPECT_EQ(typed->errorAs<RouterError>()->kind(), RouterErrorKind::badCredentials);
  EXPECT_TRUE(service->isRemovalPending());

  typed.reset();
  service->removeRulesWithPassword(server.host(), FakeUbusServer::password,
                                   [&typed](Outcome<void> o) { typed.emplace(o); });
  rig.settle();
  ASSERT_TRUE(typed && typed->ok()) << (typed ? typed->errorDescription() : "no answer");
  expectInForce({});
  EXPECT_FALSE(service->isRemovalPending());
  EXPECT_EQ(service->removalNeedsPassword().get(), std::nullopt);
  EXPECT_EQ(secrets->size(), 0u);
  EXPECT_EQ(home.context.fetch<Router>().front()->adapterType(), RouterAdapterType::dnsOnly);
}

// Router A is left while it can't be reached (switched to DNS-only, or replaced at once by router
// B): saving B's settings keeps A's removal and A's password, a restart keeps them too, and once A
// answers its rules come off; B keeps blocking the phone all along.
TEST_F(RouterEndToEndTest, ARemovalForTheRouterLeftSurvivesSavingAnotherAndARestart) {
  for (const bool dnsOnlyFirst : {true, false}) {
    SCOPED_TRACE(dnsOnlyFirst ? "switched to DNS-only, then router B" : "router B saved at once");
    FakeUbusServer other;
    const std::string accountA = "openwrt@" + server.host();
    const std::string accountB = "openwrt@" + other.host();
    if (service->connection().get().kind() != RouterService::Connection::Kind::connected) {
      ASSERT_TRUE(saveSettings(server.credentials())->ok());
    }
    ASSERT_EQ(blockedOnRouter(server), std::set<std::string>{phoneRule});
    for (int i = 0; i < 100; ++i) server.answerNext("uci.get", FakeUbusServer::Answer::status(5));
    if (dnsOnlyFirst) {
      service->removeRouter();
      rig.settle();
      ASSERT_TRUE(service->isRemovalPending());
    }
    ASSERT_TRUE(saveSettings(other.credentials())->ok());
    EXPECT_THAT(service->applyError().get().value_or(""),
                ::testing::StartsWith("Couldn't remove Hearthwall's rules from the router at " + server.host() +
                                      ", which Hearthwall no longer controls: Router error 5: uci.get failed."));
    EXPECT_TRUE(secrets->item("com.velm.Hearthwall.router", accountA).has_value()) << "kept for the removal";
    EXPECT_EQ(blockedOnRouter(other), std::set<std::string>{phoneRule});

    service = makeService();
    service->start();
    rig.settle();
    after(60s);
    EXPECT_TRUE(service->isRemovalPending());
    EXPECT_EQ(blockedOnRouter(server), std::set<std::string>{phoneRule});

    server.clearAnswers();
    after(60s);
    EXPECT_FALSE(service->isRemovalPending());
    EXPECT_TRUE(blockedOnRouter(server).empty()) << "no rule left on the router no longer controlled";
    EXPECT_EQ(server.enforcedRules(), server.committedRules());
    EXPECT_EQ(blockedOnRouter(other), std::set<std::string>{phoneRule});
    EXPECT_EQ(service->applyError().get(), std::nullopt);
    EXPECT_FALSE(secrets->item("com.velm.Hearthwall.router", accountA).has_value());
    EXPECT_TRUE(secrets->item("com.velm.Hearthwall.router", accountB).has_value());

    // Back to router A for the next round: B's rules come off the same way.
    ASSERT_TRUE(saveSettings(server.credentials())->ok());
    EXPECT_TRUE(blockedOnRouter(other).empty());
    EXPECT_FALSE(service->isRemovalPending());
  }
}

// A rule the app manages, narrowed on the router by hand to IPv4 and some hours, blocks the
// device only partly while the app shows it blocked: the app's first sync puts it back.
TEST_F(RouterEndToEndTest, AManagedRuleNarrowedByHandIsPutBack) {
  JSONObject narrowed{
      {"name", phoneRule},  {"src", "lan"},   {"dest", "wan"},    {"src_mac", "aa:bb:cc:00:00:01"}, {"proto", "all"},
      {"target", "REJECT"}, {"enabled", "1"}, {"family", "ipv4"}, {"start_time", "18:00:00"}};
  server.addSection("cfg0b0001", "rule", narrowed);
  startConnected();
  narrowed.erase("family");
  narrowed.erase("start_time");
  EXPECT_EQ(server.committedRules().at("cfg0b0001"), narrowed);
  expectInForce({phoneRule});
}

// A hand edit made in the router's web page while nothing changes in the app: the phone's rule
// disabled, deleted, or narrowed to IPv4 in the evening. The next 60 s tick reads the rules back
// and puts the rule back, with no action in the app; a tick that finds the rules as they should be
// sends one read and nothing else.
TEST_F(RouterEndToEndTest, ARuleEditedByHandOnTheRouterIsBackWithinOneTick) {
  const JSONObject wanted{{"name", phoneRule}, {"src", "lan"},       {"dest", "wan"}, {"src_mac", "aa:bb:cc:00:00:01"},
                          {"proto", "all"},    {"target", "REJECT"}, {"enabled", "1"}};
  using Edit = std::function<void(std::map<std::string, JSONObject>&)>;
  const std::vector<std::pair<const char*, Edit>> edits{
      {"disabled", [](auto& rules) { rules.begin()->second["enabled"] = "0"; }},
      {"deleted", [](auto& rules) { rules.clear(); }},
      {"narrowed",
       [](auto& rules) {
         rules.begin()->second["family"] = "ipv4";
         rules.begin()->second["start_time"] = "18:00:00";
       }},
  };
  startConnected();
  after(61s);  // just after a tick: the longest wait for the next one
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    server.editRulesByHand(edit);
    ASSERT_NE(server.enforcedRules().size() == 1 ? server.enforcedRules().begin()->second : JSONObject{}, wanted);
    std::chrono::seconds waited{0};
    while (waited < 120s && (server.enforcedRules().size() != 1 || server.enforcedRules().begin()->second != wanted)) {
      after(1s);
      ++waited;
    }
    RecordProperty(std::string("secondsUntilBack_") + what, static_cast<int>(waited.count()));
    EXPECT_LE(waited, 70s);
    EXPECT_GE(waited, 58s) << "put back by the tick, nothing else";
    expectInForce({phoneRule});
    ASSERT_EQ(server.enforcedRules().size(), 1u);
    EXPECT_EQ(server.enforcedRules().begin()->second, wanted);
    EXPECT_EQ(service->connection().get().kind(), RouterService::Connection::Kind::connected);
  }

  const auto before = server.calls().size();
  const int commits = server.commits();
  after(60s);
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), before + 1) << "a tick that finds the rules right reads them once";
  EXPECT_EQ(calls.back().object + "." + calls.back().method, "uci.get");
  EXPECT_EQ(server.commits(), commits);
}

// The app shows an error only while the tick's check fails, and the check that works again puts
// a rule edited meanwhile back.
TEST_F(RouterEndToEndTest, ATickThatCannotReadTheRulesShowsAnErrorUntilOneCan) {
  startConnected();
  after(30s);
  server.answerNext("uci.get", FakeUbusServer::Answer::status(5));
  after(30s);
  EXPECT_EQ(service->applyError().get(),
            "The router didn't accept the change (Router error 5: uci.get failed). Hearthwall's DNS filter is still "
            "blocking.");
  server.editRulesByHand([](auto& rules) { rules.clear(); });
  after(30s);  // the retry
  expectInForce({phoneRule});
  EXPECT_EQ(service->connection().get().kind(), RouterService::Connection::Kind::connected);
}

// Read-backs the app can't read, for five minutes while the household blocks the console too:
// nothing is written or reloaded, the settings say so; once the router answers sanely, the set is
// in force within 70 s with one rule per blocked device.
TEST_F(RouterEndToEndTest, UnreadableReadBacksWriteNothingUntilTheRouterAnswersSanely) {
  startConnected();
  for (int i = 0; i < 100; ++i) server.answerNext("uci.get", FakeUbusServer::Answer::result(JSONValue::object({})));
  const int commits = server.commits();
  const int reloads = server.reloads();
  console->isBlocked = true;
  home.context.save();
  for (int second = 0; second < 300; ++second) after(1s);
  EXPECT_EQ(server.commits(), commits);
  EXPECT_EQ(server.reloads(), reloads);
  EXPECT_EQ(blockedOnRouter(server), std::set<std::string>{phoneRule});
  EXPECT_EQ(service->applyError().get(),
            "The router answered in a way Hearthwall can't read, so nothing was changed on it. Hearthwall tries again "
            "shortly; its DNS filter is still blocking.");
  EXPECT_EQ(service->connection().get().reason(), RouterService::Connection::Reason::unreadableAnswer);

  server.clearAnswers();
  std::chrono::seconds waited{0};
  while (waited < 120s && blockedOnRouter(server).size() != 2) {
    after(1s);
    ++waited;
  }
  RecordProperty("secondsUntilRight", static_cast<int>(waited.count()));
  EXPECT_LE(waited, 70s);
  expectInForce({phoneRule, consoleRule});
  EXPECT_EQ(server.committedRules().size(), 2u) << "one rule per blocked device, none twice";
}

// A second app with another household on the same router (another account, another computer):
// each sends its set at its start and at its household's changes, and otherwise leaves the
// other's set in place, saying so. Five minutes without a change rewrite nothing.
TEST_F(RouterEndToEndTest, TwoAppsOnOneRouterRewriteItOncePerHouseholdChange) {
  startConnected();
  testsupport::Household otherHome;
  auto record = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "", server.host(),
                                         RouterAdapterType::openWrt, "openwrt@" + server.host(), std::nullopt);
  record->username = FakeUbusServer::username;
  otherHome.context.insert(record);
  auto tablet = otherHome.device({"aa:bb:cc:00:00:09"});
  tablet->isBlocked = true;
  otherHome.context.save();
  auto otherSecrets = std::make_shared<FakeSecretStore>();
  otherSecrets->put("com.velm.Hearthwall.router", "openwrt@" + server.host(), FakeUbusServer::password);
  RouterService::Dependencies dependencies;
  dependencies.context = &otherHome.context;
  dependencies.keyring = std::make_shared<Keyring>(otherSecrets);
  dependencies.clock = &rig.clock;
  dependencies.calendar = [] { return std::make_shared<FixedOffsetCalendar>(0); };
  dependencies.logger = std::make_shared<RecordingLogger>();
  auto other = RouterService::make(rig.work, dependencies);
  other->start();
  rig.settle();
  const std::string tabletRule = "Hearthwall block aa:bb:cc:00:00:09";
  ASSERT_EQ(blockedOnRouter(server), std::set<std::string>{tabletRule}) << "the second app's start sends its set";

  const int commits = server.commits();
  for (int second = 0; second < 300; ++second) after(1s);
  EXPECT_EQ(server.commits(), commits) << "no rewrite without a change";
  EXPECT_EQ(blockedOnRouter(server), std::set<std::string>{tabletRule});
  EXPECT_THAT(service->applyError().get().value_or(""),
              ::testing::StartsWith("Another Hearthwall app changed this router's rules at "));
  EXPECT_EQ(service->connection().get().kind(), RouterService::Connection::Kind::connected);
  EXPECT_EQ(other->applyError().get(), std::nullopt) << "its own set is on the router";

  // This household's change goes out once, and the other app leaves it.
  console->isBlocked = true;
  home.context.save();
  for (int second = 0; second < 300; ++second) after(1s);
  EXPECT_EQ(server.commits(), commits + 1);
  EXPECT_EQ(blockedOnRouter(server), (std::set<std::string>{phoneRule, consoleRule}));
  EXPECT_EQ(service->applyError().get(), std::nullopt);
  EXPECT_THAT(other->applyError().get().value_or(""),
              ::testing::StartsWith("Another Hearthwall app changed this router's rules at "));
}

// The router's password was changed on the router: the saved one is refused. The switch to DNS
// only then asks for the router's password (and offers to forget the rules) instead of trying the
// old one again and again; typing the new one removes the rules.
TEST_F(RouterEndToEndTest, ARemovalWhoseSavedPasswordIsRefusedIsFinishedByTyping) {
  startConnected();
  secrets->put("com.velm.Hearthwall.router", "openwrt@" + server.host(), "the-old-password");
  service = makeService();
  service->start();
  rig.settle();
  EXPECT_EQ(service->connection().get().reason(), RouterService::Connection::Reason::passwordRefused);

  service->removeRouter();
  rig.settle();
  EXPECT_EQ(service->removalNeedsPassword().get(), server.host());
  EXPECT_EQ(service->removalDroppable().get(), server.host());
  EXPECT_THAT(service->applyError().get().value_or(""), ::testing::HasSubstr("refused the saved password"));
  const auto refusedLogins = [this] {
    const auto texts = server.callTexts();
    return std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
      return text.find("session.login") != std::string::npos && text.find("(wrong)") != std::string::npos;
    });
  };
  const auto refusedSoFar = refusedLogins();
  after(5min);
  EXPECT_EQ(refusedLogins(), refusedSoFar) << "the refused password is not tried again";
  EXPECT_EQ(blockedOnRouter(server), std::set<std::string>{phoneRule});

  std::optional<Outcome<void>> typed;
  service->removeRulesWithPassword(server.host(), FakeUbusServer::password,
                                   [&typed](Outcome<void> o) { typed.emplace(o); });
  rig.settle();
  ASSERT_TRUE(typed && typed->ok()) << (typed ? typed->errorDescription() : "no answer");
  expectInForce({});
  EXPECT_FALSE(service->isRemovalPending());
  EXPECT_EQ(service->removalNeedsPassword().get(), std::nullopt);
  EXPECT_EQ(service->removalDroppable().get(), std::nullopt);
  EXPECT_EQ(secrets->size(), 0u);
}

// What a new adapter sets off. Each makes the adapter anew before the failed push's retry is due.
enum class Trigger { restart, sameSettingsSaved, mistypedPassword, newAddress };

// After a failed push: the person changes nothing more, or takes the change back, so that the set
// is the one the router accepted before the failure.
enum class Then { keepTheChange, takeItBack };

class AfterASingleFailure : public RouterEndToEndTest,
                            public ::testing::WithParamInterface<std::tuple<const char*, Trigger, Then>> {};

// One call of the push that blocks the console fails; then a trigger. Once that has run, the
// router enforces exactly what the app shows, and the app shows no error.
TEST_P(AfterASingleFailure, ANewAdapterLeavesTheRouterEnforcingTheAppsSet) {
  const auto [failing, trigger, then] = GetParam();
  startConnected();
  server.answerNext(failing, FakeUbusServer::Answer::status(5));
  DeviceRepository(home.context).setBlocked(*console, true);
  after(300ms);
  ASSERT_TRUE(service->applyError().get().has_value());
  std::set<std::string> wanted{phoneRule, consoleRule};
  if (then == Then::takeItBack) {
    DeviceRepository(home.context).setBlocked(*console, false);
    wanted = {phoneRule};
  }

  std::optional<Outcome<void>> saved;
  switch (trigger) {
    case Trigger::restart:
      service = makeService();
      service->start();
      rig.settle();
      break;
    case Trigger::sameSettingsSaved:
      saved = saveSettings(server.credentials());
      ASSERT_TRUE(saved && saved->ok());
      break;
    case Trigger::mistypedPassword:
      saved = saveSettings(server.credentials("mistyped"));
      ASSERT_TRUE(saved && !saved->ok());
      break;
    case Trigger::newAddress: {
      OpenWrtCredentials credentials = server.credentials();
      credentials.host = "localhost" + credentials.host.substr(credentials.host.find(':'));
      saved = saveSettings(credentials);
      ASSERT_TRUE(saved && saved->ok()) << saved->errorDescription();
      break;
    }
  }
  // Before the failed push's retry is due.
  ASSERT_LT(rig.main.elapsed(), 30s);
  expectInForce(wanted);
  EXPECT_EQ(service->connection().get().kind(), RouterService::Connection::Kind::connected);
  after(120s);
  expectInForce(wanted);
}

std::string caseName(const ::testing::TestParamInfo<AfterASingleFailure::ParamType>& info) {
  static const char* const triggers[] = {"Restart", "SameSettingsSaved", "MistypedPassword", "NewAddress"};
  std::string failing = std::get<0>(info.param);
  failing[failing.find('.')] = '_';
  return failing + "_" + triggers[static_cast<int>(std::get<1>(info.param))] +
         (std::get<2>(info.param) == Then::keepTheChange ? "_KeepTheChange" : "_TakeItBack");
}

INSTANTIATE_TEST_SUITE_P(EveryCallAndTrigger, AfterASingleFailure,
                         ::testing::Combine(::testing::Values("uci.add", "uci.commit", "luci.setInitAction"),
                                            ::testing::Values(Trigger::restart, Trigger::sameSettingsSaved,
                                                              Trigger::mistypedPassword, Trigger::newAddress),
                                            ::testing::Values(Then::keepTheChange, Then::takeItBack)),
                         caseName);

}  // namespace
}  // namespace hearthwall
