#pragma once
// The activity screen: the filters (website search, range, device, result), "Export CSV" and
// "Refresh" in its bar, the summary strip, the table of logged lookups with their result badges,
// the "Nothing here" and "Activity unavailable" panels over it, "Load Older Entries" under it, and
// the "Export failed" alert. It draws ActivityViewModel and passes the user's choices on; the
// reload every 15 s starts when the screen is first shown and stops when it goes. Main thread only.
#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace hearthwall {

class ActivityViewModel;

namespace kit {
class EmptyStatePanel;
class PlainTextLabel;
class SheetHost;
}  // namespace kit

class ActivityScreen : public QWidget {
 public:
  // Asks where to save the export, proposing a path (the name in the home folder, or in the folder
  // of the last export chosen); nothing when the user cancels.
  using ChooseFile = std::function<std::optional<QString>(QWidget* parent, const QString& proposedPath)>;

  // `sheets` shows the "Export failed" alert (none: no alert, for pictures); `chooseFile` defaults
  // to the save dialog.
  ActivityScreen(std::unique_ptr<ActivityViewModel> model, kit::SheetHost* sheets, ChooseFile chooseFile = {},
                 QWidget* parent = nullptr);
  ~ActivityScreen() override;

  ActivityViewModel& model() const { return *model_; }
  // The save dialog: CSV files, opened at the proposed path, the suffix "csv" added when left out.
  static std::optional<QString> chooseWithDialog(QWidget* parent, const QString& proposedPath);
  // What "Export CSV" does.
  void exportEntries();
  QTableWidget* table() const { return table_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void update();
  // The time, device and result columns at their ideal widths where the table has the room, else
  // narrower in proportion down to their minimums, the domain column taking the rest.
  void fitColumns();
  void updateFilters();
  void updateSummary();
  void showExportError();

  std::unique_ptr<ActivityViewModel> model_;
  kit::SheetHost* sheets_;
  ChooseFile chooseFile_;
  QLineEdit* search_;
  QComboBox* range_;
  QComboBox* device_;
  QComboBox* result_;
  QWidget* summary_;
  QVBoxLayout* summaryLayout_;
  QWidget* notice_;
  kit::PlainTextLabel* noticeText_;
  QTableWidget* table_;
  kit::EmptyStatePanel* panel_ = nullptr;
  QWidget* panelHolder_;
  QWidget* panelGround_;
  QWidget* loadOlder_;
  QPointer<QWidget> alert_;
};

}  // namespace hearthwall
