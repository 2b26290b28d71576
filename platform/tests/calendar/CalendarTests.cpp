/*
 * Checks local-time arithmetic both ways: from a moment to wall-clock fields, and from a day plus
 * a time of day back to a moment. Expected moments come from utc(), which uses plain integer
 * arithmetic and no time zone library, so they don't depend on the calendars being tested. Fixed
 * offsets come first, then named zones at hand-picked clock changes, a sweep against ICU's own
 * calendar, and one calendar shared by several threads.
 */
#include "platform/Calendar.h"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>

namespace hearthwall {
namespace {

// The moment of a UTC date and time (proleptic Gregorian).
Moment utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // Years are counted from March, which puts the leap day last. For 2001-01-01, y is 2000, era 5,
  // yearOfEra 0 and dayOfYear 1532 / 5 = 306, so unixDays is 730485 + 306 - 719468 = 11323.
  const int y = year - (month <= 2 ? 1 : 0);
  // Integer division truncates toward zero, so a negative year is first moved down by 399: year -1
  // belongs to era -1, not 0.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const double unixDays = era * 146097.0 + dayOfEra - 719468;
  return Moment::fromUnix(unixDays * 86400 + hour * 3600.0 + minute * 60.0 + second);
}

TEST(FixedOffsetCalendar, ComponentsAndDayArithmetic) {
  const FixedOffsetCalendar gmt(0);
  EXPECT_EQ(gmt.weekday(Moment{0}), 2);  // 2001-01-01, a Monday
  // Weekdays run from 1 for Sunday to 7 for Saturday.
  EXPECT_EQ(gmt.weekday(utc(2024, 6, 1, 12)), 7);
  EXPECT_EQ(gmt.weekday(utc(2024, 6, 2, 12)), 1);

  const FixedOffsetCalendar behind(-3600);  // one hour behind: the reference is Sunday 23:00
  const LocalTime local = behind.localTime(Moment{0.5});
  // Local time is 3599.5 seconds before the reference midnight. The day has to round down to -1;
  // truncation would give 0.
  EXPECT_EQ(local.day, -1);
  EXPECT_EQ(local.weekday, 1);
  EXPECT_EQ(local.hour, 23);
  EXPECT_EQ(local.minute, 0);
  EXPECT_DOUBLE_EQ(local.second, 0.5);

  const FixedOffsetCalendar ahead(5 * 3600 + 45 * 60);  // Kathmandu-style offset
  const Moment moment = utc(1990, 7, 15, 20, 14, 59);   // before the reference: negative seconds
  EXPECT_EQ(ahead.hour(moment), 1);
  EXPECT_EQ(ahead.minute(moment), 59);
  EXPECT_EQ(ahead.weekday(moment), 2);  // Monday the 16th there
  EXPECT_EQ(ahead.startOfDay(moment), utc(1990, 7, 15, 18, 15));
  EXPECT_EQ(ahead.addingDays(moment, 3), moment.adding(3 * 86400));
  EXPECT_EQ(ahead.addingDays(moment, -400), moment.adding(-400 * 86400));
  EXPECT_EQ(ahead.atTimeOfDay(moment, 7, 5), utc(1990, 7, 16, 1, 20));
  // Hours past the day and negative minutes run on instead of failing.
  EXPECT_EQ(ahead.atTimeOfDay(moment, 25, -1), utc(1990, 7, 16, 19, 14));
}

TEST(FixedOffsetCalendar, IdentifiersAndOutOfRangeMoments) {
  EXPECT_EQ(FixedOffsetCalendar(0).timeZoneIdentifier(), "GMT");
  EXPECT_EQ(FixedOffsetCalendar(3600).timeZoneIdentifier(), "GMT+01:00");
  EXPECT_EQ(FixedOffsetCalendar(-(9 * 3600 + 30 * 60)).timeZoneIdentifier(), "GMT-09:30");

  const FixedOffsetCalendar gmt(0);
  // None of these fits an integer day count, and converting one directly is undefined behaviour.
  // The fields need only stay in range.
  for (double odd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1e300}) {
    const LocalTime local = gmt.localTime(Moment{odd});
    EXPECT_GE(local.weekday, 1);
    EXPECT_LE(local.weekday, 7);
    EXPECT_GE(local.hour, 0);
    EXPECT_LT(local.hour, 24);
  }
  // About 4.6e18 days overflow 64 bits once turned into seconds, so there is no answer. The hours
  // on the next line come to about 7.7e12 seconds, too many for a 32-bit int but not for 64 bits,
  // so an answer is due.
  EXPECT_EQ(gmt.addingDays(Moment{0}, std::numeric_limits<std::int64_t>::max() / 2), std::nullopt);
  EXPECT_EQ(gmt.atTimeOfDay(Moment{0}, std::numeric_limits<int>::max(), 0).has_value(), true);
}

