#pragma once
// The banner along the top of the map and the device list: network discovery's error, per-source
// problems, notes with their close button; nothing at all when there is nothing to say. Draws its
// view model. Main thread only.
#include <QWidget>

#include "Hearthwall/viewmodels/status/DiscoveryBannerViewModel.h"

class QVBoxLayout;

namespace hearthwall {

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
