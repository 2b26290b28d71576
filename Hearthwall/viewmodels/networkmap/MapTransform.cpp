#include "Hearthwall/viewmodels/networkmap/MapTransform.h"

#include <algorithm>

namespace hearthwall {

MapTransform MapTransform::make(QSizeF viewSize, const QRectF& bounds, double zoom, double pinch, QPointF pan,
                                QPointF dragPan) {
  // An empty drawing never divides by zero.
  const double fit = std::min(viewSize.width() / std::max(bounds.width(), 1.0),
                              viewSize.height() / std::max(bounds.height(), 1.0));
  MapTransform transform;
  transform.scale = zoom * pinch * std::min(fit, largestFit);
  transform.origin = QPointF(viewSize.width() * 0.5, viewSize.height() * 0.5) + pan + dragPan;
  transform.center = bounds.center();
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
