// The router sync on virtual time over an in-memory store, a scripted keyring and scripted
// routers: what the stored record gives at start, the set pushed (blocked, paused, scheduled, two
// addresses, never this computer), the 0.3 s debounce, the 30 s retry, the wake-up after a pause
// end, the 60 s tick for a schedule's end, pushes that wait for each other instead of being cut
// short, a removal that waits for a push on its way and lets none after it, saving settings
// (right and wrong password, a new host), removing the router while it is unreachable or its
// password is missing, and the password kept out of every text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <tuple>

#include "Hearthwall/services/HouseholdSaveObserver.h"
#include "Hearthwall/services/RouterService.h"
#include "HearthwallData/DeviceRepository.h"
#include "Hearthwall/testing/FakeRouter.h"
#include "support/Household.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "testing/FakeSecretStore.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using Kind = RouterService::Connection::Kind;
using testsupport::FakeRouter;
using testsupport::FakeRouterAdapter;

MACAddress mac(std::string_view text) { return *MACAddress::parse(text); }

class RouterServiceTest : public testing::Test {
 protected:
  void SetUp() override { service = makeService(); }

  std::shared_ptr<RouterService> makeService() {
    RouterService::Dependencies dependencies;
    dependencies.context = &home.context;
    dependencies.keyring = keyring;
    dependencies.makeAdapter = [this](const OpenWrtCredentials& credentials) -> std::shared_ptr<RouterAdapter> {
      if (!isRouterHost(credentials.host)) throw RouterError::unreachable("invalid address “" + credentials.host + "”");
      made.push_back(credentials.host);
      return std::make_shared<FakeRouterAdapter>(routerAt(credentials.host), credentials);
    };
    dependencies.clock = &rig.clock;
    dependencies.calendar = [] { return std::make_shared<FixedOffsetCalendar>(0); };
    dependencies.logger = log;
    dependencies.keyringWorker = keyringWorker;
    auto made = RouterService::make(rig.work, dependencies);
    // The store's saves reach the new service as they do in the app.
    saves.emplace(std::weak_ptr<FilterSyncService>(), made);
    return made;
  }

  FakeRouter& routerAt(const std::string& host) { return host == "192.168.1.1" ? router : otherRouter; }

  // A stored OpenWrt router at 192.168.1.1 with its password in the keyring.
  void storeOpenWrtRouter(bool withPassword = true) {
    auto record = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "Archer C7", "192.168.1.1",
                                           RouterAdapterType::openWrt, std::string("openwrt@192.168.1.1"),
                                           std::nullopt);
    record->username = "root";
    home.context.insert(record);
    home.context.save();
    if (withPassword) secrets->put("com.velm.Hearthwall.router", "openwrt@192.168.1.1", router.password);
  }

  void after(std::chrono::nanoseconds duration) {
    rig.main.advance(duration);
    rig.settle();
  }
  // A started service over the stored router and one blocked device, its first push made.
  std::shared_ptr<Device> startWithABlockedPhone() {
    storeOpenWrtRouter();
    auto phone = home.device({"aa:bb:cc:00:00:01"});
    phone->isBlocked = true;
    home.context.save();
    service->start();
    rig.settle();
    return phone;
  }
  // saveSettings() and its outcome once everything that can run has run.
  std::optional<Outcome<void>> saveSettings(OpenWrtCredentials credentials) {
    std::optional<Outcome<void>> result;
    service->saveSettings(std::move(credentials),
                          [&result](Outcome<void> outcome) { result.emplace(std::move(outcome)); });
    rig.settle();
    return result;
  }
  std::size_t pushes() const { return router.synced.size(); }
  // The pushes that changed what the router carries (every tick reads the router back too).
  std::size_t changes() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < router.synced.size(); ++i) count += i == 0 || router.synced[i] != router.synced[i - 1];
    return count;
  }
  RouterBlockSet lastPushed() const { return router.synced.empty() ? RouterBlockSet{} : router.synced.back(); }
  DeviceRepository repository() { return DeviceRepository(home.context); }

  // Everything a person or a log could see, to look for the password in.
  std::string visibleTexts() const {
    std::string all;
    for (const auto& line : log->messages()) all += line + "\n";
    all += service->applyError().get().value_or("") + "\n" + service->connection().get().message();
    return all;
  }

  testsupport::ServiceRig rig;
  // The keyring's calls run on the rig's worker while it answers; while it doesn't, they wait for
  // ever (never run).
  bool keyringAnswers = true;
  struct KeyringWorker final : BlockingWorker {
    explicit KeyringWorker(RouterServiceTest& test) : test(test) {}
    void submit(std::function<void()> job) override {
      if (test.keyringAnswers) {
        test.rig.worker.submit(std::move(job));
      } else {
        unanswered.submit(std::move(job));
      }
    }
    RouterServiceTest& test;
    ManualWorker unanswered;
  };
  std::shared_ptr<KeyringWorker> keyringWorker = std::make_shared<KeyringWorker>(*this);
  testsupport::Household home;
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  std::shared_ptr<Keyring> keyring = std::make_shared<Keyring>(secrets);
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  FakeRouter router;
  FakeRouter otherRouter;
  std::vector<std::string> made;
  std::optional<HouseholdSaveObserver> saves;
  std::shared_ptr<RouterService> service;
};

