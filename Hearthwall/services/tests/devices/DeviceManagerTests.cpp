// The household's actions over an in-memory store and a lock with a scripted authenticator: edits
// run only after the gate on the records found by id then, refusals copy the lock's text into
// lastError (and change nothing), the repository's refusals land there too, the guarded
// operations hand back AppLockError or the repository's error, pauses end by the presets, and the
// store is prepared once.
#include <gtest/gtest.h>

#include "Hearthwall/services/DeviceManager.h"
#include "support/Household.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "testing/FakeAuthenticator.h"
#include "testing/MemorySettingsSuite.h"

namespace hearthwall {
namespace {

using Kind = AuthenticationResult::Kind;

// Holds one manager wired to a real AppLock, a scripted authenticator and an in-memory household.
// The guarded work is queued, so a test sees its effect only after rig.settle() has run the
// queues.
class DeviceManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The lock has to exist before the manager, which takes it as a dependency. The calendar goes
    // in as a function that reads the member when called, not as a fixed value.
    lock = AppLock::make(rig.work, {defaults, authenticator, nullptr, {}});
    calendar = makeCalendar("Europe/Berlin");
    manager = DeviceManager::make({&home.context, lock, &rig.clock, [this] { return calendar; }});
  }

  // Starts one action and lets the gate answer.
  void act(std::function<void(DeviceManager&)> action) {
    // On return the gate has answered and the edit has either run or been dropped, so a test can
    // check the records straight away. A scripted answer must therefore be set before this call.
    action(*manager);
    rig.settle();
  }
  // Turns a callback operation into a plain return value. The completion writes into a local by
  // reference, which works because settle() runs it before this function returns; the optional
  // tells "no answer yet" from an answer that holds an error.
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
  std::shared_ptr<MemorySettingsSuite> defaults = std::make_shared<MemorySettingsSuite>();
  std::shared_ptr<FakeAuthenticator> authenticator = std::make_shared<FakeAuthenticator>();
  std::shared_ptr<AppLock> lock;
  std::shared_ptr<const Calendar> calendar;
  std::shared_ptr<DeviceManager> manager;
};

TEST_F(DeviceManagerTest, AnEditRunsAfterTheGateAndASuccessClearsAnEarlierError) {
  const auto tablet = home.device({"aa:bb:cc:00:00:01"});
  manager->setLastError("earlier");
  // Called directly and not through act(), because act() would settle at once and hide the moment
  // between the request and the gate's answer.
  manager->block(tablet->id());
  EXPECT_FALSE(tablet->isBlocked) << "the edit waits for the gate's answer";
  rig.settle();
  EXPECT_TRUE(tablet->isBlocked);
  EXPECT_EQ(manager->lastError().get(), std::nullopt);
  // Exactly one entry: a single edit asks the owner once, with this reason text.
  EXPECT_EQ(authenticator->reasons(), std::vector<std::string>{"make changes to Hearthwall"});
}

TEST_F(DeviceManagerTest, ThisComputerRefusedByTheRepositoryLandsInLastErrorAndChangesNothing) {
  const auto self = home.device({"aa:bb:cc:00:00:02"});
  self->isThisComputer = true;
  home.context.save();
  // Counted after the setup's own save, so the comparison at the end covers just the two refused
  // actions.
  const int saves = home.saves;
  act([&](DeviceManager& m) { m.block(self->id()); });
  EXPECT_FALSE(self->isBlocked);
  ASSERT_TRUE(manager->lastError().get().has_value());
  EXPECT_EQ(*manager->lastError().get(), RepositoryError::cannotBlockThisComputer().message());
  // Pausing meets the same refusal as blocking: the message is the same, no pause end is set and
  // nothing is saved.
  act([&](DeviceManager& m) { m.pauseDevice(self->id(), PausePreset::hour1); });
  EXPECT_EQ(self->pausedUntil, std::nullopt);
  EXPECT_EQ(*manager->lastError().get(), RepositoryError::cannotBlockThisComputer().message());
  EXPECT_EQ(home.saves, saves);
}

