#pragma once
// The device screens' two views of network discovery: the toolbar item (a small progress
// indicator and "Scanning…" while a scan runs, else the last saved scan's summary, redrawn every
// 30 s so its age advances; and "Scan Now", Ctrl+R, which the item carries only where it is
// shown, so no other screen's shortcut clashes with it) and the banner along the top of the map
// and the device list (error, per-source problems, notes with their close button; nothing at all
// when there is nothing to say). Both draw their view models. Main thread only.
#include <QWidget>

#include "Hearthwall/viewmodels/DiscoveryStatusViewModels.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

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

class DiscoveryBanner : public QWidget {
 public:
  // Takes the view model.
  explicit DiscoveryBanner(DiscoveryBannerViewModel* model, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();

  DiscoveryBannerViewModel* model_;
  QVBoxLayout* lines_;
};

}  // namespace hearthwall
