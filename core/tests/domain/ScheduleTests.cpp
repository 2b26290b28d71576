#include "core/Schedule.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Json.h"
#include "platform/Calendar.h"

namespace hearthwall {
namespace {

// A zone five hours behind Greenwich, so a mix-up of wall and universal time shows.
const FixedOffsetCalendar calendar(-5 * 3600);

enum Day { mon, tue, wed, thu, fri, sat, sun, nextMon, nextTue };
constexpr int sunday = 1, monday = 2, tuesday = 3, wednesday = 4, thursday = 5, friday = 6, saturday = 7;
const std::set<int> weekdays{monday, tuesday, wednesday, thursday, friday};

// Wall time on a day of the first week of 2001 (2001-01-01 was a Monday) in the test zone.
Moment at(int day, int hour, int minute, double second = 0) {
  return Moment{day * 86400.0 + hour * 3600.0 + minute * 60.0 + second + 5 * 3600.0};
}

const UUID idA = *UUID::parse("AAAAAAAA-0000-4000-8000-000000000001");
const UUID idB = *UUID::parse("BBBBBBBB-0000-4000-8000-000000000002");

ScheduleWindow window(std::set<int> days, int start, int end, ScheduleAction action = ScheduleAction::block,
                      std::string name = "Bedtime", std::optional<UUID> id = idA) {
  return ScheduleWindow{std::move(days), start, end, action, id, std::move(name)};
}

struct Expectation {
  const char* what;
  Moment moment;
  std::optional<Moment> until;  // nothing here means "open"
};

void expectStates(const std::vector<ScheduleWindow>& windows, const std::vector<Expectation>& expectations,
                  const std::string& name, std::optional<UUID> id) {
  for (const auto& e : expectations) {
    const auto state = ScheduleState::evaluate(windows, e.moment, calendar);
    if (!e.until) {
      EXPECT_TRUE(state.isOpen()) << e.what;
    } else {
      EXPECT_EQ(state, ScheduleState::blockedBy(e.until, id, name)) << e.what;
    }
  }
}

TEST(ScheduleState, OvernightBlockWindowBelongsToTheDayItStarts) {
  const std::vector windows{window(weekdays, 21 * 60, 7 * 60)};
  expectStates(windows,
               {
                   {"Mon 22:30", at(mon, 22, 30), at(tue, 7, 0)},
                   {"Mon 21:00", at(mon, 21, 0), at(tue, 7, 0)},
                   {"Mon 20:59:59", at(mon, 20, 59, 59), std::nullopt},
                   {"Tue 06:59", at(tue, 6, 59), at(tue, 7, 0)},
                   {"Tue 06:59:59", at(tue, 6, 59, 59.9), at(tue, 7, 0)},
                   {"Tue 07:00", at(tue, 7, 0), std::nullopt},
                   {"Mon 06:00 (Sunday not listed)", at(mon, 6, 0), std::nullopt},
                   {"Sat 06:00 (began Friday)", at(sat, 6, 0), at(sat, 7, 0)},
                   {"Sat 22:00", at(sat, 22, 0), std::nullopt},
                   {"Sun 06:00", at(sun, 6, 0), std::nullopt},
                   {"Sun 22:00", at(sun, 22, 0), std::nullopt},
               },
               "Bedtime", idA);
}

TEST(ScheduleState, OvernightWindowAcrossTheEndOfTheWeek) {
  // Saturday night into Sunday morning: Sunday's yesterday is Saturday.
  const std::vector windows{window({saturday}, 22 * 60, 2 * 60)};
  expectStates(windows,
               {
                   {"Sat 23:00", at(sat, 23, 0), at(sun, 2, 0)},
                   {"Sun 01:59", at(sun, 1, 59), at(sun, 2, 0)},
                   {"Sun 02:00", at(sun, 2, 0), std::nullopt},
               },
               "Bedtime", idA);
  // Sunday night into Monday morning of the next week.
  const std::vector sundayNight{window({sunday}, 23 * 60, 30)};
  expectStates(sundayNight, {{"Mon 00:10", at(nextMon, 0, 10), at(nextMon, 0, 30)}}, "Bedtime", idA);
}

TEST(ScheduleWindow, SameDayBoundariesAtMinuteGranularity) {
  const auto w = window({monday}, 8 * 60, 9 * 60);
  EXPECT_EQ(w.activeStart(at(mon, 8, 0), calendar), at(mon, 8, 0));
  EXPECT_EQ(w.occurrenceEnd(at(mon, 8, 59, 59), calendar), at(mon, 9, 0));
  EXPECT_FALSE(w.isActive(at(mon, 9, 0), calendar));
  EXPECT_FALSE(w.isActive(at(mon, 7, 59, 59), calendar));
  EXPECT_FALSE(w.isActive(at(tue, 8, 30), calendar));
  EXPECT_EQ(w.occurrenceEnd(at(mon, 9, 0), calendar), std::nullopt);
}

TEST(ScheduleState, WholeDayWindowsIgnoreTheirMinuteValue) {
  const std::vector block{window({saturday}, 480, 480)};
  expectStates(block,
               {
                   {"Sat 00:00", at(sat, 0, 0), at(sun, 0, 0)},
                   {"Sat 07:00", at(sat, 7, 0), at(sun, 0, 0)},
                   {"Sat 23:59", at(sat, 23, 59), at(sun, 0, 0)},
                   {"Sun 00:00", at(sun, 0, 0), std::nullopt},
                   {"Fri 23:59", at(fri, 23, 59), std::nullopt},
               },
               "Bedtime", idA);
  EXPECT_EQ(block[0].activeStart(at(sat, 7, 0), calendar), at(sat, 0, 0));

  const std::vector allow{window({saturday}, 480, 480, ScheduleAction::allow, "Weekend")};
  expectStates(allow,
               {
                   {"Fri 23:00", at(fri, 23, 0), at(sat, 0, 0)},
                   {"Sat 00:00", at(sat, 0, 0), std::nullopt},
                   {"Sat 07:00", at(sat, 7, 0), std::nullopt},
                   {"Sun 00:00", at(sun, 0, 0), at(sat + 7, 0, 0)},
               },
               "Weekend", idA);
}

TEST(ScheduleState, AllowWindowsBlockEverythingOutsideThem) {
  const std::vector windows{window(weekdays, 16 * 60, 18 * 60, ScheduleAction::allow, "Homework", idA),
                            window({saturday}, 10 * 60, 12 * 60, ScheduleAction::allow, "Saturday", idB)};
  // Whichever window starts next, the verdict names the first allow window.
  expectStates(windows,
               {
                   {"Mon 12:00", at(mon, 12, 0), at(mon, 16, 0)},
                   {"Mon 17:00", at(mon, 17, 0), std::nullopt},
                   {"Mon 19:00", at(mon, 19, 0), at(tue, 16, 0)},
                   {"Fri 19:00", at(fri, 19, 0), at(sat, 10, 0)},
                   {"Sat 11:00", at(sat, 11, 0), std::nullopt},
                   {"Sat 12:00", at(sat, 12, 0), at(nextMon, 16, 0)},
               },
               "Homework", idA);
  EXPECT_EQ(ScheduleWindow::nextStart(windows, at(sat, 10, 0), calendar), at(nextMon, 16, 0));
}

TEST(ScheduleState, BlockWindowsWinInListOrder) {
  const std::vector windows{window({monday}, 16 * 60, 18 * 60, ScheduleAction::allow, "Homework", idA),
                            window({monday}, 17 * 60, 18 * 60, ScheduleAction::block, "Dinner", idB),
                            window({monday}, 17 * 60, 23 * 60, ScheduleAction::block, "Evening", idA)};
  EXPECT_EQ(ScheduleState::evaluate(windows, at(mon, 17, 30), calendar),
            ScheduleState::blockedBy(at(mon, 18, 0), idB, "Dinner"));
  EXPECT_EQ(ScheduleState::evaluate(windows, at(mon, 16, 30), calendar), ScheduleState::open());
}

TEST(ScheduleState, EmptyAndInactiveLists) {
  EXPECT_TRUE(ScheduleState::evaluate({}, at(mon, 12, 0), calendar).isOpen());
  EXPECT_TRUE(ScheduleState::evaluate(std::vector{window({monday}, 60, 120)}, at(mon, 12, 0), calendar).isOpen());

  // A window on no day never starts: the person stays blocked with no end in sight.
  const std::vector never{window({}, 60, 120, ScheduleAction::allow, "Never", std::nullopt),
                          window({}, 0, 0, ScheduleAction::allow, "Never either")};
  EXPECT_EQ(ScheduleState::evaluate(never, at(wed, 12, 0), calendar),
            ScheduleState::blockedBy(std::nullopt, std::nullopt, "Never"));
  EXPECT_EQ(ScheduleWindow::nextStart(never, at(wed, 12, 0), calendar), std::nullopt);
}

TEST(ScheduleWindow, NextStartLooksEightDaysAhead) {
  const std::vector windows{window({wednesday}, 10 * 60, 11 * 60)};
  // Strictly later: at the start itself the next one is a week away (the eighth day).
  EXPECT_EQ(ScheduleWindow::nextStart(windows, at(wed, 10, 0), calendar), at(wed + 7, 10, 0));
  EXPECT_EQ(ScheduleWindow::nextStart(windows, at(wed, 9, 59), calendar), at(wed, 10, 0));
  // Of two windows starting on the same day, the earlier start, whatever the list order.
  const std::vector two{window({thursday}, 18 * 60, 19 * 60), window({thursday}, 9 * 60, 8 * 60)};
  EXPECT_EQ(ScheduleWindow::nextStart(two, at(wed, 12, 0), calendar), at(thu, 9, 0));
}

TEST(ScheduleWindow, OutOfRangeDecodedMinutesNeverFail) {
  const std::vector windows{window(weekdays, -30, 5000), window({0, 9, -1}, 100000, -100000),
                            window({monday}, 2147483647, -2147483647 - 1, ScheduleAction::allow)};
  for (int day = mon; day <= nextTue; ++day) {
    for (int hour = 0; hour < 24; hour += 5) {
      (void)ScheduleState::evaluate(windows, at(day, hour, 0), calendar);
    }
  }
}

TEST(ScheduleWindow, MakeKeepsWeekdaysAndClampsMinutes) {
  const auto w = ScheduleWindow::make({0, 1, 8}, -5, 2000, ScheduleAction::allow, idB, "Clamped");
  EXPECT_EQ(w, (ScheduleWindow{{1}, 0, 1439, ScheduleAction::allow, idB, "Clamped"}));
  EXPECT_FALSE(w.isOvernight());
  EXPECT_FALSE(w.isWholeDay());
}

TEST(ScheduleWindow, StartInASkippedHourMovesToTheNextExistingTime) {
  // 2024-03-10 is a Sunday; New York clocks jump from 02:00 EST to 03:00 EDT (07:00 UTC).
  const auto newYork = makeCalendar("America/New_York");
  const Moment change = Moment::fromUnix(1710054000);
  const std::vector windows{window({sunday}, 2 * 60 + 30, 4 * 60)};
  EXPECT_EQ(windows[0].activeStart(change.adding(15 * 60), *newYork), change);
  EXPECT_EQ(ScheduleState::evaluate(windows, change.adding(15 * 60), *newYork),
            ScheduleState::blockedBy(change.adding(3600), idA, "Bedtime"));
  EXPECT_EQ(ScheduleWindow::nextStart(windows, change.adding(-3600), *newYork), change);
  // The occurrence a week earlier, at 02:30 EST, was a full hour and a half long.
  const Moment weekBefore = change.adding(-7 * 86400 + 30 * 60);
  EXPECT_EQ(windows[0].occurrenceEnd(weekBefore, *newYork), weekBefore.adding(90 * 60));
}

TEST(ScheduleJson, WindowRoundTripAndStrictDecoding) {
  const auto w = window({friday, monday}, 1260, 420, ScheduleAction::block, "Bedtime", idA);
  const Json encoded = w;
  EXPECT_EQ(encoded, Json::parse(R"({"days":[2,6],"startMinutes":1260,"endMinutes":420,"action":"block",
                                      "ruleID":"AAAAAAAA-0000-4000-8000-000000000001","name":"Bedtime"})"));
  EXPECT_EQ(decodeDocument<ScheduleWindow>(encoded.dump()), w);

  auto anonymous = w;
  anonymous.ruleID.reset();
  EXPECT_FALSE(Json(anonymous).contains("ruleID"));

  // Values are taken unchanged; a lower-case id is accepted.
  const auto raw = decodeDocument<ScheduleWindow>(
      R"({"days":[9,0,2,2],"startMinutes":-4,"endMinutes":3000,"action":"allow",
          "ruleID":"aaaaaaaa-0000-4000-8000-000000000001","name":"x","extra":true})");
  EXPECT_EQ(raw, (ScheduleWindow{{0, 2, 9}, -4, 3000, ScheduleAction::allow, idA, "x"}));