TEST_F(DeviceManagerTest, ARefusedGateCopiesTheLocksTextOrLeavesOursAlone) {
  const auto tablet = home.device({"aa:bb:cc:00:00:03"});
  // The scripted answer is used by the next request for authentication. A cancel gives the lock no
  // text of its own, so the manager has nothing to copy over "ours".
  authenticator->answerNext(Kind::cancelled);
  manager->setLastError("ours");
  act([&](DeviceManager& m) { m.block(tablet->id()); });
  EXPECT_FALSE(tablet->isBlocked);
  EXPECT_EQ(manager->lastError().get(), "ours") << "the lock has no text: ours stays";

  // Here the lock does produce a text, built around the authenticator's detail, and it replaces
  // "ours" in the manager.
  authenticator->answerNext(Kind::unavailable, "polkit isn't running");
  act([&](DeviceManager& m) { m.block(tablet->id()); });
  EXPECT_FALSE(tablet->isBlocked);
  EXPECT_EQ(manager->lastError().get(),
            "This computer can't verify your identity (polkit isn't running). Set a login password, or turn off the "
            "app lock.");

  // This empties the manager's text but not the lock's. The cancel that follows adds no new text,
  // so what appears afterwards is the one the lock kept from the unavailable answer.
  manager->clearError();
  authenticator->answerNext(Kind::cancelled);
  act([&](DeviceManager& m) { m.block(tablet->id()); });
  EXPECT_EQ(manager->lastError().get(), lock->lastError().get()) << "an older text of the lock is copied too";
}

TEST_F(DeviceManagerTest, PausesEndByThePresetAndResumesClearThem) {
  const auto anna = home.profile("Anna");
  const auto phone = home.device({"aa:bb:cc:00:00:04"});
  const auto laptop = home.device({"aa:bb:cc:00:00:05"});
  const auto self = home.device({"aa:bb:cc:00:00:06"});
  const auto blocked = home.device({"aa:bb:cc:00:00:07"});
  // Two of Anna's four devices are set up to be passed over: this computer, which can't be paused,
  // and one that is already blocked. Pausing her must skip both without reporting an error.
  self->isThisComputer = true;
  blocked->isBlocked = true;
  for (const auto& device : {phone, laptop, self, blocked}) home.context.setProfile(*device, anna.get());
  home.context.save();

  act([&](DeviceManager& m) { m.pausePerson(anna->id(), PausePreset::untilTomorrowMorning); });
  // Computed after the action, yet equal to the manager's own result, because settling doesn't
  // move the rig's clock. A settle that advanced time could break this comparison.
  const Moment morning = PausePresets::endDate(PausePreset::untilTomorrowMorning, rig.clock.now(), *calendar);
  EXPECT_EQ(phone->pausedUntil, morning);
  EXPECT_EQ(laptop->pausedUntil, morning);
  EXPECT_EQ(self->pausedUntil, std::nullopt);
  EXPECT_EQ(blocked->pausedUntil, std::nullopt);

  // A new pause replaces the running one: the phone goes from the morning to 15 minutes, 15 * 60 =
  // 900 seconds, while the laptop keeps the morning. The resume below then has to clear two
  // different ends.
  act([&](DeviceManager& m) { m.pauseDevice(phone->id(), PausePreset::minutes15); });
  EXPECT_EQ(phone->pausedUntil, rig.clock.now().adding(900));
  act([&](DeviceManager& m) { m.resumePerson(anna->id()); });
  EXPECT_EQ(phone->pausedUntil, std::nullopt);
  EXPECT_EQ(laptop->pausedUntil, std::nullopt);
  EXPECT_EQ(manager->lastError().get(), std::nullopt);
}

