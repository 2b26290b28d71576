// A device's access state: the derivation's order, the schedules the daemon enforces, the words
// and their dates, equality.
#include <gtest/gtest.h>

// First: the fakes name a member emit(), which Qt's keyword macros would rewrite.
#include "support/DeviceViewsFixture.h"

#include "Hearthwall/viewmodels/kit/AccessState.h"

namespace hearthwall {
namespace {

using testsupport::addBlockWindow;
using testsupport::addProfile;
using testsupport::plain;

// Checks how a device record, its person's profile, the block windows and the clock combine into
// one access state, and how that state reads on screen. The tests build records in the fixture's
// context, derive a state with stateOf() and compare it with one made by AccessState's own
// factories. The expected numbers rest on a fixture time of 8:26:40 PM on March 8, 2023, and on a
// clock that stands still between deriving and comparing.
class AccessStateTest : public testsupport::DeviceViewsTest {
 protected:
  AccessState stateOf(const Device& device) { return AccessState::of(device, clock); }
  QString labelOf(const AccessState& state) { return plain(state.label(clock)); }
};

// Most cases set two reasons against each other, so a reordered check in the derivation would
// return the losing state. A pause counts only while its end lies after now; an end equal to now,
// or a day old, is passed over.
TEST_F(AccessStateTest, TheStateIsBlockedThenPausedThenScheduledThenAllowed) {
  const int minute = minuteNow;
  auto anna = addProfile(context(), "Anna");
  auto offLevel = addProfile(context(), "Off");
  // This profile gets no window, so level off by itself must read as allowed.
  offLevel->setFilterLevel(FilterLevel::off);
  // Runs from 7:56 PM to 8:56 PM around the present minute, and holds a device only once
  // setProfile() links it to Anna.
  addBlockWindow(context(), "Bedtime", minute - 30, minute + 30, anna.get(), nullptr);

  struct Case {
    const char* what;
    std::function<void(Device&)> adjust;
    AccessState expected;
  };
  // Windows end on whole minutes while now is 40 seconds into one: from 8:26:40 to 8:56:00 is 30 *
  // 60 - 40 = 1760 seconds.
  const Moment bedtimeEnd = now().adding(30 * 60 - 40);
  const Case cases[] = {
      {"a block wins over a pause",
       [&](Device& d) {
         d.isBlocked = true;
         d.pausedUntil = now().adding(3600);
       },
       AccessState::blocked()},
      {"a block wins over a schedule",
       [&](Device& d) {
         d.isBlocked = true;
         context().setProfile(d, anna.get());
       },
       AccessState::blocked()},
      {"a running pause", [&](Device& d) { d.pausedUntil = now().adding(60); }, AccessState::paused(now().adding(60))},
      {"a pause wins over a schedule",
       [&](Device& d) {
         d.pausedUntil = now().adding(60);
         context().setProfile(d, anna.get());
       },
       AccessState::paused(now().adding(60))},
      {"a pause ending now is no pause", [&](Device& d) { d.pausedUntil = now(); }, AccessState::allowed()},
      {"an ended pause gives way to the schedule",
       [&](Device& d) {
         d.pausedUntil = now().adding(-86400);
         context().setProfile(d, anna.get());
       },
       AccessState::scheduled(bedtimeEnd, "Bedtime")},
      {"a person at level off without schedules", [&](Device& d) { context().setProfile(d, offLevel.get()); },
       AccessState::allowed()},
      {"nothing at all", [](Device&) {}, AccessState::allowed()},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    auto record = device(test.adjust);
    EXPECT_EQ(stateOf(*record), test.expected);
  }
}

TEST_F(AccessStateTest, ADevicesOwnSchedulesReplaceItsPersonsAsTheDaemonEnforcesThem) {
  const int minute = minuteNow;
  auto ben = addProfile(context(), "Ben");
  addBlockWindow(context(), "Bedtime", minute - 30, minute + 30, ben.get(), nullptr);
  auto tablet = device([&](Device& d) { context().setProfile(d, ben.get()); });
  EXPECT_EQ(stateOf(*tablet).kind(), AccessState::Kind::scheduled) << "the person's window holds it";

  // Its own window, not running now, takes the person's place: nothing holds it any more.
  addBlockWindow(context(), "Morning", 6 * 60, 7 * 60, nullptr, tablet.get());
  // Ben's Bedtime is still running at this moment, so a derivation that merged both lists would
  // answer scheduled.
  EXPECT_EQ(stateOf(*tablet), AccessState::allowed());
  // A running one of its own names its own window.
  addBlockWindow(context(), "Homework", minute - 10, minute + 10, nullptr, tablet.get());
  // The end is 8:36:00 PM, 560 seconds after 8:26:40. Bedtime runs now too, so the name and the
  // earlier end show which list was used.
  EXPECT_EQ(stateOf(*tablet), AccessState::scheduled(now().adding(10 * 60 - 40), "Homework"));
}

// An end on today's date is written as a time alone, any other with its date: 1800 seconds on is
// 8:56 PM, while 5 hours on crosses midnight to 1:26 AM on March 9. A schedule without an end
// shows just its name.
TEST_F(AccessStateTest, LabelsSymbolsAndTints) {
  struct Case {
    AccessState state;
    const char* label;
    std::optional<QString> symbol;
    AccessTint tint;
  };
  const Case cases[] = {
      {AccessState::blocked(), "Blocked", QStringLiteral("nosign"), AccessTint::red},
      {AccessState::allowed(), "Allowed", std::nullopt, AccessTint::green},
      {AccessState::paused(now().adding(1800)), "Paused until 8:56 PM", QStringLiteral("pause.fill"),
       AccessTint::orange},
      {AccessState::paused(now().adding(5 * 3600)), "Paused until Mar 9, 2023, 1:26 AM", QStringLiteral("pause.fill"),
       AccessTint::orange},
      {AccessState::scheduled(now().adding(600), "Bedtime"), "Bedtime until 8:36 PM", QStringLiteral("moon.fill"),
       AccessTint::indigo},
      {AccessState::scheduled(now().adding(86400 * 3), "Bedtime"), "Bedtime until Mar 11, 2023, 8:26 PM",
       QStringLiteral("moon.fill"), AccessTint::indigo},
      {AccessState::scheduled(std::nullopt, "School hours"), "School hours", QStringLiteral("moon.fill"),
       AccessTint::indigo},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(labelOf(test.state), QString::fromUtf8(test.label));
    EXPECT_EQ(test.state.symbolName(), test.symbol);
    EXPECT_EQ(test.state.tint(), test.tint);
  }

  // "Today" is the calendar's day: an hour east of Greenwich, 01:26 tomorrow is still tomorrow,
  // and 23:30 today is today.
  calendar = std::make_shared<FixedOffsetCalendar>(3600);
  // 9:56 PM UTC is 10:56 PM on the new calendar, which label() has to pick up through the same
  // clock.
  EXPECT_EQ(labelOf(AccessState::paused(now().adding(3600 + 1800))), "Paused until 10:56 PM");
  EXPECT_EQ(labelOf(AccessState::paused(now().adding(4 * 3600))), "Paused until Mar 9, 2023, 1:26 AM");
}

// The tests above compare whole states with EXPECT_EQ; a payload left out of equality would let a
// wrong end or name pass there.
TEST_F(AccessStateTest, EqualityComparesTheCaseAndEveryPayload) {
  const Moment end = now().adding(600);
  EXPECT_EQ(AccessState::scheduled(std::nullopt, "Bedtime"), AccessState::scheduled(std::nullopt, "Bedtime"));
  EXPECT_NE(AccessState::scheduled(std::nullopt, "Bedtime"), AccessState::scheduled(end, "Bedtime"));
  EXPECT_NE(AccessState::scheduled(end, "Bedtime"), AccessState::scheduled(end, "bedtime"));
  EXPECT_EQ(AccessState::scheduled(end, "Bedtime"), AccessState::scheduled(end, "Bedtime"));
  EXPECT_NE(AccessState::paused(end), AccessState::paused(end.adding(1)));
  // Both carry the same end, so the kind has to count as well.
  EXPECT_NE(AccessState::paused(end), AccessState::scheduled(end, ""));
  EXPECT_EQ(AccessState::allowed(), AccessState::allowed());
  EXPECT_EQ(AccessState::blocked(), AccessState::blocked());
  EXPECT_NE(AccessState::allowed(), AccessState::blocked());
}

}  // namespace
}  // namespace hearthwall
