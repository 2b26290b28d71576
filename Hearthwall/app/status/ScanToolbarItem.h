#pragma once
// The device screens' toolbar item for network discovery: a small progress indicator and
// "Scanning…" while a scan runs, else the last saved scan's summary, redrawn every 30 s so its age
// advances; and "Scan Now", Ctrl+R, which the item carries only where it is shown, so no other
// screen's shortcut clashes with it. Draws its view model. Main thread only.
#include <QWidget>

#include "Hearthwall/viewmodels/status/ScanToolbarViewModel.h"

class QProgressBar;
class QPushButton;

namespace hearthwall {

namespace kit {
class PlainTextLabel;
}

class ScanToolbarItem : public QWidget {
 public:
  // Takes the view model.
  explicit ScanToolbarItem(ScanToolbarViewModel* model, QWidget* parent = nullptr);

 private:
  void render();

  ScanToolbarViewModel* model_;
  QProgressBar* progress_;
  kit::PlainTextLabel* status_;
  QPushButton* button_;
};

}  // namespace hearthwall
