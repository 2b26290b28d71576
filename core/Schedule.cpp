#include "core/Schedule.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/Hash.h"
#include "base/Json.h"
#include "platform/Calendar.h"

namespace hearthwall {

// ---- TimeOfDay

std::optional<TimeOfDay> TimeOfDay::fromMinutes(int minutes) {
  if (minutes < 0 || minutes > 1439) return std::nullopt;
  return TimeOfDay{minutes};
}

std::optional<TimeOfDay> TimeOfDay::fromHourMinute(int hour, int minute) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return std::nullopt;
  return TimeOfDay{hour * 60 + minute};
}

std::string TimeOfDay::description() const {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", hour(), minute());
  return text;
}

void to_json(Json& json, const TimeOfDay& time) {
  json = Json::object();
  json["minutes"] = time.minutes;
}

void from_json(const Json& json, TimeOfDay& time) {
  requireObject(json, "a time of day");
  time.minutes = decodeRequired<int>(json, "minutes");
}

// ---- ScheduleWindow

ScheduleWindow ScheduleWindow::make(std::set<int> days, int startMinutes, int endMinutes, ScheduleAction action,
                                    std::optional<UUID> ruleID, std::string name) {
  std::erase_if(days, [](int day) { return day < 1 || day > 7; });
  return ScheduleWindow{
      std::move(days), std::clamp(startMinutes, 0, 1439), std::clamp(endMinutes, 0, 1439), action, ruleID,
      std::move(name)};
}

namespace {

// The calendar's reading of the moment under evaluation, taken once for all windows.
struct Reading {
  Moment moment;
  LocalTime local;
  int minuteOfDay;

  Reading(Moment at, const Calendar& calendar)
      : moment(at), local(calendar.localTime(at)), minuteOfDay(local.hour * 60 + local.minute) {}
};

// Minute values are plain integers (decoded windows are not clamped); hour = minutes / 60 and
// minute = minutes % 60 then simply run over into the neighbouring days.
std::optional<Moment> onDay(const Calendar& calendar, std::int64_t day, int minutes) {
  return calendar.momentOnDay(day, minutes / 60, minutes % 60);
}

std::optional<Moment> activeStartAt(const ScheduleWindow& window, const Reading& reading, const Calendar& calendar) {
  const int today = reading.local.weekday;
  const int yesterday = today == 1 ? 7 : today - 1;
  const int m = reading.minuteOfDay;
  const int start = window.startMinutes, end = window.endMinutes;
  const std::int64_t day = reading.local.day;

  if (start == end) {
    return window.days.contains(today) ? calendar.momentOnDay(day, 0, 0) : std::nullopt;
  }
  if (end > start) {
    if (window.days.contains(today) && start <= m && m < end) return onDay(calendar, day, start);
    return std::nullopt;
  }
  if (window.days.contains(today) && m >= start) return onDay(calendar, day, start);
  if (window.days.contains(yesterday) && m < end) return onDay(calendar, day - 1, start);
  return std::nullopt;
}

std::optional<Moment> occurrenceEndFrom(const ScheduleWindow& window, Moment start, const Calendar& calendar) {
  const std::int64_t startDay = calendar.localTime(start).day;
  if (window.isWholeDay()) return calendar.momentOnDay(startDay + 1, 0, 0);
  if (window.isOvernight()) return onDay(calendar, startDay + 1, window.endMinutes);
  return onDay(calendar, startDay, window.endMinutes);
}

template <class Include>
std::optional<Moment> nextStartAmong(std::span<const ScheduleWindow> windows, Include include, const Reading& reading,
                                     const Calendar& calendar) {
  std::optional<Moment> earliest;
  for (std::int64_t k = 0; k <= 7; ++k) {
    const std::int64_t day = reading.local.day + k;
    const int weekday = Calendar::weekdayOfDay(day);
    for (const ScheduleWindow& window : windows) {
      if (!include(window) || !window.days.contains(weekday)) continue;
      const auto candidate = window.isWholeDay() ? calendar.momentOnDay(day, 0, 0)
                                                 : onDay(calendar, day, window.startMinutes);
      if (!candidate || *candidate <= reading.moment) continue;
      if (!earliest || *candidate < *earliest) earliest = candidate;
    }
    if (earliest) break;
  }
  return earliest;
}

}  // namespace

