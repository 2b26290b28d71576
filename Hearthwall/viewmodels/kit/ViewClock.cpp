/*
 * Writes moments as text for the views: dates and times through ICU, relative wording through
 * RelativeDateFormatter, both in the locale held here and the zone of the calendar passed in.
 */
#include "Hearthwall/viewmodels/kit/ViewClock.h"

#include <cmath>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "Hearthwall/viewmodels/kit/Formatters.h"

namespace hearthwall {

ViewClock::ViewClock() : locale(appLocale()) {}

ViewClock::ViewClock(const Clock* clock, std::function<std::shared_ptr<const Calendar>()> calendar, QLocale locale)
    : clock(clock), calendar(std::move(calendar)), locale(std::move(locale)) {}

bool ViewClock::sameDay(Moment a, Moment b, const Calendar& calendar) {
  // Days are the calendar's own: 23:59 and 00:01 differ though two minutes apart.
  return calendar.localTime(a).day == calendar.localTime(b).day;
}

QString ViewClock::dateTimeText(Moment moment, const Calendar& calendar, bool withDate) const {
  // An infinite or NaN moment gives empty text.
  if (!std::isfinite(moment.sinceReference)) return {};
  const icu::Locale icuLocale = icu::Locale::createCanonical(locale.name().toUtf8().constData());
  std::unique_ptr<icu::DateFormat> format(
      withDate ? icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icuLocale)
               : icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icuLocale));
  if (!format) return {};
  // The format takes ownership of the new zone, so nothing here deletes it.
  format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZoneIdentifier())));
  icu::UnicodeString text;
  // ICU counts in milliseconds since 1970: 1.5 s becomes 1500.
  format->format(moment.unixSeconds() * 1000.0, text);
  // Both sides hold UTF-16 units; QString copies them before `text` goes.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString ViewClock::relativeText(Moment moment, Moment reference, const Calendar& calendar) const {
  const RelativeDateFormatter formatter(locale, QByteArray::fromStdString(calendar.timeZoneIdentifier()));
  return formatter.format(moment, reference);
}

}  // namespace hearthwall