TEST(ICUCalendar, NamedZonesAndTheFallbackToTheCurrentZone) {
  EXPECT_TRUE(isKnownTimeZone("Europe/Berlin"));
  EXPECT_TRUE(isKnownTimeZone("UTC"));
  EXPECT_FALSE(isKnownTimeZone("Mars/Olympus_Mons"));
  EXPECT_FALSE(isKnownTimeZone(""));
  // ICU uses this ID for a zone it doesn't recognise, so it must not count as known.
  EXPECT_FALSE(isKnownTimeZone("Etc/Unknown"));

  EXPECT_EQ(makeCalendar("Europe/Berlin")->timeZoneIdentifier(), "Europe/Berlin");
  const auto current = makeCurrentCalendar()->timeZoneIdentifier();
  EXPECT_EQ(makeCalendar("Mars/Olympus_Mons")->timeZoneIdentifier(), current);
  EXPECT_EQ(makeCalendar("")->timeZoneIdentifier(), current);

  const auto berlin = makeCalendar("Europe/Berlin");
  EXPECT_EQ(berlin->secondsFromGMT(utc(2024, 1, 15)), 3600);
  EXPECT_EQ(berlin->secondsFromGMT(utc(2024, 7, 15)), 7200);
  EXPECT_EQ(berlin->hour(utc(2024, 7, 15, 22, 30)), 0);
  EXPECT_EQ(berlin->weekday(utc(2024, 7, 15, 22, 30)), 3);  // already Tuesday
}

TEST(ICUCalendar, DaylightSavingChangesInNewYork) {
  const auto newYork = makeCalendar("America/New_York");
  // Spring forward on Sunday 2024-03-10: 02:00 EST becomes 03:00 EDT at 07:00 UTC.
  const Moment springDay = utc(2024, 3, 10, 12);
  EXPECT_EQ(newYork->startOfDay(springDay), utc(2024, 3, 10, 5));
  EXPECT_EQ(newYork->atTimeOfDay(springDay, 1, 59), utc(2024, 3, 10, 6, 59));
  EXPECT_EQ(newYork->atTimeOfDay(springDay, 2, 0), utc(2024, 3, 10, 7));
  // Carrying the 30 minutes past the gap would give 03:30 EDT, which is 07:30 UTC; instead 02:30
  // lands on the same moment as 02:00 and 03:00.
  EXPECT_EQ(newYork->atTimeOfDay(springDay, 2, 30), utc(2024, 3, 10, 7));  // skipped: the next existing time
  EXPECT_EQ(newYork->atTimeOfDay(springDay, 3, 0), utc(2024, 3, 10, 7));
  EXPECT_EQ(newYork->atTimeOfDay(springDay, 3, 1), utc(2024, 3, 10, 7, 1));
  EXPECT_EQ(newYork->hour(utc(2024, 3, 10, 7)), 3);
  // A day later by the wall clock is 23 hours later here.
  EXPECT_EQ(newYork->addingDays(utc(2024, 3, 9, 17), 1), utc(2024, 3, 10, 16));

  // Fall back on Sunday 2024-11-03: 01:00-02:00 occurs twice; the first (EDT) is taken.
  const Moment fallDay = utc(2024, 11, 3, 12);
  EXPECT_EQ(newYork->atTimeOfDay(fallDay, 1, 30), utc(2024, 11, 3, 5, 30));
  EXPECT_EQ(newYork->atTimeOfDay(fallDay, 2, 0), utc(2024, 11, 3, 7));
  EXPECT_EQ(newYork->hour(utc(2024, 11, 3, 6, 30)), 1);  // the second 01:30
  // The moment is in EST, after the change, but that day's midnight was still EDT. The offset must
  // be the one at midnight: 04:00 UTC, not 05:00.
  EXPECT_EQ(newYork->startOfDay(utc(2024, 11, 3, 6, 30)), utc(2024, 11, 3, 4));
  EXPECT_EQ(newYork->addingDays(fallDay, 1), fallDay.adding(86400));
}

