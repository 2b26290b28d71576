#pragma once
// The device list: a toolbar with the search field and the "Show Offline" switch, the table of
// devices (eight columns, four of them sortable by a click on the header), each row's context
// menu, and the empty states over the table. It draws DevicesScreenViewModel and redraws on its
// changes and on a minute timer. Main thread only.
#include <QWidget>

#include "Hearthwall/viewmodels/DevicesScreenViewModel.h"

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
  // The screen takes `model` as its child.
  explicit DevicesScreen(DevicesScreenViewModel* model, QWidget* parent = nullptr);

  DevicesScreenViewModel& model() { return *model_; }
  QTableWidget* table() const { return table_; }
  QLineEdit* searchField() const { return search_; }

 private:
  void refresh();
  void showContextMenu(const QPoint& position);

  DevicesScreenViewModel* model_;
  QLineEdit* search_;
  QToolButton* showOffline_;
  QTableWidget* table_;
  QStackedLayout* stack_;
  kit::EmptyStatePanel* noDevices_;
  kit::EmptyStatePanel* noResults_;
  bool refreshing_ = false;
};

}  // namespace hearthwall
