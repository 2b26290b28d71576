#pragma once
// Weekly schedules: the time windows in which a person is blocked, or allowed only, and the
// evaluation that says whether they hold the person blocked at a moment and until when. Plain
// values and pure computations in a calendar handed in; any thread may use them at once.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/Enumerations.h"
#include "base/Moment.h"
#include "base/UUID.h"

namespace hearthwall {

class Calendar;

// A time of day at minute granularity.
struct TimeOfDay {
  int minutes = 0;  // minute of the day, 0-1439

  // Present only for 0 to 1439.
  static std::optional<TimeOfDay> fromMinutes(int minutes);
  // Present only for hour 0-23 and minute 0-59.
  static std::optional<TimeOfDay> fromHourMinute(int hour, int minute);

  int hour() const { return minutes / 60; }
  int minute() const { return minutes % 60; }
  // "07:05".
  std::string description() const;

  friend auto operator<=>(const TimeOfDay&, const TimeOfDay&) = default;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// One weekly window. Its occurrences start on the listed weekdays; an overnight window
// (end before start) runs into the following morning, and end == start covers the whole day.
struct ScheduleWindow {
  std::set<int> days;    // weekdays on which an occurrence starts: 1 = Sunday ... 7 = Saturday
  int startMinutes = 0;  // minute of the day at which an occurrence starts, 0-1439
  int endMinutes = 0;    // minute of the day at which it ends, 0-1439
  ScheduleAction action = ScheduleAction::block;
  std::optional<UUID> ruleID;  // the app's schedule rule the window came from
  std::string name;

  // Keeps only days 1-7 and clamps both minute values into 0-1439. Windows the app puts into a
  // configuration are made here; decoding takes values unchanged.
  static ScheduleWindow make(std::set<int> days, int startMinutes, int endMinutes, ScheduleAction action,
                             std::optional<UUID> ruleID, std::string name);

  bool isOvernight() const { return endMinutes < startMinutes; }
  bool isWholeDay() const { return endMinutes == startMinutes; }

  // The start of the occurrence containing the moment (start inclusive, end exclusive, at minute
  // granularity), or nothing.
  std::optional<Moment> activeStart(Moment moment, const Calendar& calendar) const;
  bool isActive(Moment moment, const Calendar& calendar) const { return activeStart(moment, calendar).has_value(); }
  // The end of the occurrence containing the moment, or nothing.
  std::optional<Moment> occurrenceEnd(Moment moment, const Calendar& calendar) const;

  // The earliest start of any of the windows strictly after the moment, looked for on the
  // moment's day and the seven days that follow.
  static std::optional<Moment> nextStart(std::span<const ScheduleWindow> windows, Moment moment,
                                         const Calendar& calendar);

  friend bool operator==(const ScheduleWindow&, const ScheduleWindow&) = default;
};

// Whether a schedule holds a person blocked.
struct ScheduleState {
  struct Blocked {
    std::optional<Moment> until;  // nothing when no end can be named
    std::optional<UUID> ruleID;   // of the window that decided
    std::string name;             // of the window that decided
    friend bool operator==(const Blocked&, const Blocked&) = default;
  };

  std::optional<Blocked> blocked;  // nothing: open

  static ScheduleState open() { return {}; }
  static ScheduleState blockedBy(std::optional<Moment> until, std::optional<UUID> ruleID, std::string name) {
    return ScheduleState{Blocked{until, ruleID, std::move(name)}};
  }
  bool isOpen() const { return !blocked.has_value(); }
  bool isBlocked() const { return blocked.has_value(); }

  // An active block window decides first (the first in list order); otherwise, once there are allow
  // windows, every moment outside all of them is blocked until the next one starts.
  static ScheduleState evaluate(std::span<const ScheduleWindow> windows, Moment moment, const Calendar& calendar);

  friend bool operator==(const ScheduleState&, const ScheduleState&) = default;
};

// JSON: {"minutes": n}; windows as {"days", "startMinutes", "endMinutes", "action", "ruleID"
// (left out when absent), "name"}, every key but "ruleID" required, values taken unchanged.
void to_json(nlohmann::json& json, const TimeOfDay& time);
void from_json(const nlohmann::json& json, TimeOfDay& time);
void to_json(nlohmann::json& json, const ScheduleWindow& window);
void from_json(const nlohmann::json& json, ScheduleWindow& window);

}  // namespace hearthwall

template <>
struct std::hash<hearthwall::TimeOfDay> {
  std::size_t operator()(const hearthwall::TimeOfDay& time) const noexcept { return std::hash<int>{}(time.minutes); }
};

template <>
struct std::hash<hearthwall::ScheduleWindow> {
  std::size_t operator()(const hearthwall::ScheduleWindow& window) const noexcept;
};
