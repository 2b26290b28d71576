/*
 * Holds a schedule as an editable draft and puts schedules into words. Times are minutes after
 * midnight, and days are numbers from 1 for Sunday to 7 for Saturday. The setters go through
 * change, which signals when the draft really differs. save hands the draft to the callback given
 * at construction and answers with finished or errorChanged, or stays silent when the app lock
 * refuses.
 */
#include "Hearthwall/viewmodels/people/ScheduleEditorViewModel.h"

#include <QPointer>
#include <QStringList>

#include "Hearthwall/services/AppLock.h"
#include "HearthwallData/Rule.h"
#include "HearthwallData/Schedule.h"

namespace hearthwall {

ScheduleDraft ScheduleDraft::of(const Rule& rule) {
  ScheduleDraft draft;
  draft.name = QString::fromStdString(rule.value);
  // A rule without a schedule takes over its name and keeps the draft's default days, times and
  // action.
  if (const Schedule* schedule = rule.schedule()) {
    draft.days = std::set<int>(schedule->days.begin(), schedule->days.end());
    draft.start = schedule->startMinutes;
    draft.end = schedule->endMinutes;
    draft.action = schedule->action();
  }
  return draft;
}

QString daysSummary(const std::set<int>& days) {
  // Whole sets are compared, so {2, 3, 4, 5, 6} gives "Weekdays" while {2, 3} falls through to the
  // single labels. The two "nights" entries name the evenings on which a window starts.
  static const std::array<std::pair<std::set<int>, const char*>, 5> named{{
      {{1, 2, 3, 4, 5, 6, 7}, "Every day"},
      {{2, 3, 4, 5, 6}, "Weekdays"},
      {{1, 7}, "Weekends"},
      {{1, 2, 3, 4, 5}, "Sun\u2013Thu nights"},
      {{6, 7}, "Fri & Sat nights"},
  }};
  for (const auto& [set, text] : named) {
    if (days == set) return QString::fromUtf8(text);
  }
  QStringList names;
  for (const int day : days) {
    // Days count from 1 and the labels from index 0. The range check keeps a stray number from
    // reading outside dayLabels, and a set without valid days gives an empty text.
    if (day >= 1 && day <= 7) names << QString::fromLatin1(dayLabels[day - 1]);
  }
  return names.join(QStringLiteral(", "));
}

// 1350 gives 22:30. Minutes must lie in 0 to 1439, because 1440 would ask for hour 24, which QTime
// treats as invalid.
QTime timeOfMinutes(int minutes) { return QTime(minutes / 60, minutes % 60); }

// Seconds are dropped, and an invalid time counts as midnight.
int minutesOfTime(const QTime& time) { return time.isValid() ? time.hour() * 60 + time.minute() : 0; }

QString timeText(int minutes, const QLocale& locale) {
  return locale.toString(timeOfMinutes(minutes), QLocale::ShortFormat);
}

QString scheduleSummary(const std::set<int>& days, int start, int end, ScheduleAction action, const QLocale& locale) {
  // Equal start and end mean the whole day, not an empty window.
  const QString times = start == end ? QStringLiteral("all day")
                                     : timeText(start, locale) + QChar(0x2013) + timeText(end, locale);
  const QString what = action == ScheduleAction::allow ? QStringLiteral("internet only then")
                                                       : QStringLiteral("no internet");
  const QString separator = QStringLiteral(" \u00B7 ");
  return daysSummary(days) + separator + times + separator + what;
}

namespace {
constexpr std::array templates{ScheduleTemplate::bedtime, ScheduleTemplate::weekendBedtime,
                               ScheduleTemplate::schoolHours, ScheduleTemplate::onlineTimeOnly,
                               ScheduleTemplate::custom};
}  // namespace

template <>
std::span<const ScheduleTemplate> allCases<ScheduleTemplate>() {
  return templates;
}

namespace ScheduleTemplates {

QString title(ScheduleTemplate kind) {
  switch (kind) {
    case ScheduleTemplate::bedtime: return QStringLiteral("Bedtime (school nights)");
    case ScheduleTemplate::weekendBedtime: return QStringLiteral("Bedtime (weekends)");
    case ScheduleTemplate::schoolHours: return QStringLiteral("School hours");
    case ScheduleTemplate::onlineTimeOnly: return QStringLiteral("Online time only (4\u20137 pm)");
    case ScheduleTemplate::custom: return QStringLiteral("Custom\u2026");
  }
  return {};
}

// Bedtime runs from 1260 (21:00) to 420 (07:00); an end before the start means the window crosses
// midnight. Its days are the evenings it starts on, so Friday (6) belongs to the weekend template
// although the night before school-free Saturday begins on a weekday.
ScheduleDraft initialDraft(ScheduleTemplate kind) {
  const std::set<int> everyDay{1, 2, 3, 4, 5, 6, 7};
  switch (kind) {
    case ScheduleTemplate::bedtime:
      return {QStringLiteral("Bedtime"), {1, 2, 3, 4, 5}, 1260, 420, ScheduleAction::block};
    case ScheduleTemplate::weekendBedtime:
      return {QStringLiteral("Weekend bedtime"), {6, 7}, 1350, 480, ScheduleAction::block};
    case ScheduleTemplate::schoolHours:
      return {QStringLiteral("School hours"), {2, 3, 4, 5, 6}, 480, 900, ScheduleAction::block};
    case ScheduleTemplate::onlineTimeOnly:
      return {QStringLiteral("Online time"), everyDay, 960, 1140, ScheduleAction::allow};
    case ScheduleTemplate::custom: return {QString(), everyDay, 1200, 420, ScheduleAction::block};
  }
  return {};
}

}  // namespace ScheduleTemplates

ScheduleEditorViewModel::ScheduleEditorViewModel(ScheduleDraft initial, Save onSave, QLocale locale, QObject* parent)
    : QObject(parent), draft_(std::move(initial)), onSave_(std::move(onSave)), locale_(std::move(locale)) {}

void ScheduleEditorViewModel::change(const std::function<void(ScheduleDraft&)>& edit) {
  // The edit works on a copy so that old and new can be compared; setting a value the draft
  // already has emits nothing.
  ScheduleDraft next = draft_;
  edit(next);
  if (next == draft_) return;
  draft_ = std::move(next);
  emit draftChanged();
}

void ScheduleEditorViewModel::setName(const QString& name) {
  change([&](ScheduleDraft& draft) { draft.name = name; });
}

void ScheduleEditorViewModel::setAction(ScheduleAction action) {
  change([&](ScheduleDraft& draft) { draft.action = action; });
}

void ScheduleEditorViewModel::toggleDay(int day) {
  if (day < 1 || day > 7) return;
  change([&](ScheduleDraft& draft) {
    // erase returns how many elements it removed, so 0 means the day was off and is now added.
    if (!draft.days.erase(day)) draft.days.insert(day);
  });
}

void ScheduleEditorViewModel::setStart(const QTime& time) {
  change([&](ScheduleDraft& draft) { draft.start = minutesOfTime(time); });
}

void ScheduleEditorViewModel::setEnd(const QTime& time) {
  change([&](ScheduleDraft& draft) { draft.end = minutesOfTime(time); });
}

QString ScheduleEditorViewModel::summaryLine() const {
  QString line = scheduleSummary(draft_.days, draft_.start, draft_.end, draft_.action, locale_);
  // Strictly less, because equal times already read "all day". Bedtime's 420 is below 1260 and
  // gets the addition.
  if (draft_.end < draft_.start) line += QStringLiteral(" (ends the next morning)");
  return line;
}

void ScheduleEditorViewModel::save() {
  // The save may finish after the sheet has gone; then nothing is left to tell.
  QPointer<ScheduleEditorViewModel> self(this);
  onSave_(draft_, [self](Outcome<void> outcome) {
    if (!self) return;
    if (outcome.ok()) {
      emit self->finished();
      return;
    }
    // The sheet stays open with its draft, so the user can save again. A refusal that comes with
    // an explanation arrives as another error type and is shown below.
    if (outcome.errorAs<AppLockError>()) return;
    self->error_ = QString::fromStdString(outcome.errorDescription());
    emit self->errorChanged();
  });
}

}  // namespace hearthwall