  for (const char* bad : {
           R"({"startMinutes":1,"endMinutes":2,"action":"block","name":"x"})",
           R"({"days":[1],"startMinutes":1,"endMinutes":2,"action":"pause","name":"x"})",
           R"({"days":[1.5],"startMinutes":1,"endMinutes":2,"action":"block","name":"x"})",
           R"({"days":1,"startMinutes":1,"endMinutes":2,"action":"block","name":"x"})",
           R"({"days":[1],"startMinutes":1,"endMinutes":2,"action":"block"})",
           R"({"days":[1],"startMinutes":1,"endMinutes":2,"action":"block","name":"x","ruleID":"nope"})",
           R"([1,2])",
       }) {
    EXPECT_THROW(decodeDocument<ScheduleWindow>(bad), DecodingError) << bad;
  }
}

TEST(TimeOfDay, RangesTextAndJson) {
  EXPECT_EQ(TimeOfDay::fromMinutes(1440), std::nullopt);
  EXPECT_EQ(TimeOfDay::fromMinutes(-1), std::nullopt);
  EXPECT_EQ(TimeOfDay::fromHourMinute(24, 0), std::nullopt);
  EXPECT_EQ(TimeOfDay::fromHourMinute(7, 60), std::nullopt);
  EXPECT_EQ(TimeOfDay::fromHourMinute(-1, 0), std::nullopt);
  const auto sevenOhFive = TimeOfDay::fromHourMinute(7, 5);
  ASSERT_TRUE(sevenOhFive);
  EXPECT_EQ(sevenOhFive->minutes, 425);
  EXPECT_EQ(sevenOhFive->description(), "07:05");
  EXPECT_EQ(TimeOfDay::fromMinutes(0)->description(), "00:00");
  EXPECT_EQ(TimeOfDay::fromMinutes(1439)->description(), "23:59");
  EXPECT_LT(*TimeOfDay::fromMinutes(59), *sevenOhFive);

  EXPECT_EQ(Json(*sevenOhFive).dump(), R"({"minutes":425})");
  EXPECT_EQ(decodeDocument<TimeOfDay>(R"({"minutes":5000})").minutes, 5000);
  EXPECT_THROW(decodeDocument<TimeOfDay>(R"({})"), DecodingError);
}

}  // namespace
}  // namespace hearthwall
