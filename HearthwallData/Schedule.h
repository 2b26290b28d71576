#pragma once
// The weekly time window of one schedule rule: the weekdays it starts on, its start and end
// minute, and whether it blocks or allows. A stored record of the household model; main thread
// only. Its link to the owning rule is kept by the ModelContext.
#include <vector>

#include "HearthwallData/Record.h"
#include "core/Enumerations.h"
#include "core/Schedule.h"

namespace hearthwall {

class Rule;

class Schedule final : public Record {
 public:
  // Keeps the days that lie in 1-7 (sorted, repeats kept) and stores the two times' minutes.
  Schedule(UUID id, std::vector<int> days, TimeOfDay start, TimeOfDay end, ScheduleAction action);

  // Weekdays on which the window starts, 1 = Sunday ... 7 = Saturday, ascending.
  std::vector<int> days;
  // Minutes of the day, stored as given: the window made from them clamps them into 0-1439.
  int startMinutes = 0;
  int endMinutes = 0;
  // "block" or "allow"; read through action().
  std::string actionRaw;

  Rule* rule() const noexcept { return rule_; }

  // "allow" exactly gives allow; any other text block.
  ScheduleAction action() const;
  void setAction(ScheduleAction action);
  // The stored minute as a time of day; a value outside 0-1439 reads as 00:00.
  TimeOfDay start() const;
  TimeOfDay end() const;
  // True when the window ends before it starts (runs into the next day); equal ends give false.
  bool crossesMidnight() const { return endMinutes < startMinutes; }

  // The given days that lie in 1-7, ascending; repeats stay.
  static std::vector<int> normalizedDays(const std::vector<int>& days);

 private:
  friend class ModelContext;
  Rule* rule_ = nullptr;
};

}  // namespace hearthwall
