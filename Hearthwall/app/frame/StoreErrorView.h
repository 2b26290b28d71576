#pragma once
// The main window's only content when the household store cannot be opened: the heading, the
// store's own message (selectable, for copying) and Quit, centred. Nothing else of the app runs
// then. Main thread only.
#include <QWidget>

#include "Hearthwall/viewmodels/frame/StoreErrorViewModel.h"

namespace hearthwall {

namespace kit {
class EmptyStatePanel;
}

class StoreErrorView : public QWidget {
 public:
  explicit StoreErrorView(StoreErrorViewModel model, QWidget* parent = nullptr);

  kit::EmptyStatePanel* panel() const { return panel_; }

 private:
  StoreErrorViewModel model_;
  kit::EmptyStatePanel* panel_;
};

}  // namespace hearthwall
