#include "platform/Calendar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

namespace hearthwall {

namespace {

constexpr double secondsPerDay = 86400.0;
// About 317,000 years either side of 2001: far beyond any real moment, well inside what ICU and
// an int64 of days can represent.
constexpr double momentLimit = 1e13;

double clampedSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  return std::clamp(seconds, -momentLimit, momentLimit);
}

}  // namespace

// ---- Calendar: day arithmetic on wall readings; the zone is the subclass's part.

int Calendar::weekdayOfDay(std::int64_t day) {
  // Day 0 (2001-01-01) was a Monday (2).
  const auto sinceMonday = static_cast<int>(((day % 7) + 7) % 7);
  return (sinceMonday + 1) % 7 + 1;
}

LocalTime Calendar::localTime(Moment moment) const {
  const double seconds = clampedSeconds(moment.sinceReference);
  const double wall = seconds + secondsFromGMT(Moment{seconds});
  const double dayFloor = std::floor(wall / secondsPerDay);
  auto day = static_cast<std::int64_t>(dayFloor);
  double ofDay = wall - dayFloor * secondsPerDay;
  if (ofDay >= secondsPerDay) {  // rounding at the very end of a day
    ofDay -= secondsPerDay;
    ++day;
  }
  ofDay = std::max(ofDay, 0.0);
  const auto whole = static_cast<int>(ofDay);
  LocalTime local;
  local.day = day;
  local.weekday = weekdayOfDay(day);
  local.hour = whole / 3600;
  local.minute = whole % 3600 / 60;
  local.second = ofDay - (local.hour * 3600 + local.minute * 60);
  return local;
}

std::optional<Moment> Calendar::resolveWall(double wallSeconds) const {
  if (!std::isfinite(wallSeconds) || std::fabs(wallSeconds) > momentLimit) return std::nullopt;
  return momentOfWallTime(wallSeconds);
}

std::optional<Moment> Calendar::startOfDay(Moment moment) const {
  return resolveWall(static_cast<double>(localTime(moment).day) * secondsPerDay);
}

std::optional<Moment> Calendar::addingDays(Moment moment, std::int64_t days) const {
  const LocalTime local = localTime(moment);
  const double ofDay = local.hour * 3600.0 + local.minute * 60.0 + local.second;
  return resolveWall((static_cast<double>(local.day) + static_cast<double>(days)) * secondsPerDay + ofDay);
}

std::optional<Moment> Calendar::atTimeOfDay(Moment day, int hour, int minute) const {
  return momentOnDay(localTime(day).day, hour, minute);
}

std::optional<Moment> Calendar::momentOnDay(std::int64_t day, int hour, int minute) const {
  return resolveWall(static_cast<double>(day) * secondsPerDay + hour * 3600.0 + minute * 60.0);
}

// ---- Fixed offsets

FixedOffsetCalendar::FixedOffsetCalendar(int secondsFromGMT) : offset_(secondsFromGMT) {}

std::string FixedOffsetCalendar::timeZoneIdentifier() const {
  if (offset_ == 0) return "GMT";
  const int magnitude = std::abs(offset_);
  char text[32];
  const int hours = magnitude / 3600, minutes = magnitude % 3600 / 60, seconds = magnitude % 60;
  if (seconds != 0) {
    std::snprintf(text, sizeof text, "GMT%c%02d:%02d:%02d", offset_ < 0 ? '-' : '+', hours, minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "GMT%c%02d:%02d", offset_ < 0 ? '-' : '+', hours, minutes);
  }
  return text;
}

// ---- ICU zones

namespace {

constexpr double msPerSecond = 1000.0;

double toUDate(double secondsSinceReference) { return (secondsSinceReference + Moment::unixOffset) * msPerSecond; }
double fromUDate(UDate date) { return date / msPerSecond - Moment::unixOffset; }

const char16_t unknownZoneID[] = u"Etc/Unknown";

// Offsets between 1970 and 2100 come from a table of the zone's transitions built once, so the
// per-query path is a binary search instead of ICU's rule evaluation; other moments ask ICU.
// ICU zones are immutable here and their const lookups are safe from many threads (rule tables
// are initialised once under ICU's own locks), so the calendar needs no lock of its own.
class ICUCalendar final : public Calendar {
 public:
  explicit ICUCalendar(std::unique_ptr<icu::TimeZone> zone)
      : zone_(std::move(zone)), basic_(dynamic_cast<const icu::BasicTimeZone*>(zone_.get())) {
    icu::UnicodeString id;
    zone_->getID(id);
    id.toUTF8String(identifier_);
    buildTable();
  }

  std::string timeZoneIdentifier() const override { return identifier_; }

  int secondsFromGMT(Moment moment) const override {
    const double seconds = moment.sinceReference;
    const double offset = covered(seconds) ? spanAt(seconds).offset : icuOffsetAt(seconds);
    return static_cast<int>(offset);
  }

  Moment momentOfWallTime(double wallSeconds) const override {
    if (covered(wallSeconds - slack) && covered(wallSeconds + slack)) return tableMomentOfWallTime(wallSeconds);
    return icuMomentOfWallTime(wallSeconds);
  }