TEST_F(RouterServiceTest, WithoutARouterNothingIsPushedAndApplyErrorIsCleared) {
  service->start();
  rig.settle();
  EXPECT_EQ(service->adapter().get(), nullptr);
  EXPECT_EQ(service->connection().get(), RouterService::Connection::dnsOnly());
  home.device({"aa:bb:cc:00:00:01"});
  EXPECT_FALSE(service->isApplyPending()) << "a save plans no push";
  service->apply();
  rig.settle();
  EXPECT_EQ(service->applyError().get(), std::nullopt);
  EXPECT_EQ(service->clientListing(), nullptr);
}

TEST_F(RouterServiceTest, ADNSOnlyRecordAndAnOpenWrtRecordWithoutItsPassword) {
  auto record = std::make_shared<Router>(UUID::random(), RouterBrand::att, "BGW320", "192.168.1.254",
                                         RouterAdapterType::dnsOnly, std::nullopt, std::nullopt);
  home.context.insert(record);
  home.context.save();
  service->start();
  rig.settle();
  ASSERT_NE(service->adapter().get(), nullptr);
  EXPECT_FALSE(service->adapter().get()->canEnforceBlocks());
  EXPECT_EQ(service->connection().get(), RouterService::Connection::dnsOnly());
  EXPECT_EQ(service->clientListing(), nullptr);

  home.context.deleteRecord(*record);
  home.context.save();
  storeOpenWrtRouter(false);
  service = makeService();
  service->start();
  rig.settle();
  EXPECT_EQ(
      service->connection().get(),
      RouterService::Connection::failed("The OpenWrt password is missing from the keyring. Enter it again in Settings.",
                                        RouterService::Connection::Reason::passwordMissing));
  after(120s);
  EXPECT_EQ(pushes(), 0u);
}

