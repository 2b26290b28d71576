#include "HearthwallData/Rule.h"

#include <set>

#include "HearthwallData/Device.h"
#include "HearthwallData/Profile.h"
#include "HearthwallData/Schedule.h"

namespace hearthwall {

Rule::Rule(UUID id, RuleKind kind, std::string value, bool enabled)
    : Record(id), kindRaw(toStored(kind)), value(std::move(value)), enabled(enabled) {}

RuleKind Rule::kind() const { return fromStored<RuleKind>(kindRaw).value_or(RuleKind::blockDomain); }

void Rule::setKind(RuleKind kind) { kindRaw = toStored(kind); }

Rule::Scope Rule::scope() const {
  if (device_ && !profile_) return Scope{Scope::Kind::device, device_->id()};
  if (profile_ && !device_) return Scope{Scope::Kind::profile, profile_->id()};
  return Scope{};
}

std::optional<ScheduleWindow> Rule::scheduleWindow() const {
  if (kind() != RuleKind::schedule || !schedule_) return std::nullopt;
  return ScheduleWindow::make(std::set<int>(schedule_->days.begin(), schedule_->days.end()), schedule_->startMinutes,
                              schedule_->endMinutes, schedule_->action(), id(), value);
}

}  // namespace hearthwall
