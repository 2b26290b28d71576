#pragma once
// The daemon status badge at the foot of the sidebar: one flat button of a coloured dot, the
// title and, while something needs attention, a chevron; its tooltip is the whole explanation
// (escaped: it may carry the daemon's own error text). It draws HelperStatusBadgeViewModel and
// hands presses to it. Main thread only.
#include <QPushButton>

#include "Hearthwall/viewmodels/status/HelperStatusBadgeViewModel.h"

namespace hearthwall {

namespace kit {
class PlainTextLabel;
class StatusDot;
class SymbolView;
}  // namespace kit

class HelperStatusBadge : public QPushButton {
 public:
  // Takes the view model.
  explicit HelperStatusBadge(HelperStatusBadgeViewModel* model, QWidget* parent = nullptr);

  // A long title ("Your account isn't in the hearthwall group") wraps in the sidebar's width
  // rather than being cut; the badge is as tall as its lines.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();

  HelperStatusBadgeViewModel* model_;
  kit::StatusDot* dot_;
  kit::PlainTextLabel* title_;
  kit::SymbolView* chevron_;
};

}  // namespace hearthwall