TEST_F(RouterServiceTest, AtStartTheRouterIsCheckedAndTheWholeSetGoesOutAtOnce) {
  storeOpenWrtRouter();
  auto blocked = home.device({"aa:bb:cc:00:00:01", "aa:bb:cc:00:00:02"});
  auto paused = home.device({"aa:bb:cc:00:00:03"});
  auto self = home.device({"aa:bb:cc:00:00:04"});
  auto scheduled = home.device({"aa:bb:cc:00:00:05"});
  home.device({"aa:bb:cc:00:00:06"});  // free
  blocked->isBlocked = true;
  paused->pausedUntil = rig.clock.now().adding(3600);
  self->isThisComputer = true;
  self->isBlocked = true;
  home.context.save();
  // The clock reads 20:26:40 UTC: a window from 20:00 to 20:30 every day blocks until 20:30.
  repository().addSchedule("Evening", {1, 2, 3, 4, 5, 6, 7}, *TimeOfDay::fromHourMinute(20, 0),
                           *TimeOfDay::fromHourMinute(20, 30), ScheduleAction::block, nullptr, scheduled.get());

  std::vector<Kind> kinds;
  const auto watching = service->connection().observe([&kinds](const auto& c) { kinds.push_back(c.kind()); });
  service->start();
  rig.settle();
  // The keyring is asked (said at once), then the router.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::checking, Kind::checking, Kind::connected}));
  EXPECT_EQ(service->connection().get().facts()->model, "Archer C7");
  ASSERT_EQ(pushes(), 1u);
  const Moment now = rig.clock.now();
  const RouterBlockSet expected{{mac("aa:bb:cc:00:00:01"), std::nullopt},
                                {mac("aa:bb:cc:00:00:02"), std::nullopt},
                                {mac("aa:bb:cc:00:00:03"), now.adding(3600)},
                                {mac("aa:bb:cc:00:00:05"), now.adding(200)}};
  EXPECT_EQ(lastPushed(), expected);
  EXPECT_EQ(service->lastApplied(), expected);
  EXPECT_NE(service->clientListing(), nullptr);

  // The schedule ends at 20:30; the tick after that (at 240 s) sends the set without it.
  for (int tick = 0; tick < 3; ++tick) after(60s);
  EXPECT_EQ(pushes(), 4u) << "each tick reads the router back";
  EXPECT_EQ(changes(), 1u) << "ticks before the end find the same set";
  after(60s);
  ASSERT_EQ(changes(), 2u);
  EXPECT_EQ(lastPushed().count({mac("aa:bb:cc:00:00:05"), now.adding(200)}), 0u);

  service->start();
  rig.settle();
  EXPECT_EQ(made.size(), 1u) << "a second start does nothing";
}

TEST_F(RouterServiceTest, SavesAreDebouncedAndAnUnchangedSetIsNotSent) {
  storeOpenWrtRouter();
  auto phone = home.device({"aa:bb:cc:00:00:01"});
  auto tablet = home.device({"aa:bb:cc:00:00:02"});
  service->start();
  rig.settle();
  ASSERT_EQ(pushes(), 1u);

  repository().setBlocked(*phone, true);
  after(100ms);
  repository().setBlocked(*tablet, true);
  after(299ms);
  EXPECT_EQ(pushes(), 1u);
  after(1ms);
  ASSERT_EQ(pushes(), 2u) << "one push, 0.3 s after the second save";
  EXPECT_EQ(lastPushed().size(), 2u);

  repository().rename(*phone, "Phone");  // a save that changes no block
  after(1s);
  EXPECT_EQ(pushes(), 2u);

  repository().setBlocked(*phone, false);
  repository().setBlocked(*tablet, false);
  after(1s);
  ASSERT_EQ(pushes(), 3u);
  EXPECT_TRUE(lastPushed().empty()) << "lifting every block sends the empty set once";
  after(120s);
  EXPECT_EQ(changes(), 3u);
}

TEST_F(RouterServiceTest, AFailedPushIsRetriedAfterThirtySecondsAndASuccessRefreshes) {
  storeOpenWrtRouter();
  auto phone = home.device({"aa:bb:cc:00:00:01"});
  service->start();
  rig.settle();
  router.down = RouterError::unreachable("Could not connect to server");
  repository().setBlocked(*phone, true);
  after(300ms);
  const std::string description = RouterError::unreachable("Could not connect to server").message();
  EXPECT_EQ(service->connection().get(), RouterService::Connection::failed(description));
  EXPECT_EQ(service->applyError().get(),
            "The router didn't accept the change (" + description + "). Hearthwall's DNS filter is still blocking.");
  EXPECT_TRUE(log->contains("Router block sync failed: " + description));
  EXPECT_EQ(service->lastApplied(), std::nullopt) << "what the router holds after a failure is not known";

  router.down.reset();
  after(29s);
  EXPECT_EQ(pushes(), 1u);
  const int checks = router.infoCalls;
  after(1s);
  ASSERT_EQ(pushes(), 2u) << "the retry, 30 s after the failure";
  EXPECT_EQ(service->applyError().get(), std::nullopt);
  EXPECT_EQ(router.infoCalls, checks + 1) << "a success after a failure re-checks the router";
  EXPECT_EQ(service->connection().get().kind(), Kind::connected);
}

