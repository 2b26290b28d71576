#pragma once
// A person's schedules inside their detail form (one row per schedule: on/off, name and summary,
// Edit, delete; the "Add Schedule" menu of templates; the footer), and the schedule editor sheet
// (name, block or allow, the seven days, the two times, the summary, Cancel and Save). The
// section rebuilds its rows from its view model after every store save. Main thread only.
#include <memory>

#include <QPointer>
#include <QWidget>

#include "Hearthwall/viewmodels/people/ProfileSchedulesViewModel.h"

class QCheckBox;
class QLineEdit;
class QLocale;
class QPushButton;
class QTimeEdit;
class QToolButton;
class QLabel;

namespace hearthwall {

namespace kit {
class GroupedForm;
class FormSection;
class PlainTextLabel;
class SheetHost;
template <class Parts>
class KeyedRows;
}  // namespace kit

// `locale`'s short time format with hours and minutes only (no locale's seconds): the editor's
// time fields.
QString hoursAndMinutesFormat(const QLocale& locale);

class ScheduleEditorSheet : public QWidget {
 public:
  // Takes `model` as its child; asks `sheets` to end it when the model finishes.
  ScheduleEditorSheet(ScheduleEditorViewModel* model, kit::SheetHost& sheets, QWidget* parent = nullptr);

  ScheduleEditorViewModel& model() { return *model_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  ScheduleEditorViewModel* model_;
  QLineEdit* name_;
  QPushButton* block_;
  QPushButton* allow_;
  QList<QPushButton*> days_;
  QTimeEdit* from_;
  QTimeEdit* to_;
  QLabel* summary_;
  QLabel* error_;
  QPushButton* save_ = nullptr;  // the last control made: refresh() needs every one
};

// Keeps its section in `form`: one row per schedule, kept while its schedule is, and the add row.
class ProfileSchedulesSection : public QObject {
 public:
  ProfileSchedulesSection(ViewEnvironment environment, std::shared_ptr<Profile> profile, kit::GroupedForm& form,
                          kit::SheetHost& sheets, QObject* parent);
  ~ProfileSchedulesSection() override;

  ProfileSchedulesViewModel& model() { return *model_; }
  void present(ScheduleEditorViewModel* editor);

 private:
  struct RowParts {
    QWidget* content = nullptr;
    QCheckBox* enabled = nullptr;
    QPushButton* edit = nullptr;
    QToolButton* remove = nullptr;
    kit::PlainTextLabel* name = nullptr;
    QLabel* summary = nullptr;
  };
  RowParts makeRow(const QString& key);
  void refresh();

  ProfileSchedulesViewModel* model_;
  kit::SheetHost& sheets_;
  kit::FormSection* section_;
  std::unique_ptr<kit::KeyedRows<RowParts>> rows_;
};

}  // namespace hearthwall
