#pragma once
// The small texts every screen formats the same way: relative dates ("5 minutes ago",
// "yesterday"), lists of names ("A, B, and C") and counts with the locale's grouping ("1,234").
// Pure functions of their inputs, the locale and the time zone included, so tests pin both. Safe
// on any thread; a RelativeDateFormatter is used by one thread at a time.
#include <memory>

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>

#include "base/Moment.h"

namespace hearthwall {

// The locale texts and numbers follow: the default QLocale (the user's), or English (United
// States) when that names no language (the C/POSIX locale of a bare session), whose lists have no
// "and" and whose numbers no grouping.
QLocale appLocale();

// The items joined as the locale joins a list: "A", "A and B", "A, B, and C" in US English.
// No items give the empty text.
QString listText(const QStringList& items, const QLocale& locale = appLocale());

// A count in the locale's integer format with grouping separators: 1234567 gives "1,234,567".
QString countText(long long count, const QLocale& locale = appLocale());

// A moment relative to another, in named presentation with full unit words: "now",
// "45 seconds ago", "in 5 minutes", "yesterday", "last week", "in 2 months". The unit is the
// largest calendar unit (year, month, week, day, hour, minute, second) in which the two moments
// differ by at least one whole step in the time zone's calendar.
class RelativeDateFormatter {
 public:
  // `timeZone` is an IANA name ("Europe/Berlin"); empty means the system's zone. An unknown name
  // counts as GMT.
  explicit RelativeDateFormatter(const QLocale& locale = appLocale(), const QByteArray& timeZone = {});
  ~RelativeDateFormatter();
  RelativeDateFormatter(RelativeDateFormatter&&) noexcept;
  RelativeDateFormatter& operator=(RelativeDateFormatter&&) noexcept;

  // `date` as seen from `reference` (usually now).
  QString format(Moment date, Moment reference) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace hearthwall