TEST_F(RouterServiceTest, APauseEndWakesTheServiceHalfASecondLaterAndItsSavePushes) {
  storeOpenWrtRouter();
  auto phone = home.device({"aa:bb:cc:00:00:01"});
  service->start();
  rig.settle();
  repository().pause(*phone, rig.clock.now().adding(30));
  after(300ms);
  ASSERT_EQ(pushes(), 2u);
  const std::size_t before = pushes();
  after(30s - 300ms);
  EXPECT_TRUE(phone->pausedUntil.has_value());
  after(499ms);
  EXPECT_TRUE(phone->pausedUntil.has_value()) << "not before the margin";
  after(1ms);
  EXPECT_FALSE(phone->pausedUntil.has_value()) << "cleared at the end plus 0.5 s";
  EXPECT_EQ(pushes(), before);
  after(300ms);
  ASSERT_EQ(pushes(), before + 1);
  EXPECT_TRUE(lastPushed().empty());
}

TEST_F(RouterServiceTest, PushesWaitForEachOtherAndTheNewestSetGoesLast) {
  storeOpenWrtRouter();
  auto phone = home.device({"aa:bb:cc:00:00:01"});
  auto tablet = home.device({"aa:bb:cc:00:00:02"});
  service->start();
  rig.main.runReady();
  rig.worker.runAll();  // the keyring lookup
  rig.main.runReady();
  rig.worker.runAll();  // the check and the first push
  rig.main.runReady();
  ASSERT_EQ(pushes(), 1u);

  repository().setBlocked(*phone, true);
  rig.main.advance(300ms);  // the push leaves for the router: its job waits on the worker
  ASSERT_EQ(rig.worker.queued(), 1u);
  repository().setBlocked(*tablet, true);
  rig.main.advance(300ms);  // a newer plan while the push is under way
  EXPECT_EQ(rig.worker.queued(), 1u) << "no second push while the first is on its way";
  rig.main.advance(30s);
  EXPECT_EQ(rig.worker.queued(), 1u);

  rig.settle();
  ASSERT_EQ(pushes(), 3u) << "the first push finished, then the newest plan went out";
  EXPECT_EQ(router.synced[1].size(), 1u);
  EXPECT_EQ(router.synced[2].size(), 2u);
  EXPECT_EQ(service->lastApplied()->size(), 2u);
}

TEST_F(RouterServiceTest, ARemovalAskedWhileAPushIsOnItsWayFollowsItAndNothingFollowsTheRemoval) {
  auto phone = startWithABlockedPhone();
  auto tablet = home.device({"aa:bb:cc:00:00:02"});
  repository().setBlocked(*tablet, true);
  rig.main.advance(300ms);  // the push leaves for the router: its job waits on the worker
  ASSERT_EQ(rig.worker.queued(), 1u);
  service->removeRouter();
  EXPECT_EQ(rig.worker.queued(), 1u) << "the removal waits for the push's answer";
  repository().setBlocked(*phone, false);
  rig.main.advance(300ms);
  EXPECT_EQ(rig.worker.queued(), 1u);

  rig.settle();
  ASSERT_EQ(pushes(), 3u) << "the push, then the removal, and nothing after it";
  EXPECT_EQ(router.synced[1].size(), 2u);
  EXPECT_TRUE(router.synced[2].empty());
  EXPECT_EQ(service->connection().get(), RouterService::Connection::dnsOnly());
  EXPECT_EQ(service->applyError().get(), std::nullopt);
  after(120s);
  EXPECT_EQ(pushes(), 3u);
}

