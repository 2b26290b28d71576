#pragma once
// How the network map's layout plane lands in its view: the scale (the whole drawing fitted, a
// small one enlarged at most 1.2 times, a big one shrunk no further than its titles read, then
// the user's zoom and a pinch in progress), the view point the drawing's centre goes to (the
// middle of the view moved by the pan; a drawing larger than its view at that scale shows its top
// and leading edge first), and the size the device nodes are drawn at (limited so they stay
// legible and never balloon). Also the zoom controls' steps and limits. Plain values and pure
// functions; main thread in the app.
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "Hearthwall/viewmodels/networkmap/MapLayout.h"

namespace hearthwall {

struct MapTransform {
  // View points per layout point.
  double scale = 1;
  // The view point onto which `center` is drawn.
  QPointF origin;
  // The centre of the layout's bounds, in layout points.
  QPointF center;

  // A small map is enlarged at most this much before the user's zoom.
  static constexpr double largestFit = 1.2;
  // Device nodes are drawn between these fractions of their natural size.
  static constexpr double smallestNodeScale = 0.65;
  static constexpr double largestNodeScale = 1.2;

  // The transform for a view of `viewSize` showing `bounds`, fitted no smaller than `smallestFit`
  // into the view less `insets`; `pan` and `dragPan` move the drawing in view points.
  static MapTransform make(QSizeF viewSize, const QRectF& bounds, double zoom, double pinch, QPointF pan,
                           QPointF dragPan, double smallestFit = 0, const QMarginsF& insets = {});

  QPointF apply(QPointF layoutPoint) const { return origin + (layoutPoint - center) * scale; }
  // The scale of the device nodes: `scale` kept between 0.65 and 1.2, and no larger than the
  // group nodes' while those are drawn smaller (a crowded map's devices shrink with their groups).
  double nodeScale(double groupSpacing = 0) const;
  // The scale of the group nodes where neighbouring group centres stand `groupSpacing` layout
  // points apart: their natural size while a group's drawing (its node with its devices around
  // it, `groupRoom` view points across) fits between its neighbours, smaller when it would not
  // (a big household fitted into the window, or zoomed out), so groups never cover each other.
  double groupScale(double groupSpacing) const;

  // What a group's node and its fan of devices take across at their natural size, in view points.
  static constexpr double groupRoom = MapLayout::ringGroupRoom;
};

namespace MapZoom {

inline constexpr double minimum = 0.4;
inline constexpr double maximum = 4;
inline constexpr double step = 1.25;

// A zoom kept between the limits: raised to the minimum at or below it, then lowered to the maximum.
double limited(double zoom);
double zoomedIn(double zoom);
double zoomedOut(double zoom);

}  // namespace MapZoom

}  // namespace hearthwall
