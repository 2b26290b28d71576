// How the layout lands in the view: fitting (never enlarged past 1.2, never shrunk below the
// smallest fit, between the controls' insets), the user's zoom and a pinch, the pan, the device
// nodes' limited scale, and the zoom buttons' steps and limits.
#include <gtest/gtest.h>

#include "Hearthwall/viewmodels/networkmap/MapTransform.h"

namespace hearthwall {
namespace {

struct TransformCase {
  std::string name;
  QSizeF view;
  QRectF bounds;
  double zoom, pinch;
  QPointF pan, dragPan;
  double scale;
  QPointF origin;
  double nodeScale;
};

TEST(MapTransformTest, FitsZoomsAndPansAsTheControlsSay) {
  const QRectF small(-80, -460, 160, 540);  // one group without devices
  const QRectF wide(-1000, -500, 2000, 1000);
  const std::vector<TransformCase> cases = {
      {"a small map is enlarged at most 1.2 times", {1000, 800}, small, 1, 1, {}, {}, 1.2, {500, 400}, 1.2},
      {"the user's zoom multiplies the capped fit", {1000, 800}, small, 2, 1, {}, {}, 2.4, {500, 400}, 1.2},
      {"a large map is fitted by its tighter side", {1000, 800}, wide, 1, 1, {}, {}, 0.5, {500, 400}, 0.65},
      {"a pinch in progress follows the fingers beyond the zoom's limits",
       {1000, 800},
       wide,
       4,
       3,
       {},
       {},
       6,
       {500, 400},
       1.2},
      {"pan and a drag in progress move the origin", {1000, 800}, wide, 1, 1, {30, -20}, {5, 7}, 0.5, {535, 387}, 0.65},
      {"node scale follows the scale inside its range", {1000, 800}, wide, 1.6, 1, {}, {}, 0.8, {500, 400}, 0.8},
      {"an empty drawing divides by at least 1", {100, 100}, QRectF(0, 0, 0, 0), 1, 1, {}, {}, 1.2, {50, 50}, 1.2},
  };
  for (const TransformCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MapTransform transform = MapTransform::make(c.view, c.bounds, c.zoom, c.pinch, c.pan, c.dragPan);
    EXPECT_DOUBLE_EQ(transform.scale, c.scale);
    EXPECT_EQ(transform.origin, c.origin);
    EXPECT_EQ(transform.center, c.bounds.center());
    EXPECT_DOUBLE_EQ(transform.nodeScale(), c.nodeScale);
    // The bounds' centre lands on the origin; a point moves away from it by the scale.
    EXPECT_EQ(transform.apply(c.bounds.center()), c.origin);
    const QPointF offset = transform.apply(c.bounds.center() + QPointF(10, -4)) - c.origin;
    EXPECT_NEAR(offset.x(), 10 * c.scale, 1e-9);
    EXPECT_NEAR(offset.y(), -4 * c.scale, 1e-9);
  }
}

// A drawing too tall for its view at the smallest fit is drawn at that fit and shows its top
// edge at the top of its room (between the insets), centred across; the point then in the middle
// of the room stays there as the user zooms. One that fits is centred in its room.
TEST(MapTransformTest, ADrawingLargerThanItsRoomAtTheSmallestFitStartsAtItsTop) {
  const QSizeF view(1000, 800);
  const QMarginsF insets(0, 50, 0, 70);  // a room 680 high, its middle at 390
  const QRectF tall(-1000, -2000, 2000, 4000);
  const MapTransform fitted = MapTransform::make(view, tall, 1, 1, {}, {}, 0.3, insets);
  EXPECT_DOUBLE_EQ(fitted.scale, 0.3) << "0.17 would fit it whole";
  EXPECT_NEAR(fitted.apply(tall.topLeft()).y(), 50, 1e-9);
  EXPECT_NEAR(fitted.apply(tall.center()).x(), 500, 1e-9);
  const MapTransform zoomed = MapTransform::make(view, tall, 2, 1, {}, {}, 0.3, insets);
  EXPECT_NEAR(zoomed.apply(fitted.center).y(), 390, 1e-9);
  EXPECT_NEAR(zoomed.apply(tall.topLeft()).y(), 390 - 340 * 2, 1e-9);

  const QRectF small(-80, -460, 160, 540);
  const MapTransform centred = MapTransform::make(view, small, 1, 1, {10, 0}, {}, 0.3, insets);
  EXPECT_DOUBLE_EQ(centred.scale, 1.2);
  EXPECT_EQ(centred.apply(small.center()), QPointF(510, 390));
}

TEST(MapTransformTest, ZoomButtonsStepBy125WithinTheLimits) {
  std::vector<double> in;
  double zoom = 1;
  for (int i = 0; i < 8; ++i) in.push_back(zoom = MapZoom::zoomedIn(zoom));
  EXPECT_EQ(in, (std::vector<double>{1.25, 1.5625, 1.953125, 2.44140625, 3.0517578125, 3.814697265625, 4, 4}));

  std::vector<double> out;
  zoom = 1;
  for (int i = 0; i < 6; ++i) out.push_back(zoom = MapZoom::zoomedOut(zoom));
  const std::vector<double> expected{0.8, 0.64, 0.512, 0.4096, 0.4, 0.4};
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_DOUBLE_EQ(out[i], expected[i]) << i;

  // The end of a pinch is kept within the same limits.
  EXPECT_DOUBLE_EQ(MapZoom::limited(0.1), 0.4);
  EXPECT_DOUBLE_EQ(MapZoom::limited(0.4), 0.4);
  EXPECT_DOUBLE_EQ(MapZoom::limited(9), 4);
  EXPECT_DOUBLE_EQ(MapZoom::limited(2.5), 2.5);
}

// Group nodes keep their size while a group's drawing (260 view points across) fits between its
// neighbours; on a crowded map they shrink in proportion, and device nodes with them even below
// their floor of 0.65, so nothing covers anything; a lone group is never crowded.
TEST(MapTransformTest, ACrowdedMapDrawsItsGroupsAndTheirDevicesSmaller) {
  struct Case {
    const char* name;
    double scale;
    double spacing;
    double groupScale;
    double nodeScale;
  };
  for (const Case& c : std::vector<Case>{
           {"five groups fitted, with room", 0.6, 447, 1, 0.65},
           {"a lone group zoomed out", 0.2, 0, 1, 0.65},
           {"zoomed in", 2, 440, 1, 1.2},
           {"thirty-two groups fitted", 0.25, 416, 0.25 * 416 / 260, 0.25 * 416 / 260},
           {"crowded, but not below the devices' own size", 0.5, 440, 0.5 * 440 / 260, 0.65},
       }) {
    SCOPED_TRACE(c.name);
    MapTransform transform;
    transform.scale = c.scale;
    EXPECT_NEAR(transform.groupScale(c.spacing), c.groupScale, 1e-9);
    EXPECT_NEAR(transform.nodeScale(c.spacing), c.nodeScale, 1e-9);
  }
}

}  // namespace
}  // namespace hearthwall