TEST_F(RouterServiceTest, SavingAWrongPasswordChangesNeitherKeyringNorStore) {
  storeOpenWrtRouter();
  service->start();
  rig.settle();
  const int saves = home.saves;
  OpenWrtCredentials credentials{"192.168.1.1", false, "root", "wrong-secret"};
  std::optional<Outcome<void>> result;
  service->saveSettings(credentials, [&result](Outcome<void> outcome) { result.emplace(std::move(outcome)); });
  EXPECT_EQ(service->connection().get(), RouterService::Connection::checking());
  rig.settle();
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->errorAs<RouterError>().has_value());
  EXPECT_EQ(result->errorAs<RouterError>()->kind(), RouterErrorKind::badCredentials);
  EXPECT_EQ(service->connection().get().kind(), Kind::connected) << "back to what the stored settings give";
  EXPECT_TRUE(secrets->item("com.velm.Hearthwall.router", "openwrt@192.168.1.1")->secret == router.password);
  EXPECT_EQ(home.saves, saves);
  EXPECT_EQ(visibleTexts().find("wrong-secret"), std::string::npos);

  const auto invalid = saveSettings({"192.168.1.1/evil", false, "root", "x"});
  ASSERT_TRUE(invalid.has_value());
  EXPECT_EQ(invalid->errorAs<RouterError>()->kind(), RouterErrorKind::unreachable);
}

TEST_F(RouterServiceTest, SavingWorkingSettingsStoresThemAndPushesTheFullSetEvenIfEqual) {
  auto phone = startWithABlockedPhone();
  ASSERT_EQ(pushes(), 1u);

  otherRouter.password = "new-secret";
  otherRouter.facts.model = "OpenWrt One";
  const auto result = saveSettings({"10.0.0.1", true, "admin", "new-secret"});
  ASSERT_TRUE(result && result->ok()) << (result ? result->errorDescription() : "no answer");
  const auto record = home.context.fetch<Router>().front();
  EXPECT_EQ(record->brand(), RouterBrand::openWrt);
  EXPECT_EQ(record->adapterType(), RouterAdapterType::openWrt);
  EXPECT_EQ(record->gatewayIP, "10.0.0.1");
  EXPECT_EQ(record->keyringRef, "openwrt@10.0.0.1");
  EXPECT_EQ(record->model, "OpenWrt One");
  EXPECT_EQ(record->username, "admin");
  EXPECT_TRUE(record->useHTTPS);
  EXPECT_EQ(record->lastReachable, rig.clock.now());
  EXPECT_EQ(service->connection().get().kind(), Kind::connected);
  ASSERT_FALSE(otherRouter.synced.empty()) << "the new router gets the full set at once";
  // Once the router left behind has lost its rules, the new one gets its set again: it may be the
  // same router under another address.
  for (const auto& pushed : otherRouter.synced) EXPECT_EQ(pushed.size(), 1u);
  EXPECT_TRUE(secrets->item("com.velm.Hearthwall.router", "openwrt@10.0.0.1")->secret == "new-secret");
  EXPECT_TRUE(lastPushed().empty()) << "the router left behind loses its rules";
  EXPECT_FALSE(service->isRemovalPending());
  EXPECT_FALSE(secrets->item("com.velm.Hearthwall.router", "openwrt@192.168.1.1").has_value())
      << "the old host's password is deleted once its rules are gone";
}