TEST(ICUCalendar, SkippedMidnightStartsTheDayAfterTheGap) {
  // Sao Paulo moved its clocks from 00:00 to 01:00 on 2018-11-04 (03:00 UTC).
  const auto saoPaulo = makeCalendar("America/Sao_Paulo");
  // A day's start need not read 00:00: here it reads 01:00, the first time that exists.
  EXPECT_EQ(saoPaulo->startOfDay(utc(2018, 11, 4, 15)), utc(2018, 11, 4, 3));
  EXPECT_EQ(saoPaulo->hour(utc(2018, 11, 4, 3)), 1);
}

// Around every daylight-saving or offset change of a few zones (inside and beyond 1970-2100), the
// calendar agrees with ICU's own Gregorian calendar set to the same wall-time policies.
TEST(ICUCalendar, AgreesWithICUAroundEveryChange) {
  // Lord Howe shifts by only half an hour and Apia skipped a whole date in December 2011, so the
  // sweep covers more than one-hour changes.
  for (const char* id : {"America/New_York", "Australia/Lord_Howe", "Pacific/Apia", "Europe/Dublin"}) {
    const auto calendar = makeCalendar(id);
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(zone.get());
    ASSERT_NE(basic, nullptr);
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar oracle(zone->clone(), status);
    ASSERT_TRUE(U_SUCCESS(status));
    // ICU's defaults would turn a skipped 02:30 into 03:30 and take the second of two repeated
    // times.
    oracle.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    oracle.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);

    int changes = 0;
    // The first range is read from the calendar's own table, the second from ICU's rules.
    for (const auto& [from, to] :
         {std::pair{utc(2005, 1, 1), utc(2013, 1, 1)}, std::pair{utc(2150, 1, 1), utc(2152, 1, 1)}}) {
      icu::TimeZoneTransition transition;
      UDate cursor = from.unixSeconds() * 1000.0;
      // Passing false excludes the cursor's own moment, so the search moves on to a later change
      // instead of finding the same one again.
      while (basic->getNextTransition(cursor, false, transition) && transition.getTime() < to.unixSeconds() * 1000.0) {
        cursor = transition.getTime();
        ++changes;
        const Moment change = Moment::fromUnix(cursor / 1000.0);
        for (int dayShift = -1; dayShift <= 1; ++dayShift) {
          const Moment day = change.adding(dayShift * 86400.0);
          for (int minutes = 0; minutes < 24 * 60; minutes += 15) {
            // The oracle still holds the last probe, so its date is reset before the time fields
            // are set.
            oracle.setTime(day.unixSeconds() * 1000.0, status);
            oracle.set(UCAL_HOUR_OF_DAY, minutes / 60);
            oracle.set(UCAL_MINUTE, minutes % 60);
            oracle.set(UCAL_SECOND, 0);
            oracle.set(UCAL_MILLISECOND, 0);
            const Moment expected = Moment::fromUnix(oracle.getTime(status) / 1000.0);
            ASSERT_TRUE(U_SUCCESS(status));
            ASSERT_EQ(calendar->atTimeOfDay(day, minutes / 60, minutes % 60), expected)
                << id << " " << minutes << " minutes into the day of " << day.unixSeconds();

            const Moment probe = day.adding(minutes * 60.0);
            oracle.setTime(probe.unixSeconds() * 1000.0, status);
            const LocalTime local = calendar->localTime(probe);
            ASSERT_EQ(local.hour, oracle.get(UCAL_HOUR_OF_DAY, status)) << id << " " << probe.unixSeconds();
            ASSERT_EQ(local.minute, oracle.get(UCAL_MINUTE, status)) << id << " " << probe.unixSeconds();
            ASSERT_EQ(local.weekday, oracle.get(UCAL_DAY_OF_WEEK, status)) << id << " " << probe.unixSeconds();
          }
        }
      }
    }
    // Without this, a zone for which no change was found would pass with nothing compared.
    EXPECT_GT(changes, 2) << id;
  }
}

TEST(ICUCalendar, SharedByManyThreads) {
  const auto newYork = makeCalendar("America/New_York");
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed; the counts are read after the
  // joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const Moment moment = utc(2024, 1 + (i + t) % 12, 10, i % 24);
        const auto start = newYork->startOfDay(moment);
        // New York changes its clocks at 02:00, so midnight exists on these days and hour 0 can be
        // demanded.
        if (!start || newYork->hour(*start) != 0 || *start > moment) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace hearthwall
