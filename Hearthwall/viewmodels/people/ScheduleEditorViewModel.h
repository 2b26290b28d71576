#pragma once
// One schedule as the parent edits it: the draft value (name, days, start and end minute,
// action), the templates a new schedule starts from, the one-line summary the editor and the
// schedules list both show ("Sun–Thu nights · 9:00 PM–7:00 AM · no internet"), and the editor
// sheet's logic (the draft, Save's enabling, the save through the caller's operation and its
// error). The editor stores nothing itself; the caller's save decides where the draft goes.
// Main thread only.
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <span>

#include <QLocale>
#include <QObject>
#include <QString>
#include <QTime>

#include "Hearthwall/services/Outcome.h"
#include "core/Enumerations.h"

namespace hearthwall {

class Rule;

struct ScheduleDraft {
  QString name;
  // Weekdays on which the window starts, 1 = Sunday to 7 = Saturday.
  std::set<int> days;
  // Minutes after midnight, 0-1439; an end before the start runs into the next morning, an end
  // equal to the start is the whole day.
  int start = 0;
  int end = 0;
  ScheduleAction action = ScheduleAction::block;

  // The stored schedule of a rule; a rule that lost its schedule record gives no days, 0 to 0 and
  // block.
  static ScheduleDraft of(const Rule& rule);

  friend bool operator==(const ScheduleDraft&, const ScheduleDraft&) = default;
};

// The short day names, Sunday first, the same in every locale.
inline constexpr std::array<const char*, 7> dayLabels{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// "Every day", "Weekdays", "Weekends", "Sun–Thu nights", "Fri & Sat nights", else the days' short
// names in day order joined with ", "; no days give the empty text.
QString daysSummary(const std::set<int>& days);
// The minute of the day in the locale's short time style ("9:00 PM", "21:00").
QString timeText(int minutes, const QLocale& locale);
// Days, times ("all day" when start equals end) and action, joined with " · ".
QString scheduleSummary(const std::set<int>& days, int start, int end, ScheduleAction action, const QLocale& locale);

// The time pickers' two-way link: a minute of the day as a time, and back.
QTime timeOfMinutes(int minutes);
int minutesOfTime(const QTime& time);

enum class ScheduleTemplate { bedtime, weekendBedtime, schoolHours, onlineTimeOnly, custom };

// The five templates in menu order.
template <>
std::span<const ScheduleTemplate> allCases<ScheduleTemplate>();

namespace ScheduleTemplates {
// The menu title ("Bedtime (school nights)", ..., "Custom…").
QString title(ScheduleTemplate kind);
ScheduleDraft initialDraft(ScheduleTemplate kind);
}  // namespace ScheduleTemplates

// The editor sheet: works on its draft and hands it to `onSave` on Save. `finished` asks the
// presenter to close the sheet (after a saved draft or on Cancel).
class ScheduleEditorViewModel : public QObject {
  Q_OBJECT

 public:
  // Stores the draft, or reports why not; an AppLockError is the owner declining, which the
  // editor does not show.
  using Save = std::function<void(const ScheduleDraft& draft, std::function<void(Outcome<void>)> done)>;

  ScheduleEditorViewModel(ScheduleDraft initial, Save onSave, QLocale locale, QObject* parent = nullptr);

  static constexpr const char* title = "Schedule";
  static constexpr const char* namePlaceholder = "Bedtime";
  static constexpr const char* blockChoice = "No internet during";
  static constexpr const char* allowChoice = "Internet only during";

  const ScheduleDraft& draft() const { return draft_; }
  void setName(const QString& name);
  void setAction(ScheduleAction action);
  // Adds a day that is not chosen, removes one that is.
  void toggleDay(int day);
  void setStart(const QTime& time);
  void setEnd(const QTime& time);

  // The summary, with " (ends the next morning)" when the end comes before the start.
  QString summaryLine() const;
  // The last failed save's message; nothing until one fails.
  const std::optional<QString>& error() const { return error_; }
  // Save needs at least one day.
  bool canSave() const { return !draft_.days.empty(); }

  // Hands the draft to the caller's save; success finishes the sheet, a store error shows, the
  // owner declining leaves everything as it is. Nothing stops a second save meanwhile.
  void save();
  void cancel() { emit finished(); }

 signals:
  void draftChanged();
  void errorChanged();
  void finished();

 private:
  void change(const std::function<void(ScheduleDraft&)>& edit);

  ScheduleDraft draft_;
  Save onSave_;
  QLocale locale_;
  std::optional<QString> error_;
};

}  // namespace hearthwall
