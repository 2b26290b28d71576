#include "Hearthwall/viewmodels/networkmap/MapTransform.h"

#include <algorithm>

namespace hearthwall {

MapTransform MapTransform::make(QSizeF viewSize, const QRectF& bounds, double zoom, double pinch, QPointF pan,
                                QPointF dragPan, double smallestFit, const QMarginsF& insets) {
  const QRectF area = QRectF(QPointF(0, 0), viewSize).marginsRemoved(insets);
  // An empty drawing never divides by zero.
  const double fit = std::min(area.width() / std::max(bounds.width(), 1.0),
                              area.height() / std::max(bounds.height(), 1.0));
  const double fitted = std::max(std::min(fit, largestFit), smallestFit);
  MapTransform transform;
  transform.scale = zoom * pinch * fitted;
  transform.origin = area.center() + pan + dragPan;
  transform.center = bounds.center();
  // Larger than its room at its fit: the drawing starts at the top (leading) edge, where the
  // router and the first people stand, and pans from there; the same layout point stays in the
  // middle as the user zooms.
  if (bounds.width() * fitted > area.width()) transform.center.setX(bounds.left() + area.width() / (2 * fitted));
  if (bounds.height() * fitted > area.height()) transform.center.setY(bounds.top() + area.height() / (2 * fitted));
  return transform;
}

double MapTransform::nodeScale(double groupSpacing) const {
  const double device = std::clamp(scale, smallestNodeScale, largestNodeScale);
  const double group = groupScale(groupSpacing);
  return group < 1 ? std::min(device, group) : device;
}

double MapTransform::groupScale(double groupSpacing) const {
  // A lone group (or none) has all the room there is.
  if (groupSpacing <= 0) return 1;
  return std::min(1.0, scale * groupSpacing / groupRoom);
}

namespace MapZoom {

double limited(double zoom) {
  if (zoom <= minimum) zoom = minimum;
  if (zoom > maximum) zoom = maximum;
  return zoom;
}

double zoomedIn(double zoom) { return limited(zoom * step); }
double zoomedOut(double zoom) { return limited(zoom / step); }

}  // namespace MapZoom

}  // namespace hearthwall