 private:
  // A stretch of time with one offset: [from, to) in seconds since 2001, offset in seconds.
  struct Span {
    double from;
    double to;
    double offset;
  };

  // Beyond any offset a zone has ever had (about +-15 h), so a wall reading near a table end is
  // resolved where every span it could fall in is known.
  static constexpr double slack = 2 * secondsPerDay;
  static constexpr double tableStart = -978307200.0;  // 1970-01-01
  static constexpr double tableEnd = 3124137600.0;    // 2100-01-01

  void buildTable() {
    double from = tableStart;
    double offset = icuOffsetAt(from);
    while (basic_ != nullptr) {
      icu::TimeZoneTransition transition;
      if (!basic_->getNextTransition(toUDate(from), false, transition)) break;
      const double at = fromUDate(transition.getTime());
      if (!(at > from) || at >= tableEnd) break;
      spans_.push_back(Span{from, at, offset});
      from = at;
      offset = icuOffsetAt(at);
    }
    spans_.push_back(Span{from, tableEnd, offset});
  }

  bool covered(double seconds) const { return seconds >= tableStart && seconds < tableEnd; }

  std::size_t spanIndex(double seconds) const {
    const auto it = std::upper_bound(spans_.begin(), spans_.end(), seconds,
                                     [](double value, const Span& span) { return value < span.from; });
    return it == spans_.begin() ? 0 : static_cast<std::size_t>(it - spans_.begin()) - 1;
  }
  const Span& spanAt(double seconds) const { return spans_[spanIndex(seconds)]; }

  Moment tableMomentOfWallTime(double wall) const {
    const std::size_t first = spanIndex(wall - slack), last = spanIndex(wall + slack);
    // Spans in time order: the first that holds the reading gives its first occurrence.
    for (std::size_t i = first; i <= last; ++i) {
      const double utc = wall - spans_[i].offset;
      if (utc >= spans_[i].from && utc < spans_[i].to) return Moment{utc};
    }
    // Skipped: the change that ends the gap is the next existing time.
    for (std::size_t i = first; i <= last; ++i) {
      if (spans_[i].from + spans_[i].offset > wall) return Moment{spans_[i].from};
    }
    return Moment{wall - spans_[last].offset};
  }

  double icuOffsetAt(double seconds) const {
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    zone_->getOffset(toUDate(seconds), false, raw, dst, status);
    return U_FAILURE(status) ? 0.0 : (static_cast<double>(raw) + dst) / msPerSecond;
  }

  Moment icuMomentOfWallTime(double wallSeconds) const {
    const UDate local = toUDate(wallSeconds);
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    // "Former" reads a repeated wall time in the offset before the change (its first occurrence)
    // and a skipped one in the offset before the change too, which lands just after the gap.
    if (basic_ != nullptr) {
      basic_->getOffsetFromLocal(local, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst, status);
    } else {
      zone_->getOffset(local, true, raw, dst, status);
    }
    if (U_FAILURE(status)) return Moment{wallSeconds};
    const double utc = wallSeconds - (static_cast<double>(raw) + dst) / msPerSecond;
    if (std::fabs(utc + icuOffsetAt(utc) - wallSeconds) < 0.001 || basic_ == nullptr) return Moment{utc};
    // Skipped: the next existing time is the change itself, the last transition at or before utc.
    icu::TimeZoneTransition transition;
    if (basic_->getPreviousTransition(toUDate(utc), true, transition) && fromUDate(transition.getTime()) <= utc) {
      return Moment{fromUDate(transition.getTime())};
    }
    return Moment{utc};
  }

  std::unique_ptr<icu::TimeZone> zone_;
  const icu::BasicTimeZone* basic_;
  std::string identifier_;
  std::vector<Span> spans_;
};

// The zone ICU knows under the identifier, or nothing.
std::unique_ptr<icu::TimeZone> knownZone(std::string_view identifier) {
  if (identifier.empty()) return nullptr;
  const auto id = icu::UnicodeString::fromUTF8(
      icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())));
  if (id == icu::UnicodeString(unknownZoneID)) return nullptr;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
  if (!zone) return nullptr;
  icu::UnicodeString resolved;
  zone->getID(resolved);
  if (resolved == icu::UnicodeString(unknownZoneID)) return nullptr;
  return zone;
}

}  // namespace

bool isKnownTimeZone(std::string_view identifier) { return knownZone(identifier) != nullptr; }

std::shared_ptr<const Calendar> makeCalendar(std::string_view timeZoneIdentifier) {
  if (auto zone = knownZone(timeZoneIdentifier)) return std::make_shared<ICUCalendar>(std::move(zone));
  return makeCurrentCalendar();
}

std::shared_ptr<const Calendar> makeCurrentCalendar() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  if (!zone) return std::make_shared<FixedOffsetCalendar>(0);
  return std::make_shared<ICUCalendar>(std::move(zone));
}

std::string refreshCurrentTimeZone() {
  std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
  if (host) {
    icu::UnicodeString id;
    host->getID(id);
    // ICU's own default is thread-safe to replace; calendars made before keep their own zone.
    if (id != icu::UnicodeString(unknownZoneID)) icu::TimeZone::adoptDefault(host.release());
  }
  return makeCurrentCalendar()->timeZoneIdentifier();
}

}  // namespace hearthwall
