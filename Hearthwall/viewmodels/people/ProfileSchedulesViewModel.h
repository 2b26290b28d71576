#pragma once
// The schedules of one person: their schedule rules in name order with each one's summary, the
// on/off switch and delete of a rule (guarded edits whose failures reach the window's alert), the
// templates a new schedule starts from, and the two saves the editor sheet calls, which ask the
// app lock themselves and hand their errors back to the editor instead of the alert. Main thread
// only; the rows follow the store's saves.
#include <memory>
#include <vector>

#include <QLocale>
#include <QObject>
#include <QString>

#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "Hearthwall/viewmodels/people/ScheduleEditorViewModel.h"
#include "base/UUID.h"

namespace hearthwall {

class Profile;

class ProfileSchedulesViewModel : public QObject {
  Q_OBJECT

 public:
  struct Row {
    UUID ruleID;
    QString name;
    // The summary, without the editor's next-morning words.
    QString summary;
    bool enabled = false;
  };

  static constexpr const char* header = "Schedules";
  static constexpr const char* addTitle = "Add Schedule";
  static constexpr const char* editTitle = "Edit";
  static constexpr const char* deleteSymbol = "minus.circle";
  static constexpr const char* deleteHelp = "Delete this schedule";

  ProfileSchedulesViewModel(ViewEnvironment environment, std::shared_ptr<Profile> profile, QLocale locale,
                            QObject* parent = nullptr);

  // The person's schedule rules, enabled or not, by name in code point order (stable).
  std::vector<Row> rows() const;
  QString footer() const;

  // Guarded edits; their failures go to the window's alert.
  void setEnabled(const UUID& ruleID, bool enabled);
  void remove(const UUID& ruleID);

  // The editor for a new schedule from a template, or for a stored one (nothing when no such
  // schedule rule exists). The caller owns it (`parent`).
  ScheduleEditorViewModel* makeEditor(ScheduleTemplate kind, QObject* parent) const;
  ScheduleEditorViewModel* makeEditor(const UUID& ruleID, QObject* parent) const;

  // The editor's saves: the app lock first (declined: AppLockError), then the repository. They
  // hold no view model, so a sheet that outlives the section still saves.
  static void addSchedule(const ViewEnvironment& environment, const UUID& profileID, const ScheduleDraft& draft,
                          std::function<void(Outcome<void>)> done);
  // The rule keeps its id and its on/off state.
  static void updateSchedule(const ViewEnvironment& environment, const UUID& ruleID, const ScheduleDraft& draft,
                             std::function<void(Outcome<void>)> done);

 signals:
  void changed();

 private:
  ViewEnvironment environment_;
  std::shared_ptr<Profile> profile_;
  QLocale locale_;
};

}  // namespace hearthwall
