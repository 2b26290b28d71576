// The device actions over an in-memory store and a lock with a scripted authenticator: edits run
// only after the gate, refusals copy the lock's text into lastError (and change nothing), the
// repository's refusals land there too, the guarded operations hand back AppLockError or the
// repository's error, pauses end by the presets, and the store is prepared once.
#include <gtest/gtest.h>

#include "Hearthwall/services/DeviceManager.h"
#include "support/Household.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "testing/FakeAuthenticator.h"
#include "testing/MemoryUserDefaults.h"

namespace hearthwall {
namespace {

using Kind = AuthenticationResult::Kind;

class DeviceManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    lock = AppLock::make(rig.work, {defaults, authenticator, nullptr});
    calendar = makeCalendar("Europe/Berlin");
    manager = DeviceManager::make({&home.context, lock, &rig.clock, [this] { return calendar; }});
  }

  void perform(std::function<void()> edit) {
    manager->perform(std::move(edit));
    rig.settle();
  }
  template <class T>
  Outcome<T> settled(std::function<void(std::function<void(Outcome<T>)>)> start) {
    std::optional<Outcome<T>> result;
    start([&result](Outcome<T> outcome) { result.emplace(std::move(outcome)); });
    rig.settle();
    EXPECT_TRUE(result.has_value());
    return std::move(*result);
  }

  testsupport::ServiceRig rig;
  testsupport::Household home;
  std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
  std::shared_ptr<FakeAuthenticator> authenticator = std::make_shared<FakeAuthenticator>();
  std::shared_ptr<AppLock> lock;
  std::shared_ptr<const Calendar> calendar;
  std::shared_ptr<DeviceManager> manager;
};

TEST_F(DeviceManagerTest, AnEditRunsAfterTheGateAndASuccessClearsAnEarlierError) {
  const auto tablet = home.device({"aa:bb:cc:00:00:01"});
  manager->setLastError("earlier");
  bool ran = false;
  manager->perform([&] {
    ran = true;
    manager->block(*tablet);
  });
  EXPECT_FALSE(ran) << "the edit waits for the gate's answer";
  rig.settle();
  EXPECT_TRUE(tablet->isBlocked);
  EXPECT_EQ(manager->lastError().get(), std::nullopt);
  EXPECT_EQ(authenticator->reasons(), std::vector<std::string>{"make changes to Hearthwall"});
}

TEST_F(DeviceManagerTest, ThisComputerRefusedByTheRepositoryLandsInLastErrorAndChangesNothing) {
  const auto self = home.device({"aa:bb:cc:00:00:02"});
  self->isThisMac = true;
  home.context.save();
  const int saves = home.saves;
  perform([&] { manager->block(*self); });
  EXPECT_FALSE(self->isBlocked);
  ASSERT_TRUE(manager->lastError().get().has_value());
  EXPECT_EQ(*manager->lastError().get(), RepositoryError::cannotBlockThisMac().message());
  perform([&] { manager->pauseDevice(*self, PausePreset::hour1); });
  EXPECT_EQ(self->pausedUntil, std::nullopt);
  EXPECT_EQ(*manager->lastError().get(), RepositoryError::cannotBlockThisMac().message());
  EXPECT_EQ(home.saves, saves);
}

TEST_F(DeviceManagerTest, ARefusedGateCopiesTheLocksTextOrLeavesOursAlone) {
  const auto tablet = home.device({"aa:bb:cc:00:00:03"});
  authenticator->answerNext(Kind::cancelled);
  manager->setLastError("ours");
  perform([&] { manager->block(*tablet); });
  EXPECT_FALSE(tablet->isBlocked);
  EXPECT_EQ(manager->lastError().get(), "ours") << "the lock has no text: ours stays";

  authenticator->answerNext(Kind::unavailable, "polkit isn't running");
  perform([&] { manager->block(*tablet); });
  EXPECT_FALSE(tablet->isBlocked);
  EXPECT_EQ(manager->lastError().get(),
            "This computer can't verify your identity (polkit isn't running). Set a login password, or turn off the "
            "app lock.");

  manager->clearError();
  authenticator->answerNext(Kind::cancelled);
  perform([&] { manager->block(*tablet); });
  EXPECT_EQ(manager->lastError().get(), lock->lastError().get()) << "an older text of the lock is copied too";
}

