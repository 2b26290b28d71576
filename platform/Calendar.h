#pragma once
// Gregorian calendars in a time zone: the wall-clock reading of a moment and the few date
// computations schedules need. A zone is one of ICU's (named, or the process's current one) or a
// fixed offset from Greenwich. Calendars are immutable after construction and may be shared by
// every query thread at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Moment.h"

namespace hearthwall {

// What a wall clock in the calendar's zone shows at a moment.
struct LocalTime {
  std::int64_t day = 0;  // whole local days since 2001-01-01 (negative before)
  int weekday = 2;       // 1 = Sunday, 2 = Monday ... 7 = Saturday
  int hour = 0;          // 0-23
  int minute = 0;        // 0-59
  double second = 0;     // 0 <= second < 60, fraction kept
};

class Calendar {
 public:
  virtual ~Calendar() = default;

  // The zone's identifier, e.g. "America/New_York" or "GMT+01:00".
  virtual std::string timeZoneIdentifier() const = 0;
  // Seconds east of Greenwich in force at the moment, daylight saving included.
  virtual int secondsFromGMT(Moment moment) const = 0;
  // The moment at which the zone's wall clock reads `wallSeconds` (seconds since 2001-01-01
  // 00:00:00 on the wall). A reading skipped by a daylight-saving change gives the first moment
  // after the gap; a reading that occurs twice gives its first occurrence. Only called with
  // finite values of a sane range.
  virtual Moment momentOfWallTime(double wallSeconds) const = 0;

  // Wall-clock components of a moment. A moment outside roughly +-300,000 years (or not finite) is
  // read as the nearest moment within.
  LocalTime localTime(Moment moment) const;
  int hour(Moment moment) const { return localTime(moment).hour; }
  int minute(Moment moment) const { return localTime(moment).minute; }
  int weekday(Moment moment) const { return localTime(moment).weekday; }

  // The first moment of the moment's local day (midnight, or the first moment after a skipped one).
  // Nothing when the result lies outside the calendar's range.
  std::optional<Moment> startOfDay(Moment moment) const;
  // The same wall-clock time `days` days later (earlier when negative), resolved like every wall time.
  std::optional<Moment> addingDays(Moment moment, std::int64_t days) const;
  // The moment on the local day of `day` at hour:minute:00. Hours past 23 or negative minutes run
  // on into the neighbouring days instead of failing.
  std::optional<Moment> atTimeOfDay(Moment day, int hour, int minute) const;
  // The moment at hour:minute:00 of a local day numbered as in LocalTime::day; the cheap form of
  // atTimeOfDay for code that already holds a LocalTime.
  std::optional<Moment> momentOnDay(std::int64_t day, int hour, int minute) const;
  // The weekday (1 = Sunday ... 7 = Saturday) of a local day numbered as in LocalTime::day.
  static int weekdayOfDay(std::int64_t day);

 protected:
  // Resolves a wall reading, refusing values the zone cannot place.
  std::optional<Moment> resolveWall(double wallSeconds) const;
};

// A zone that never changes its offset; what tests use, and "GMT+hh:mm" zones.
class FixedOffsetCalendar final : public Calendar {
 public:
  explicit FixedOffsetCalendar(int secondsFromGMT = 0);
  std::string timeZoneIdentifier() const override;
  int secondsFromGMT(Moment) const override { return offset_; }
  Moment momentOfWallTime(double wallSeconds) const override { return Moment{wallSeconds - offset_}; }

 private:
  int offset_;
};

// Whether ICU knows the zone identifier ("Europe/Berlin", "UTC", "GMT+02:00").
bool isKnownTimeZone(std::string_view identifier);

// The calendar of the zone the identifier names, or of the process's current zone when the
// identifier names no known zone (an unknown or empty identifier is no error).
std::shared_ptr<const Calendar> makeCalendar(std::string_view timeZoneIdentifier);

// The calendar of the process's current zone (TZ, else /etc/localtime, as last read).
std::shared_ptr<const Calendar> makeCurrentCalendar();

// Reads the system's zone anew (TZ, else /etc/localtime) and makes it the process's current zone,
// the one makeCurrentCalendar gives from then on; returns its identifier. A zone that cannot be
// told keeps the current one. ICU reads the zone only once by itself.
std::string refreshCurrentTimeZone();

}  // namespace hearthwall