TEST_F(RouterServiceTest, ARemovalThatFailsIsKeptAndRetriedUntilTheRulesAreGone) {
  auto phone = startWithABlockedPhone();
  ASSERT_EQ(lastPushed().size(), 1u);

  router.down = RouterError::unreachable("Could not connect to server");
  service->removeRouter();
  rig.settle();
  // The network library's words go to the log only.
  const std::string text =
      "Switched to DNS-only, but couldn't remove Hearthwall's rules from the router: The router hasn't answered "
      "since 8:26 PM. Hearthwall tries again at 8:27 PM.";
  EXPECT_EQ(service->applyError().get(), text);
  EXPECT_TRUE(log->contains(
      "Couldn't remove the rules from the router at 192.168.1.1: Couldn't reach the router: Could not connect to server"));
  EXPECT_EQ(service->connection().get(), RouterService::Connection::dnsOnly());
  const auto record = home.context.fetch<Router>().front();
  EXPECT_EQ(record->adapterType(), RouterAdapterType::dnsOnly);
  EXPECT_EQ(record->brand(), RouterBrand::unknown);
  EXPECT_EQ(record->keyringRef, std::nullopt);
  ASSERT_EQ(home.context.fetchCount<RouterRemoval>(), 1u);
  EXPECT_EQ(home.context.fetch<RouterRemoval>().front()->keyringRef, "openwrt@192.168.1.1")
      << "kept in the store for the retry, and for a later start";
  EXPECT_EQ(secrets->size(), 1u);
  EXPECT_TRUE(service->isRemovalPending());

  repository().rename(*phone, "Phone");
  after(61s);  // saves and ticks try pushes: the text stays while the rules are on the router
  EXPECT_EQ(service->applyError().get(),
            "Switched to DNS-only, but couldn't remove Hearthwall's rules from the router: The router hasn't "
            "answered since 8:26 PM. Hearthwall tries again at 8:28 PM.")
      << "the second failure waits twice as long";
  EXPECT_EQ(lastPushed().size(), 1u);

  router.down.reset();
  after(30s);
  EXPECT_TRUE(service->isRemovalPending()) << "not asked again before its wait is over";
  after(30s);
  EXPECT_FALSE(service->isRemovalPending());
  EXPECT_TRUE(lastPushed().empty()) << "the retry removed the rules";
  EXPECT_EQ(service->applyError().get(), std::nullopt);
  EXPECT_EQ(home.context.fetchCount<RouterRemoval>(), 0u);
  EXPECT_EQ(secrets->size(), 0u) << "the password goes once the rules are gone";
}

// A router left behind that is gone for good: its removal is tried after a wait that doubles up
// to half an hour, not every 30 s for ever; after ten minutes without an answer the household may
// drop it, and then nothing asks that router again.
TEST_F(RouterServiceTest, AGoneRoutersRemovalWaitsLongerEachTimeAndCanBeDropped) {
  startWithABlockedPhone();
  router.down = RouterError::unreachable("Failed to connect to 192.168.1.1 port 80 after 0 ms");
  service->removeRouter();
  rig.settle();
  const auto tries = [this] {
    std::size_t count = 0;
    for (const auto& line : log->messages()) count += line.starts_with("Couldn't remove the rules from the router");
    return count;
  };
  // Second by second, so each try's answer comes back when it is made.
  const auto live = [this](std::chrono::seconds span) {
    for (auto passed = 0s; passed < span; passed += 1s) after(1s);
  };
  EXPECT_EQ(tries(), 1u);
  EXPECT_EQ(service->removalDroppable().get(), std::nullopt) << "not yet: it may only be restarting";
  live(9min);
  EXPECT_EQ(tries(), 5u) << "after 30 s, then 1, 2 and 4 min more";
  live(2min);
  EXPECT_EQ(service->removalDroppable().get(), "192.168.1.1");
  EXPECT_THAT(service->applyError().get().value_or(""), ::testing::HasSubstr("you can forget its rules"));
  live(2h);
  EXPECT_EQ(tries(), 10u) << "then 8 and 16 min, and every half hour from then on";
  EXPECT_EQ(service->applyError().get().value_or("").find("Failed to connect"), std::string::npos)
      << "the network library's words stay in the log";

  const std::size_t before = tries();
  bool dropped = false;
  service->dropRemoval("192.168.1.1", [&dropped] { dropped = true; });
  rig.settle();
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(service->isRemovalPending());
  EXPECT_EQ(service->removalDroppable().get(), std::nullopt);
  EXPECT_EQ(service->applyError().get(), std::nullopt);
  EXPECT_EQ(secrets->size(), 0u) << "its password goes with it";
  after(3h);
  EXPECT_EQ(tries(), before);
}

