// The router sync on virtual time over an in-memory store, a scripted keyring and scripted
// routers: what the stored record gives at start, the set pushed (blocked, paused, scheduled, two
// addresses, never this computer), the 0.3 s debounce, the 30 s retry, the wake-up after a pause
// end, the 60 s tick for a schedule's end, saving settings (right and wrong password, a new host),
// removing the router while it is unreachable or its password is missing, and the password kept
// out of every text. How its work waits in line is in RouterWorkLineTests.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "router/RouterServiceFixture.h"

namespace hearthwall::routertests {
namespace {

// The store holds no router record here, so start() has no adapter to build. Saves and an explicit
// apply() must both cope with that and leave no error behind.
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

// Two setups that cannot push for different reasons. A DNS-only record still gets an adapter, one
// that reports it can't enforce blocks, while an OpenWrt record without its password ends in a
// failed connection with its own reason.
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

  // The first record goes before the second is stored, so the new service finds a single router.
  // makeService() also points the save observer at the new service, so later saves no longer reach
  // the old one.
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
  // Long enough for two 60 s ticks and several 30 s retries: none of them may reach the router
  // without a password.
  after(120s);
  EXPECT_EQ(pushes(), 0u);
}

// One device for each case that shapes the set: two addresses, a pause, this computer, a schedule
// and a free device. Five of the six get a block of some kind, but this computer's must be left
// out.
TEST_F(RouterServiceTest, AtStartTheRouterIsCheckedAndTheWholeSetGoesOutAtOnce) {
  storeOpenWrtRouter();
  // A rule is held per address, so this one device must give two entries in the expected set.
  auto blocked = home.device({"aa:bb:cc:00:00:01", "aa:bb:cc:00:00:02"});
  auto paused = home.device({"aa:bb:cc:00:00:03"});
  auto self = home.device({"aa:bb:cc:00:00:04"});
  auto scheduled = home.device({"aa:bb:cc:00:00:05"});
  home.device({"aa:bb:cc:00:00:06"});  // free
  blocked->isBlocked = true;
  paused->pausedUntil = rig.clock.now().adding(3600);
  // Marked blocked as well, so that its absence from the expected set shows the exclusion at work
  // and not merely a device without a block.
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
  // Virtual time stands still while the rig settles, so the ends can be compared exactly. An
  // open-ended block has no end, the pause ends after 3600 s, and the schedule ends 200 s from
  // 20:26:40, at 20:30.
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
  // One push at start and one at each of the ticks at 60, 120 and 180 s, all before the window
  // ends at 200 s. They carry equal sets, so changes() counts just the first.
  EXPECT_EQ(pushes(), 4u) << "each tick reads the router back";
  EXPECT_EQ(changes(), 1u) << "ticks before the end find the same set";
  after(60s);
  ASSERT_EQ(changes(), 2u);
  EXPECT_EQ(lastPushed().count({mac("aa:bb:cc:00:00:05"), now.adding(200)}), 0u);

  service->start();
  rig.settle();
  // The fixture adds a host to made whenever an adapter is built, so a second start that built
  // another would show here.
  EXPECT_EQ(made.size(), 1u) << "a second start does nothing";
}

TEST_F(RouterServiceTest, SavesAreDebouncedAndAnUnchangedSetIsNotSent) {
  storeOpenWrtRouter();
  auto phone = home.device({"aa:bb:cc:00:00:01"});
  auto tablet = home.device({"aa:bb:cc:00:00:02"});
  service->start();
  rig.settle();
  // The first push goes out although nothing is blocked: the empty set is sent at start too.
  ASSERT_EQ(pushes(), 1u);

  // The second save restarts the wait. The first one's 300 ms would run out at 300 ms, but the
  // push is due at 400 ms, so nothing may have gone out at 399 ms.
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

  // Two saves at the same moment fall into one debounce window and give one push, not one with the
  // tablet still blocked and then another.
  repository().setBlocked(*phone, false);
  repository().setBlocked(*tablet, false);
  after(1s);
  ASSERT_EQ(pushes(), 3u);
  EXPECT_TRUE(lastPushed().empty()) << "lifting every block sends the empty set once";
  // Two ticks fall in this span and push the empty set again, which is why changes() is checked
  // and not pushes(). The three changes are the empty set at start, the two blocked devices and
  // the empty set again.
  after(120s);
  EXPECT_EQ(changes(), 3u);
}

TEST_F(RouterServiceTest, AFailedPushIsRetriedAfterThirtySecondsAndASuccessRefreshes) {
  storeOpenWrtRouter();
  auto phone = home.device({"aa:bb:cc:00:00:01"});
  service->start();
  rig.settle();
  // The router fails only after the first push has succeeded, so pushes() stays at 1 until it
  // accepts another; refused pushes are not recorded in synced.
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
  // The push failed at 300 ms, so its retry is due at 30.3 s. That is well before the first 60 s
  // tick, so the push seen below can't be the tick's.
  after(29s);
  EXPECT_EQ(pushes(), 1u);
  // Read just before the retry, so that the checks made at start and during the failure don't
  // count.
  const int checks = router.infoCalls;
  after(1s);
  ASSERT_EQ(pushes(), 2u) << "the retry, 30 s after the failure";
  EXPECT_EQ(service->applyError().get(), std::nullopt);
  EXPECT_EQ(router.infoCalls, checks + 1) << "a success after a failure re-checks the router";
  EXPECT_EQ(service->connection().get().kind(), Kind::connected);
}

// The end of a pause reaches the router in two steps: a timer clears pausedUntil at the end plus
// 0.5 s, and the save this makes goes through the usual 0.3 s debounce. With a 30 s pause the
// clearing comes at 30.5 s and the push at 30.8 s.
TEST_F(RouterServiceTest, APauseEndWakesTheServiceHalfASecondLaterAndItsSavePushes) {
  storeOpenWrtRouter();
  auto phone = home.device({"aa:bb:cc:00:00:01"});
  service->start();
  rig.settle();
  repository().pause(*phone, rig.clock.now().adding(30));
  after(300ms);
  ASSERT_EQ(pushes(), 2u);
  const std::size_t before = pushes();
  // Takes off the 300 ms already spent, so the clock stands exactly at the pause's end.
  after(30s - 300ms);
  EXPECT_TRUE(phone->pausedUntil.has_value());
  after(499ms);
  EXPECT_TRUE(phone->pausedUntil.has_value()) << "not before the margin";
  after(1ms);
  EXPECT_FALSE(phone->pausedUntil.has_value()) << "cleared at the end plus 0.5 s";
  // Clearing the pause does not push by itself; the push has to wait for the debounce of its save.
  EXPECT_EQ(pushes(), before);
  after(300ms);
  ASSERT_EQ(pushes(), before + 1);
  EXPECT_TRUE(lastPushed().empty());
}

TEST_F(RouterServiceTest, SavingAWrongPasswordChangesNeitherKeyringNorStore) {
  storeOpenWrtRouter();
  service->start();
  rig.settle();
  // Counted after start, so that a save made by the refused settings would show. The local name
  // hides the fixture's save observer.
  const int saves = home.saves;
  OpenWrtCredentials credentials{"192.168.1.1", false, "root", "wrong-secret"};
  std::optional<Outcome<void>> result;
  // Called directly and not through the fixture's helper, which settles the rig before it returns:
  // the checking state can be seen only before the router has answered.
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

  // The fixture's makeAdapter throws for a text that isRouterHost refuses. The caller must get
  // that as an outcome, not as an exception.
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
  // Entries are keyed by host, so the new password doesn't overwrite the old one, which is still
  // needed to take the rules off the router left behind.
  EXPECT_TRUE(secrets->item("com.velm.Hearthwall.router", "openwrt@10.0.0.1")->secret == "new-secret");
  // lastPushed() looks at the first router, not at the new one. Its rules are removed by pushing
  // it an empty set.
  EXPECT_TRUE(lastPushed().empty()) << "the router left behind loses its rules";
  EXPECT_FALSE(service->isRemovalPending());
  EXPECT_FALSE(secrets->item("com.velm.Hearthwall.router", "openwrt@192.168.1.1").has_value())
      << "the old host's password is deleted once its rules are gone";
}

// The removal outlives the switch to DNS-only: the router record gives up its keyring reference,
// and a RouterRemoval record carries it until the router has accepted the empty set.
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
  // The first try fails at 20:26:40 and the next is due 30 s later, at 20:27:10, hence the two
  // times in the text.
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
  // The password must stay while the removal is pending, or the retry could not log in.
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
  // The 61 s passed in one step, so the second try's failure came back at their end and its 60 s
  // wait counts from there. The third try is due at 121 s (20:28:41): still pending after this
  // step at 91 s, done after the next.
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
  // Counts tries by the log line a failed removal leaves, since a router that is down records no
  // push.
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
  // The tries fall at 0, 30, 90, 210 and 450 s. The next is due at 930 s, beyond these 540 s.
  EXPECT_EQ(tries(), 5u) << "after 30 s, then 1, 2 and 4 min more";
  live(2min);
  EXPECT_EQ(service->removalDroppable().get(), "192.168.1.1");
  EXPECT_THAT(service->applyError().get().value_or(""), ::testing::HasSubstr("you can forget its rules"));
  live(2h);
  // The clock is now at 7860 s. Five more tries came at 930, 1890, 3690, 5490 and 7290 s: the wait
  // after 16 min would double to 32 but is held at 30.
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
  // Six times the longest wait, so a retry timer left running after the drop would have logged
  // another try.
  after(3h);
  EXPECT_EQ(tries(), before);
}

// Without a password, waiting longer can't help, so the text names no next try and
// removalNeedsPassword() gives the host whose password is wanted.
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

TEST_F(RouterServiceTest, ThePasswordReachesNoLogLineAndNoShownText) {
  // Set before the router is stored, because storeOpenWrtRouter() copies this value into the
  // keyring.
  router.password = "s3cret-Pa55";
  storeOpenWrtRouter();
  auto phone = home.device({"aa:bb:cc:00:00:01"});
  service->start();
  rig.settle();
  // The password is refused from here on, so a push, a connection check and a removal all fail in
  // turn, and each gets its chance to put the password into a text.
  router.down = RouterError::badCredentials();
  repository().setBlocked(*phone, true);
  after(300ms);
  service->refreshConnection();
  rig.settle();
  service->removeRouter();
  rig.settle();
  // Without any log lines the search below would prove nothing about the log.
  ASSERT_FALSE(log->messages().empty());
  EXPECT_EQ(visibleTexts().find("s3cret-Pa55"), std::string::npos);
}

}  // namespace
}  // namespace hearthwall::routertests
