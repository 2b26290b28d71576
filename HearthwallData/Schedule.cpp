#include "HearthwallData/Schedule.h"

#include <algorithm>

namespace hearthwall {

Schedule::Schedule(UUID id, std::vector<int> days, TimeOfDay start, TimeOfDay end, ScheduleAction action)
    : Record(id),
      days(normalizedDays(days)),
      startMinutes(start.minutes),
      endMinutes(end.minutes),
      actionRaw(toStored(action)) {}

std::vector<int> Schedule::normalizedDays(const std::vector<int>& days) {
  std::vector<int> kept;
  std::copy_if(days.begin(), days.end(), std::back_inserter(kept), [](int day) { return day >= 1 && day <= 7; });
  std::sort(kept.begin(), kept.end());
  return kept;
}

ScheduleAction Schedule::action() const {
  return actionRaw == toStored(ScheduleAction::allow) ? ScheduleAction::allow : ScheduleAction::block;
}

void Schedule::setAction(ScheduleAction action) { actionRaw = toStored(action); }

TimeOfDay Schedule::start() const { return TimeOfDay::fromMinutes(startMinutes).value_or(TimeOfDay{}); }

TimeOfDay Schedule::end() const { return TimeOfDay::fromMinutes(endMinutes).value_or(TimeOfDay{}); }

}  // namespace hearthwall