TEST_F(RouterServiceTest, RemovingARouterWhosePasswordIsMissingSaysTheRulesStay) {
  storeOpenWrtRouter(false);
  service->start();
  rig.settle();
  service->removeRouter();
  rig.settle();
  EXPECT_EQ(service->applyError().get(),
            "Switched to DNS-only, but couldn't remove Hearthwall's rules from the router: The OpenWrt password is "
            "missing from the keyring. Type the router's password to remove its rules.");
  EXPECT_EQ(service->removalNeedsPassword().get(), "192.168.1.1");
  after(120s);
  EXPECT_TRUE(service->applyError().get().has_value()) << "later push attempts do not hide it";

  // New settings for that router put its rules right and end the warning.
  const auto result = saveSettings({"192.168.1.1", false, "root", router.password});
  ASSERT_TRUE(result && result->ok());
  EXPECT_EQ(service->applyError().get(), std::nullopt);
  EXPECT_FALSE(service->isRemovalPending());
}

// A keyring that stops answering (locked, its unlock prompt left alone) while settings are saved:
// the push asked for meanwhile waits no longer than the keyring's deadline, and the settings say
// what happened. A keyring silent at start is said so, and asked again at the next tick.
TEST_F(RouterServiceTest, AKeyringThatNeverAnswersHoldsNothingUpPastItsDeadline) {
  auto phone = startWithABlockedPhone();
  ASSERT_EQ(service->connection().get().kind(), Kind::connected);
  auto tablet = home.device({"aa:bb:cc:00:00:02"});
  keyringAnswers = false;

  std::optional<Outcome<void>> saved;
  service->saveSettings({"192.168.1.1", false, "root", router.password},
                        [&saved](Outcome<void> outcome) { saved.emplace(std::move(outcome)); });
  repository().setBlocked(*tablet, true);
  rig.settle();  // the router's check; the keyring's save is asked
  after(RouterService::keyringDeadline - 1ms);
  EXPECT_FALSE(saved.has_value());
  EXPECT_EQ(lastPushed().size(), 1u) << "the push waits in line behind the settings";
  after(1ms);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->errorDescription(), "The keyring didn't answer: unlock it and try again");
  EXPECT_EQ(lastPushed().size(), 2u) << "the push went out at the deadline";
  EXPECT_EQ(service->connection().get().kind(), Kind::connected);

  // The app starts again while the keyring is still silent.
  service = makeService();
  service->start();
  rig.settle();
  after(RouterService::keyringDeadline);
  EXPECT_EQ(service->connection().get(),
            RouterService::Connection::failed("The keyring didn't answer: unlock it and try again",
                                              RouterService::Connection::Reason::keyringSilent));
  keyringAnswers = true;
  after(3 * RouterService::tickerPeriod);
  EXPECT_EQ(service->connection().get().reason(), RouterService::Connection::Reason::keyringSilent)
      << "a tick doesn't ask a locked keyring again: its unlock prompt would come back every minute";
  service->refreshConnection();  // Retry
  rig.settle();
  EXPECT_EQ(service->connection().get().kind(), Kind::connected) << "asked again on Retry";
  (void)phone;
}

TEST_F(RouterServiceTest, ThePasswordReachesNoLogLineAndNoShownText) {
  router.password = "s3cret-Pa55";
  storeOpenWrtRouter();
  auto phone = home.device({"aa:bb:cc:00:00:01"});
  service->start();
  rig.settle();
  router.down = RouterError::badCredentials();
  repository().setBlocked(*phone, true);
  after(300ms);
  service->refreshConnection();
  rig.settle();
  service->removeRouter();
  rig.settle();
  ASSERT_FALSE(log->messages().empty());
  EXPECT_EQ(visibleTexts().find("s3cret-Pa55"), std::string::npos);
}

// "DNS only", "Connect" and "Save" pressed one after another, faster than the router and the
// keyring answer, in either order of their answers: each is applied in turn, so the record, the
// keyring and the connection end as the last of them left them, and a password is never deleted
// by an older step after a newer one saved it.
struct Sequence {
  const char* name;
  // "dns only", or the host to save settings for ("wrong" for a mistyped password at 192.168.1.1).
  std::vector<std::string> actions;
  RouterAdapterType endsAs;
  // The keyring's accounts at the end.
  std::set<std::string> accounts;
};

class RouterWorkInLine : public RouterServiceTest, public testing::WithParamInterface<std::tuple<Sequence, bool>> {};