TEST_F(DeviceManagerTest, PausesEndByThePresetAndResumesClearThem) {
  const auto anna = home.profile("Anna");
  const auto phone = home.device({"aa:bb:cc:00:00:04"});
  const auto laptop = home.device({"aa:bb:cc:00:00:05"});
  const auto self = home.device({"aa:bb:cc:00:00:06"});
  const auto blocked = home.device({"aa:bb:cc:00:00:07"});
  self->isThisMac = true;
  blocked->isBlocked = true;
  for (const auto& device : {phone, laptop, self, blocked}) home.context.setProfile(*device, anna.get());
  home.context.save();

  perform([&] { manager->pauseProfile(*anna, PausePreset::untilTomorrowMorning); });
  const Moment morning = PausePresets::endDate(PausePreset::untilTomorrowMorning, rig.clock.now(), *calendar);
  EXPECT_EQ(phone->pausedUntil, morning);
  EXPECT_EQ(laptop->pausedUntil, morning);
  EXPECT_EQ(self->pausedUntil, std::nullopt);
  EXPECT_EQ(blocked->pausedUntil, std::nullopt);

  perform([&] { manager->pauseDevice(*phone, PausePreset::minutes15); });
  EXPECT_EQ(phone->pausedUntil, rig.clock.now().adding(900));
  perform([&] { manager->resumeProfile(*anna); });
  EXPECT_EQ(phone->pausedUntil, std::nullopt);
  EXPECT_EQ(laptop->pausedUntil, std::nullopt);
  EXPECT_EQ(manager->lastError().get(), std::nullopt);
}

TEST_F(DeviceManagerTest, AssigningByAnUnknownIDDoesNothing) {
  const auto anna = home.profile("Anna");
  const auto phone = home.device({"aa:bb:cc:00:00:08"});
  const int saves = home.saves;
  perform([&] { manager->assignProfileByDeviceID(UUID::random(), anna.get()); });
  EXPECT_EQ(home.saves, saves);
  EXPECT_EQ(manager->lastError().get(), std::nullopt);
  perform([&] { manager->assignProfileByDeviceID(phone->id(), anna.get()); });
  EXPECT_EQ(phone->profile(), anna.get());
}

TEST_F(DeviceManagerTest, GuardedOperationsHandBackTheLocksRefusalOrTheRepositorysError) {
  const auto anna = home.profile("Anna");
  manager->setLastError("untouched");

  const auto duplicate = settled<std::shared_ptr<Profile>>(
      [&](auto done) { manager->createProfile("ANNA", "person", std::move(done)); });
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.errorAs<RepositoryError>()->kind(), RepositoryErrorKind::duplicateName);
  EXPECT_EQ(home.context.fetch<Profile>().size(), 1u);

  lock->lock();
  authenticator->answerNext(Kind::cancelled);
  const auto refused =
      settled<void>([&](auto done) { manager->renameProfile(anna, "Annabel", std::move(done)); });
  ASSERT_TRUE(refused.errorAs<AppLockError>().has_value());
  EXPECT_EQ(refused.errorDescription(), "Hearthwall is locked. Unlock with your password to make changes.");
  EXPECT_EQ(anna->name, "Anna");

  const auto renamed = settled<void>([&](auto done) { manager->renameProfile(anna, " Annabel ", std::move(done)); });
  EXPECT_TRUE(renamed.ok());
  EXPECT_EQ(anna->name, "Annabel");

  const auto created =
      settled<std::shared_ptr<Profile>>([&](auto done) { manager->createProfile("Ben", "person", std::move(done)); });
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created.value()->name, "Ben");

  const auto badRule = settled<void>(
      [&](auto done) { manager->addProfileRule(RuleKind::blockDomain, "not a domain", anna, std::move(done)); });
  EXPECT_EQ(badRule.errorAs<RepositoryError>()->kind(), RepositoryErrorKind::invalidDomain);
  EXPECT_EQ(manager->lastError().get(), "untouched");
}

TEST_F(DeviceManagerTest, PrepareStoreSeedsTheListsOnceAndClearsTheError) {
  manager->setLastError("stale");
  manager->prepareStore();
  const auto lists = home.context.fetch<Blocklist>().size();
  EXPECT_GT(lists, 0u);
  EXPECT_EQ(manager->lastError().get(), std::nullopt);
  const int saves = home.saves;
  manager->prepareStore();
  EXPECT_EQ(home.context.fetch<Blocklist>().size(), lists);
  EXPECT_EQ(home.saves, saves) << "nothing to add, nothing to reconcile";
}

}  // namespace
}  // namespace hearthwall