std::optional<Moment> ScheduleWindow::activeStart(Moment moment, const Calendar& calendar) const {
  return activeStartAt(*this, Reading(moment, calendar), calendar);
}

std::optional<Moment> ScheduleWindow::occurrenceEnd(Moment moment, const Calendar& calendar) const {
  const auto start = activeStart(moment, calendar);
  if (!start) return std::nullopt;
  return occurrenceEndFrom(*this, *start, calendar);
}

std::optional<Moment> ScheduleWindow::nextStart(std::span<const ScheduleWindow> windows, Moment moment,
                                                const Calendar& calendar) {
  return nextStartAmong(
      windows, [](const ScheduleWindow&) { return true; }, Reading(moment, calendar), calendar);
}

// ---- ScheduleState

ScheduleState ScheduleState::evaluate(std::span<const ScheduleWindow> windows, Moment moment,
                                      const Calendar& calendar) {
  if (windows.empty()) return open();
  const Reading reading(moment, calendar);

  const ScheduleWindow* firstAllow = nullptr;
  for (const ScheduleWindow& window : windows) {
    if (window.action != ScheduleAction::block) {
      if (firstAllow == nullptr) firstAllow = &window;
      continue;
    }
    if (const auto start = activeStartAt(window, reading, calendar)) {
      return blockedBy(occurrenceEndFrom(window, *start, calendar), window.ruleID, window.name);
    }
  }
  if (firstAllow == nullptr) return open();

  const auto isAllow = [](const ScheduleWindow& window) { return window.action == ScheduleAction::allow; };
  for (const ScheduleWindow& window : windows) {
    if (isAllow(window) && activeStartAt(window, reading, calendar)) return open();
  }
  return blockedBy(nextStartAmong(windows, isAllow, reading, calendar), firstAllow->ruleID, firstAllow->name);
}

// ---- JSON

void to_json(Json& json, const ScheduleWindow& window) {
  json = Json::object();
  encodeMember(json, "days", window.days);
  json["startMinutes"] = window.startMinutes;
  json["endMinutes"] = window.endMinutes;
  json["action"] = window.action;
  encodeOptional(json, "ruleID", window.ruleID);
  json["name"] = window.name;
}

void from_json(const Json& json, ScheduleWindow& window) {
  requireObject(json, "a schedule window");
  const auto days = json.find("days");
  if (days == json.end() || days->is_null()) throwKeyNotFound("days");
  if (!days->is_array()) throwTypeMismatch("days", "Expected an array of weekdays");
  ScheduleWindow decoded;
  for (const Json& day : *days) decoded.days.insert(decodeValue<int>(day, "days"));
  decoded.startMinutes = decodeRequired<int>(json, "startMinutes");
  decoded.endMinutes = decodeRequired<int>(json, "endMinutes");
  decoded.action = decodeRequired<ScheduleAction>(json, "action");
  decoded.ruleID = decodeOptional<UUID>(json, "ruleID");
  decoded.name = decodeRequired<std::string>(json, "name");
  window = std::move(decoded);
}

}  // namespace hearthwall

std::size_t std::hash<hearthwall::ScheduleWindow>::operator()(const hearthwall::ScheduleWindow& window) const noexcept {
  std::size_t seed = 0;
  const auto mix = [&seed](std::size_t value) { seed = hearthwall::hashCombine(seed, value); };
  for (int day : window.days) mix(std::hash<int>{}(day));
  mix(std::hash<int>{}(window.startMinutes));
  mix(std::hash<int>{}(window.endMinutes));
  mix(static_cast<std::size_t>(window.action));
  mix(window.ruleID ? std::hash<hearthwall::UUID>{}(*window.ruleID) : 0x51ed270b);
  mix(std::hash<std::string>{}(window.name));
  return seed;
}