TEST_P(RouterWorkInLine, EndsAsTheLastActionLeftItWithItsPassword) {
  const auto& [sequence, newestFirst] = GetParam();
  startWithABlockedPhone();
  otherRouter.password = router.password;
  std::vector<std::optional<Outcome<void>>> outcomes(sequence.actions.size());
  for (std::size_t index = 0; index < sequence.actions.size(); ++index) {
    const std::string& action = sequence.actions[index];
    if (action == "dns only") {
      service->removeRouter([&outcomes, index] { outcomes[index] = Outcome<void>::success(); });
      continue;
    }
    const bool wrong = action == "wrong";
    service->saveSettings({wrong ? "192.168.1.1" : action, false, "root", wrong ? "mistyped" : router.password},
                          [&outcomes, index](Outcome<void> outcome) { outcomes[index] = std::move(outcome); });
  }
  if (newestFirst) {
    while (rig.main.runReady() + (rig.worker.runNewest() ? 1 : 0) > 0) {
    }
  } else {
    rig.settle();
  }
  for (std::size_t index = 0; index < outcomes.size(); ++index) {
    ASSERT_TRUE(outcomes[index].has_value()) << "action " << index << " was never answered";
    EXPECT_EQ(outcomes[index]->ok(), sequence.actions[index] != "wrong") << "action " << index;
  }
  const auto record = home.context.fetch<Router>().front();
  EXPECT_EQ(record->adapterType(), sequence.endsAs);
  std::set<std::string> accounts;
  for (const std::string host : {"192.168.1.1", "10.0.0.1"}) {
    if (secrets->item("com.velm.Hearthwall.router", "openwrt@" + host)) accounts.insert("openwrt@" + host);
  }
  EXPECT_EQ(accounts, sequence.accounts);
  if (sequence.endsAs == RouterAdapterType::openWrt) {
    EXPECT_EQ(record->keyringRef, std::optional<std::string>(*sequence.accounts.begin()));
    EXPECT_EQ(service->connection().get().kind(), Kind::connected);
    EXPECT_EQ(service->applyError().get(), std::nullopt);
    FakeRouter& last = routerAt(record->gatewayIP);
    ASSERT_FALSE(last.synced.empty());
    EXPECT_EQ(last.synced.back().size(), 1u) << "the router now controlled carries the set";
  } else {
    EXPECT_EQ(service->connection().get(), RouterService::Connection::dnsOnly());
    EXPECT_EQ(record->keyringRef, std::nullopt);
  }
}

const Sequence sequences[] = {
    {"dns only, then connect", {"dns only", "192.168.1.1"}, RouterAdapterType::openWrt, {"openwrt@192.168.1.1"}},
    {"connect, then dns only", {"192.168.1.1", "dns only"}, RouterAdapterType::dnsOnly, {}},
    {"dns only, then another router", {"dns only", "10.0.0.1"}, RouterAdapterType::openWrt, {"openwrt@10.0.0.1"}},
    {"another router, then back", {"10.0.0.1", "192.168.1.1"}, RouterAdapterType::openWrt, {"openwrt@192.168.1.1"}},
    {"dns only, then a mistyped password", {"dns only", "wrong"}, RouterAdapterType::dnsOnly, {}},
    {"a mistyped password, then dns only", {"wrong", "dns only"}, RouterAdapterType::dnsOnly, {}},
    {"dns only twice around a save",
     {"dns only", "10.0.0.1", "dns only", "192.168.1.1"},
     RouterAdapterType::openWrt,
     {"openwrt@192.168.1.1"}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, RouterWorkInLine, testing::Combine(testing::ValuesIn(sequences), testing::Bool()),
                         [](const auto& info) {
                           const std::string words = std::string(std::get<0>(info.param).name) +
                                                     (std::get<1>(info.param) ? " newest first" : " oldest first");
                           std::string name;
                           for (const char c : words) {
                             if (std::isalnum(static_cast<unsigned char>(c))) {
                               name += c;
                             } else if (!name.empty() && name.back() != '_') {
                               name += '_';
                             }
                           }
                           return name;
                         });

}  // namespace
}  // namespace hearthwall
