#pragma once
// What the views judge and show time with: the wall clock (the moment a state is derived at), the
// user's calendar (whether a moment lies today, in which zone a schedule runs) and the locale the
// dates are written in. The app uses the real ones; tests hand in a fake clock, a fixed zone and a
// pinned locale, so every derived state and every date text is a pure function of them. A plain
// value, cheap to copy; used on the main thread.
#include <functional>
#include <memory>

#include <QLocale>
#include <QString>

#include "base/Moment.h"
#include "platform/Calendar.h"
#include "platform/Clock.h"

namespace hearthwall {

struct ViewClock {
  const Clock* clock = &systemClock();
  // The user's calendar at the moment of asking (the zone may change while the app runs).
  std::function<std::shared_ptr<const Calendar>()> calendar = [] { return makeCurrentCalendar(); };
  QLocale locale;

  ViewClock();
  ViewClock(const Clock* clock, std::function<std::shared_ptr<const Calendar>()> calendar, QLocale locale);

  Moment now() const { return clock->now(); }

  // Whether two moments fall on the same local day of `calendar`.
  static bool sameDay(Moment a, Moment b, const Calendar& calendar);
  // The moment in the locale's abbreviated date ("Mar 9, 2023") and shortened time ("8:26 PM")
  // styles in the calendar's zone; the date part left out when `withDate` is false.
  QString dateTimeText(Moment moment, const Calendar& calendar, bool withDate = true) const;
  // The moment relative to `reference` in words ("5 minutes ago", "yesterday").
  QString relativeText(Moment moment, Moment reference, const Calendar& calendar) const;
};

}  // namespace hearthwall
