// The shared formatters, each a table over a pinned locale and time zone.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <QDateTime>
#include <QLocale>

#include "Hearthwall/viewmodels/kit/Formatters.h"

namespace hearthwall {
namespace {

// A moment written with its offset, e.g. "2026-05-15T14:30:00-04:00".
Moment at(const char* iso) {
  // The offset in the text fixes the instant; without one Qt would read it as the machine's local
  // time, and results would vary by host.
  const QDateTime time = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
  // EXPECT rather than ASSERT, which works only in functions returning void.
  EXPECT_TRUE(time.isValid()) << iso;
  return Moment::fromUnix(static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0);
}

const QLocale usEnglish(QLocale::English, QLocale::UnitedStates);

// Units are cut off, not rounded: 11:10 to 14:30 is 3 hours 20 minutes and reads as 3 hours. From
// days upward a count of one gets its own word, such as yesterday or last week, while one second
// or one minute keeps its number.
TEST(RelativeDateFormatter, NamesTheLargestUnitInFullWords) {
  const RelativeDateFormatter formatter(usEnglish, "America/New_York");
  const Moment reference = at("2026-05-15T14:30:00-04:00");  // a Friday afternoon in New York
  const struct {
    const char* date;
    const char* text;
  } cases[] = {
      {"2026-05-15T14:30:00-04:00", "now"},
      {"2026-05-15T14:29:59-04:00", "1 second ago"},
      {"2026-05-15T14:29:15-04:00", "45 seconds ago"},
      {"2026-05-15T14:30:30-04:00", "in 30 seconds"},
      {"2026-05-15T14:29:00-04:00", "1 minute ago"},
      {"2026-05-15T14:35:00-04:00", "in 5 minutes"},
      {"2026-05-15T11:10:00-04:00", "3 hours ago"},
      {"2026-05-15T00:30:00-04:00", "14 hours ago"},
      {"2026-05-14T14:30:00-04:00", "yesterday"},
      {"2026-05-14T09:00:00-04:00", "yesterday"},  // one day and five and a half hours
      {"2026-05-16T15:00:00-04:00", "tomorrow"},
      {"2026-05-12T14:30:00-04:00", "3 days ago"},
      {"2026-05-08T14:30:00-04:00", "last week"},
      {"2026-05-01T14:30:00-04:00", "2 weeks ago"},
      {"2026-05-29T14:30:00-04:00", "in 2 weeks"},
      {"2026-04-15T14:30:00-04:00", "last month"},
      {"2026-08-15T14:30:00-04:00", "in 3 months"},
      {"2025-05-15T14:30:00-04:00", "last year"},
      {"2023-01-01T00:00:00-05:00", "3 years ago"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatter.format(at(c.date), reference).toStdString(), c.text) << c.date;
  }
}

// The step from standard to daylight time: the same wall time a day earlier is only 23 hours back.
TEST(RelativeDateFormatter, CountsDaysOnTheTimeZonesCalendar) {
  const Moment reference = at("2026-03-08T12:00:00-04:00");
  const Moment dayBefore = at("2026-03-07T12:00:00-05:00");
  // From 17:00 UTC on March 7 to 16:00 UTC on March 8 is 23 hours. In New York the wall time
  // matches, so a full day has passed; on the UTC calendar it has not, and the text falls back to
  // hours.
  EXPECT_EQ(RelativeDateFormatter(usEnglish, "America/New_York").format(dayBefore, reference).toStdString(),
            "yesterday");
  EXPECT_EQ(RelativeDateFormatter(usEnglish, "UTC").format(dayBefore, reference).toStdString(), "23 hours ago");
}

// Both forms must come from the locale: the special word for one day and the counted phrase.
TEST(RelativeDateFormatter, SpeaksTheLocalesLanguage) {
  const RelativeDateFormatter german(QLocale(QLocale::German, QLocale::Germany), "Europe/Berlin");
  const Moment reference = at("2026-05-15T14:30:00+02:00");
  EXPECT_EQ(german.format(at("2026-05-14T14:30:00+02:00"), reference), QStringLiteral("gestern"));
  EXPECT_EQ(german.format(at("2026-05-15T11:30:00+02:00"), reference), QStringLiteral("vor 3 Stunden"));
}

// NaN and infinity have no calendar date to count from. Either argument can carry one, so the
// moment and the reference are each tried, and the answer is an empty string.
TEST(RelativeDateFormatter, AMomentThatIsNotFiniteGivesNoText) {
  const RelativeDateFormatter formatter(usEnglish, "UTC");
  EXPECT_TRUE(formatter.format(Moment{std::numeric_limits<double>::quiet_NaN()}, Moment{0}).isEmpty());
  EXPECT_TRUE(formatter.format(Moment{0}, Moment{std::numeric_limits<double>::infinity()}).isEmpty());
}

// The comma before the last name depends on the region: US English writes it, British English and
// German do not. Two names are joined by the word alone.
TEST(ListText, JoinsAsTheLocaleDoes) {
  const QLocale british(QLocale::English, QLocale::UnitedKingdom);
  const QLocale german(QLocale::German, QLocale::Germany);
  const struct {
    QStringList items;
    // A reference, so the locales must outlive the table; british and german are declared ahead of
    // it for that.
    const QLocale& locale;
    const char* text;
  } cases[] = {
      {{}, usEnglish, ""},
      {{"Mia"}, usEnglish, "Mia"},
      {{"Mia", "Leo"}, usEnglish, "Mia and Leo"},
      {{"Mia", "Leo", "Ada"}, usEnglish, "Mia, Leo, and Ada"},
      {{"Mia", "Leo", "Ada", "Kim"}, usEnglish, "Mia, Leo, Ada, and Kim"},
      {{"Mia", "Leo", "Ada"}, british, "Mia, Leo and Ada"},
      {{"Mia", "Leo", "Ada"}, german, "Mia, Leo und Ada"},
      {{"<b>Mia</b>", "Leo"}, usEnglish, "<b>Mia</b> and Leo"},  // names pass through untouched
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listText(c.items, c.locale).toStdString(), c.text) << c.items.join('|').toStdString();
  }
}

TEST(CountText, GroupsDigitsAsTheLocaleDoes) {
  const QLocale german(QLocale::German, QLocale::Germany);
  // A copy, so the option does not reach the usEnglish that other rows use. With it set, QLocale
  // itself would write 1234567, and countText() has to group the digits regardless.
  QLocale ungroupedUS = usEnglish;
  ungroupedUS.setNumberOptions(QLocale::OmitGroupSeparator);
  const struct {
    long long count;
    const QLocale& locale;
    const char* text;
  } cases[] = {
      {0, usEnglish, "0"},
      {999, usEnglish, "999"},
      {1000, usEnglish, "1,000"},
      {1234567, usEnglish, "1,234,567"},
      {-4200, usEnglish, "-4,200"},
      {1234567, german, "1.234.567"},
      {1234567, ungroupedUS, "1,234,567"},  // grouping even when the locale was told to omit it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(countText(c.count, c.locale).toStdString(), c.text) << c.count;
  }
}

TEST(AppLocale, EnglishWhenTheSessionNamesNoLanguage) {
  // A default-constructed QLocale copies the current default. That default is process-wide, so it
  // is kept here and put back at the end for the tests that follow.
  const QLocale saved;
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(appLocale().name(), QStringLiteral("en_US"));
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  // A real language passes through. The changed answer also shows that appLocale() reads the
  // default at each call instead of keeping its first result.
  EXPECT_EQ(appLocale().name(), QStringLiteral("fr_FR"));
  QLocale::setDefault(saved);
}

}  // namespace
}  // namespace hearthwall
