// Device edits, pauses and the router's block targets.
#include "support/RepositoryFixture.h"

#include "platform/Calendar.h"

namespace hearthwall {
namespace {

using DeviceEdits = RepositoryTest;

TEST_F(DeviceEdits, RenameTrimsAndAnEmptyNameShowsDiscoveredNamesAgain) {
  auto tv = device({"a8:00:00:00:00:01"});
  tv->hostname = "lgtv";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  Den TV \n", "Den TV"}, {"Den  TV", "Den  TV"}, {" \t\r\n", std::nullopt}, {"", std::nullopt}};
  for (const auto& [typed, stored] : cases) {
    repository.rename(*tv, typed);
    EXPECT_EQ(tv->customName, stored) << typed;
    EXPECT_EQ(takeSaves(), 1);
  }
  EXPECT_EQ(tv->displayName(), "lgtv");
}

TEST_F(DeviceEdits, KindPersonAndBlock) {
  auto anna = profile("Anna");
  auto phone = device({"a8:00:00:00:00:01"});
  repository.setType(*phone, DeviceType::unknown);
  EXPECT_TRUE(phone->typeIsUserSet);
  EXPECT_EQ(phone->typeRaw, "unknown");
  repository.assign(*phone, anna.get());
  EXPECT_EQ(anna->devices(), std::vector<Device*>{phone.get()});
  repository.assign(*phone, nullptr);
  EXPECT_TRUE(anna->devices().empty());
  EXPECT_EQ(takeSaves(), 3);

  // Blocking a paused device clears the pause; unblocking does not bring it back.
  phone->pausedUntil = Moment{5000};
  repository.setBlocked(*phone, true);
  EXPECT_TRUE(phone->isBlocked);
  EXPECT_EQ(phone->pausedUntil, std::nullopt);
  repository.setBlocked(*phone, false);
  EXPECT_FALSE(phone->isBlocked);
  EXPECT_EQ(phone->pausedUntil, std::nullopt);
  EXPECT_EQ(takeSaves(), 2);
}

TEST_F(DeviceEdits, PausesOfBlockedDevicesAndThisComputer) {
  auto blocked = device({"a8:00:00:00:00:01"});
  blocked->isBlocked = true;
  context.save();
  takeSaves();
  repository.pause(*blocked, Moment{5000});
  repository.pause(*blocked, std::nullopt);
  EXPECT_EQ(blocked->pausedUntil, std::nullopt);
  EXPECT_EQ(takeSaves(), 0);

  auto self = device({"a8:00:00:00:00:02"});
  self->isThisComputer = true;
  context.save();
  const std::string refusal = "This computer runs Hearthwall's filter, so it can't be blocked or paused.";
  expectRefusal([&] { repository.pause(*self, Moment{5000}); }, RepositoryError::cannotBlockThisComputer(), refusal);
  expectRefusal([&] { repository.setBlocked(*self, true); }, RepositoryError::cannotBlockThisComputer(), refusal);
  EXPECT_FALSE(self->isBlocked);
  EXPECT_FALSE(context.hasChanges());
  repository.pause(*self, std::nullopt);
  repository.setBlocked(*self, false);
  EXPECT_EQ(takeSaves(), 2);

  // A moment in the past is taken as given.
  auto laptop = device({"a8:00:00:00:00:03"});
  repository.pause(*laptop, Moment{-10});
  EXPECT_EQ(laptop->pausedUntil, Moment{-10});
}

TEST_F(DeviceEdits, APersonWidePausePassesThisComputerAndBlockedDevices) {
  auto anna = profile("Anna");
  auto phone = device({"a8:00:00:00:00:01"});
  auto self = device({"a8:00:00:00:00:02"});
  auto blocked = device({"a8:00:00:00:00:03"});
  self->isThisComputer = true;
  blocked->isBlocked = true;
  for (auto* d : {phone.get(), self.get(), blocked.get()}) context.setProfile(*d, anna.get());
  takeSaves();
  repository.pauseAll(*anna, Moment{7000});
  EXPECT_EQ(phone->pausedUntil, Moment{7000});
  EXPECT_EQ(self->pausedUntil, std::nullopt);
  EXPECT_EQ(blocked->pausedUntil, std::nullopt);
  repository.pauseAll(*anna, std::nullopt);
  EXPECT_EQ(phone->pausedUntil, std::nullopt);
  auto nobody = profile("Nobody");
  repository.pauseAll(*nobody, Moment{7000});
  EXPECT_EQ(takeSaves(), 3);
}

TEST_F(DeviceEdits, PauseBoundaries) {
  auto ended = device({"a8:00:00:00:00:01"});
  auto endsNow = device({"a8:00:00:00:00:02"});
  auto later = device({"a8:00:00:00:00:03"});
  auto evenLater = device({"a8:00:00:00:00:04"});
  ended->pausedUntil = Moment{900};
  endsNow->pausedUntil = Moment{1000};
  later->pausedUntil = Moment{1001};
  evenLater->pausedUntil = Moment{1500};
  evenLater->isBlocked = true;
  context.save();
  takeSaves();

  EXPECT_EQ(repository.nextPauseExpiry(Moment{1000}), Moment{1001});
  EXPECT_EQ(repository.nextPauseExpiry(Moment{1500}), std::nullopt);
  EXPECT_EQ(repository.clearExpiredPauses(Moment{1000}), 2);
  EXPECT_EQ(ended->pausedUntil, std::nullopt);
  EXPECT_EQ(endsNow->pausedUntil, std::nullopt);
  EXPECT_EQ(later->pausedUntil, Moment{1001});
  EXPECT_EQ(takeSaves(), 1);
  EXPECT_EQ(repository.clearExpiredPauses(Moment{1000}), 0);
  EXPECT_EQ(takeSaves(), 0);
  // Blocked devices are treated like the others.
  EXPECT_EQ(repository.clearExpiredPauses(Moment{1500}), 2);
}

TEST_F(DeviceEdits, RouterBlockTargets) {
  const FixedOffsetCalendar utc(0);
  // 2001-01-01 was a Monday; 10:00 on it.
  const Moment now{10 * 3600.0};
  auto anna = profile("Anna");
  auto rule = std::make_shared<Rule>(UUID::random(), RuleKind::schedule, "Morning", true);
  auto window = std::make_shared<Schedule>(UUID::random(), std::vector<int>{2}, TimeOfDay{9 * 60}, TimeOfDay{11 * 60},
                                           ScheduleAction::block);
  context.insert(rule);
  context.insert(window);
  context.setProfile(*rule, anna.get());
  context.setSchedule(*rule, window.get());

  auto blocked = device({"a8:00:00:00:00:01", "a8:00:00:00:00:02", "junk"}, false);
  blocked->isBlocked = true;
  blocked->pausedUntil = Moment{now.adding(60)};
  context.setProfile(*blocked, anna.get());
  auto paused = device({"a8:00:00:00:00:03"});
  paused->pausedUntil = now.adding(600);
  auto pauseEndedScheduleBlocks = device({"a8:00:00:00:00:04"});
  pauseEndedScheduleBlocks->pausedUntil = now;
  context.setProfile(*pauseEndedScheduleBlocks, anna.get());
  auto open = device({"a8:00:00:00:00:05"});
  auto self = device({"a8:00:00:00:00:06"});
  self->isThisComputer = true;
  self->isBlocked = true;
  context.setProfile(*self, anna.get());
  // A later device wins a shared MAC.
  auto sharer = device({"a8:00:00:00:00:03"});
  sharer->pausedUntil = now.adding(1200);
  context.save();
  takeSaves();

  const auto targets = repository.activeBlocks(now, utc);
  const std::map<MACAddress, std::optional<Moment>> expected{
      {mac("a8:00:00:00:00:01"), std::nullopt},
      {mac("a8:00:00:00:00:02"), std::nullopt},
      {mac("a8:00:00:00:00:03"), now.adding(1200)},
      {mac("a8:00:00:00:00:04"), Moment{11 * 3600.0}},
  };
  EXPECT_EQ(targets, expected);
  EXPECT_EQ(takeSaves(), 0);
}

}  // namespace
}  // namespace hearthwall
