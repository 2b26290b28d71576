/*
 * Derives a device's access from its record and words it for the views. of() picks the state in a
 * fixed order and keeps the end and name that go with it; symbolName(), tint() and label() then
 * work from that value without going back to the device. The overloads taking only a ViewClock
 * pass its current moment and calendar to the fuller ones.
 */
#include "Hearthwall/viewmodels/kit/AccessState.h"

#include "Hearthwall/viewmodels/kit/ViewClock.h"
#include "HearthwallData/Device.h"

namespace hearthwall {

QString pausePresetTitle(PausePreset preset) {
  switch (preset) {
    case PausePreset::minutes15: return QStringLiteral("15 Minutes");
    case PausePreset::minutes30: return QStringLiteral("30 Minutes");
    case PausePreset::hour1: return QStringLiteral("1 Hour");
    case PausePreset::hours2: return QStringLiteral("2 Hours");
    case PausePreset::untilTomorrowMorning: return QStringLiteral("Until Tomorrow Morning");
  }
  return {};
}

// The first match wins and the rest is dropped: a blocked device that is also paused until 18:00
// gives plain blocked, without the pause's end.
AccessState AccessState::of(const Device& device, Moment now, const Calendar& calendar) {
  if (device.isBlocked) return blocked();
  if (device.isPaused(now)) return paused(*device.pausedUntil);
  const ScheduleState schedule = device.scheduleState(now, calendar);
  if (schedule.blocked) return scheduled(schedule.blocked->until, schedule.blocked->name);
  return allowed();
}

AccessState AccessState::of(const Device& device, const ViewClock& clock) {
  return of(device, clock.now(), *clock.calendar());
}

std::optional<QString> AccessState::symbolName() const {
  switch (kind_) {
    case Kind::paused: return QStringLiteral("pause.fill");
    case Kind::scheduled: return QStringLiteral("moon.fill");
    case Kind::allowed: return std::nullopt;
    case Kind::blocked: return QStringLiteral("nosign");
  }
  return std::nullopt;
}

AccessTint AccessState::tint() const {
  switch (kind_) {
    case Kind::paused: return AccessTint::orange;
    case Kind::scheduled: return AccessTint::indigo;
    case Kind::allowed: return AccessTint::green;
    case Kind::blocked: return AccessTint::red;
  }
  return AccessTint::green;
}

QString AccessState::label(Moment now, const Calendar& calendar, const ViewClock& clock) const {
  // Seen at 21:00, an end at 22:00 the same day shows the time alone, while one at 07:00 the next
  // morning gets its date too.
  auto end = [&](Moment until) {
    return clock.dateTimeText(until, calendar, !ViewClock::sameDay(until, now, calendar));
  };
  switch (kind_) {
    // paused() takes a plain Moment, so the end is present for this kind; a schedule's may be
    // absent and is tested first.
    case Kind::paused: return QStringLiteral("Paused until ") + end(*until_);
    case Kind::scheduled: {
      const QString name = QString::fromStdString(name_);
      if (!until_) return name;
      return name + QStringLiteral(" until ") + end(*until_);
    }
    case Kind::allowed: return QStringLiteral("Allowed");
    case Kind::blocked: return QStringLiteral("Blocked");
  }
  return {};
}

QString AccessState::label(const ViewClock& clock) const { return label(clock.now(), *clock.calendar(), clock); }

}  // namespace hearthwall
