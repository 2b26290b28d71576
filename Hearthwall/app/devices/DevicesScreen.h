#pragma once
// The device list: a toolbar with the search field and the "Show Offline" switch, the table of
// devices (eight columns, four of them sortable by a click on the header), each row's context
// menu, and the empty states over the table. It draws DevicesScreenViewModel and redraws on its
// changes and on a minute timer.
//
// The columns fit the table's width, each between its minimum and ideal width with the name
// column taking the rest, so nothing needs a sideways scroll; texts too long for their column end
// in "…" (a name that is a MAC address widens its column instead). Where even the minimums do not
// fit (the inspector open beside the list), the columns that the name cell and the inspector
// already tell (connection, type, vendor, person, last seen) step aside in that order. Only a
// sortable header ever carries the sort arrow, and a right click opens the row's menu without
// selecting the row. Main thread only.
#include <span>
#include <vector>

#include <QWidget>

#include "Hearthwall/viewmodels/devices/DevicesScreenViewModel.h"

class QLineEdit;
class QStackedLayout;
class QTableWidget;
class QToolButton;

namespace hearthwall {

namespace kit {
class EmptyStatePanel;
}

class DevicesScreen : public QWidget {
 public:
  struct Column {
    const char* title;
    int minimum;
    int ideal;
  };

  // The widths of `columns` in `room` pixels (0: the column steps aside); the name column (the
  // first) is at least `nameMinimum` wide.
  static std::vector<int> columnWidths(int room, std::span<const Column> columns, int nameMinimum);

  // The screen takes `model` as its child.
  explicit DevicesScreen(DevicesScreenViewModel* model, QWidget* parent = nullptr);

  DevicesScreenViewModel& model() { return *model_; }
  QTableWidget* table() const { return table_; }
  QLineEdit* searchField() const { return search_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void inkRows();
  void showSortIndicator();
  void fitColumns();
  void showContextMenu(const QPoint& position);

  DevicesScreenViewModel* model_;
  QLineEdit* search_;
  QToolButton* showOffline_;
  QTableWidget* table_;
  QStackedLayout* stack_;
  kit::EmptyStatePanel* noDevices_;
  kit::EmptyStatePanel* noResults_;
  bool refreshing_ = false;
  // The name column's minimum: wider when a name is a MAC address that must show whole.
  int nameMinimum_ = 200;
};

}  // namespace hearthwall
