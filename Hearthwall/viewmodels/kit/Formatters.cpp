/*
 * Formats lists and counts through QLocale and relative dates through ICU. A RelativeDateFormatter
 * builds its ICU formatter and calendar once, in the constructor; format() sets a copy of that
 * calendar to the reference moment and reads off the largest unit in which the date differs. An
 * ICU failure while formatting gives an empty text, not an exception.
 */
#include "Hearthwall/viewmodels/kit/Formatters.h"

#include <cmath>
#include <utility>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace hearthwall {

QLocale appLocale() {
  const QLocale current;
  if (current.language() == QLocale::C) return QLocale(QLocale::English, QLocale::UnitedStates);
  return current;
}

QString listText(const QStringList& items, const QLocale& locale) { return locale.createSeparatedList(items); }

QString countText(long long count, const QLocale& locale) {
  QLocale grouped = locale;
  // Clears only the flag that omits separators and keeps the locale's other number options; with
  // the flag set, 1234567 would print ungrouped.
  grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
  return grouped.toString(count);
}

namespace {

QString fromICU(const icu::UnicodeString& text) {
  // Both types hold UTF-16, so the code units are copied as they are, and the result does not
  // depend on the ICU text's lifetime.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// ICU's UDate counts milliseconds since the Unix epoch.
UDate toICU(Moment moment) { return moment.unixSeconds() * 1000.0; }

// Largest first, as the difference is read off one unit after the other.
constexpr std::pair<UCalendarDateFields, URelativeDateTimeUnit> units[] = {
    {UCAL_YEAR, UDAT_REL_UNIT_YEAR},         {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
    {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, {UCAL_DATE, UDAT_REL_UNIT_DAY},
    {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},  {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
    {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
};

}  // namespace

struct RelativeDateFormatter::Parts {
  std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
  std::unique_ptr<icu::Calendar> calendar;  // cloned for each use: reading a difference moves it
};

RelativeDateFormatter::RelativeDateFormatter(const QLocale& locale, const QByteArray& timeZone)
    : parts_(std::make_unique<Parts>()) {
  const icu::Locale icuLocale = icu::Locale::createCanonical(locale.name().toUtf8().constData());
  // The calendar built below adopts this zone, so it must not be deleted here.
  icu::TimeZone* zone = timeZone.isEmpty()
                            ? icu::TimeZone::createDefault()
                            : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone.toStdString()));
  UErrorCode status = U_ZERO_ERROR;
  // Gregorian whatever the locale's own calendar: the units must mean what the texts say.
  parts_->calendar = std::make_unique<icu::GregorianCalendar>(zone, icuLocale, status);
  status = U_ZERO_ERROR;
  parts_->formatter = std::make_unique<icu::RelativeDateTimeFormatter>(icuLocale, nullptr, UDAT_STYLE_LONG,
                                                                       UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) parts_->formatter.reset();
}

// Defined here, where Parts is complete, because unique_ptr needs the full type to delete it.
RelativeDateFormatter::~RelativeDateFormatter() = default;
// A moved-from formatter has no parts and must be assigned anew before format() is called.
RelativeDateFormatter::RelativeDateFormatter(RelativeDateFormatter&&) noexcept = default;
RelativeDateFormatter& RelativeDateFormatter::operator=(RelativeDateFormatter&&) noexcept = default;

QString RelativeDateFormatter::format(Moment date, Moment reference) const {
  if (!parts_->formatter || !std::isfinite(date.sinceReference) || !std::isfinite(reference.sinceReference)) {
    return {};
  }
  std::unique_ptr<icu::Calendar> calendar(parts_->calendar->clone());
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(toICU(reference), status);
  const UDate target = toICU(date);
  // These values stand when no unit differs: moments 0.4 seconds apart give 0 seconds, which reads
  // "now".
  double offset = 0;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const auto& [field, relativeUnit] : units) {
    // Counts whole steps, negative for a date before the reference. From 10:00:00 to 09:55:30 the
    // same day, year down to hour give 0 and minute gives -4, so the text is "4 minutes ago" and
    // the seconds are not looked at.
    const int32_t difference = calendar->fieldDifference(target, field, status);
    if (U_FAILURE(status)) return {};
    if (difference != 0) {
      offset = difference;
      unit = relativeUnit;
      break;
    }
  }
  icu::UnicodeString text;
  // Named where the language has a word for it: "yesterday", "last week", "now".
  parts_->formatter->format(offset, unit, text, status);
  if (U_FAILURE(status)) return {};
  return fromICU(text);
}

}  // namespace hearthwall