TEST_F(DeviceManagerTest, ARecordGoneWhileTheOwnerWasAskedIsLeftAlone) {
  const auto anna = home.profile("Anna");
  const auto ben = home.profile("Ben");
  const auto phone = home.device({"aa:bb:cc:00:00:08"});
  const int saves = home.saves;
  // Random ids match no record, which is how a record deleted during the prompt looks to the
  // lookup that follows the gate. An unknown device, or an unknown person to pause, ends in no
  // save and no error text.
  act([&](DeviceManager& m) { m.setPerson(UUID::random(), anna->id()); });
  act([&](DeviceManager& m) { m.block(UUID::random()); });
  act([&](DeviceManager& m) { m.pausePerson(UUID::random(), PausePreset::hour1); });
  EXPECT_EQ(home.saves, saves);
  EXPECT_EQ(manager->lastError().get(), std::nullopt);

  act([&](DeviceManager& m) { m.setPerson(phone->id(), anna->id()); });
  EXPECT_EQ(phone->profile(), anna.get());
  // A person deleted while the owner was asked: not "belongs to nobody".
  act([&](DeviceManager& m) { m.setPerson(phone->id(), UUID::random()); });
  EXPECT_EQ(phone->profile(), anna.get());
  act([&](DeviceManager& m) { m.setPerson(phone->id(), ben->id()); });
  EXPECT_EQ(phone->profile(), ben.get());
  // An empty optional is the explicit request to unassign, unlike the unknown id above, which
  // leaves the phone with Anna.
  act([&](DeviceManager& m) { m.setPerson(phone->id(), std::nullopt); });
  EXPECT_EQ(phone->profile(), nullptr);
}

TEST_F(DeviceManagerTest, GuardedOperationsHandBackTheLocksRefusalOrTheRepositorysError) {
  const auto anna = home.profile("Anna");
  // These operations answer through their completion, so this text must survive a duplicate name,
  // a refused gate, two successes and a bad rule.
  manager->setLastError("untouched");

  // "ANNA" clashes with "Anna" because names are compared without regard to case. The gate lets
  // this one through, so the error is the repository's own.
  const auto duplicate = settled<std::shared_ptr<Profile>>(
      [&](auto done) { manager->createProfile("ANNA", "person", std::move(done)); });
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.errorAs<RepositoryError>()->kind(), RepositoryErrorKind::duplicateName);
  EXPECT_EQ(home.context.fetch<Profile>().size(), 1u);

  // Locked again so that the rename has to ask, and meets the scripted cancel.
  lock->lock();
  authenticator->answerNext(Kind::cancelled);
  const auto refused = settled<void>([&](auto done) { manager->renameProfile(anna, "Annabel", std::move(done)); });
  ASSERT_TRUE(refused.errorAs<AppLockError>().has_value());
  EXPECT_EQ(refused.errorDescription(), "Hearthwall is locked. Unlock with your password to make changes.");
  EXPECT_EQ(anna->name, "Anna");

  // The cancel was used up by the previous call, so this attempt passes the gate. The blanks
  // around the name are trimmed before it is stored.
  const auto renamed = settled<void>([&](auto done) { manager->renameProfile(anna, " Annabel ", std::move(done)); });
  EXPECT_TRUE(renamed.ok());
  EXPECT_EQ(anna->name, "Annabel");

  const auto created = settled<std::shared_ptr<Profile>>(
      [&](auto done) { manager->createProfile("Ben", "person", std::move(done)); });
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(created.value()->name, "Ben");

  // The domain is checked when the rule is added, so text with spaces is refused as invalidDomain.
  const auto badRule = settled<void>(
      [&](auto done) { manager->addProfileRule(RuleKind::blockDomain, "not a domain", anna, std::move(done)); });
  EXPECT_EQ(badRule.errorAs<RepositoryError>()->kind(), RepositoryErrorKind::invalidDomain);
  EXPECT_EQ(manager->lastError().get(), "untouched");
}

TEST_F(DeviceManagerTest, PrepareStoreSeedsTheListsOnceAndClearsTheError) {
  manager->setLastError("stale");
  manager->prepareStore();
  // The number of seeded lists is remembered and not written out, so adding a list to the seed
  // doesn't break the test. The second call must leave both this count and the save count as they
  // are.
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
