// The map's geometry against worked figures: the ring's radius and sectors, the fans, the bounds,
// and what the order of the input decides; when the ring gives way to a grid, and the grid's rows
// in the view they are fitted to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "Hearthwall/viewmodels/networkmap/MapLayout.h"

namespace hearthwall {
namespace {

using MapLayout::Group;
using MapLayout::GroupKey;

// Figures are given to two decimals.
constexpr double tolerance = 0.01;

UUID id(int n) {
  UUID value;
  value.bytes[15] = static_cast<std::uint8_t>(n);
  value.bytes[14] = static_cast<std::uint8_t>(n >> 8);
  return value;
}

std::vector<UUID> ids(int first, int count) {
  std::vector<UUID> list;
  for (int i = 0; i < count; ++i) list.push_back(id(first + i));
  return list;
}

GroupKey person(int n) { return GroupKey::person(id(1000 + n)); }

void expectNear(QPointF actual, QPointF expected, const std::string& what) {
  EXPECT_NEAR(actual.x(), expected.x(), tolerance) << what;
  EXPECT_NEAR(actual.y(), expected.y(), tolerance) << what;
}

void expectBounds(const QRectF& actual, const QRectF& expected) {
  EXPECT_NEAR(actual.x(), expected.x(), tolerance);
  EXPECT_NEAR(actual.y(), expected.y(), tolerance);
  EXPECT_NEAR(actual.width(), expected.width(), tolerance);
  EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

struct LayoutCase {
  std::string name;
  std::vector<Group> groups;
  std::vector<QPointF> centres;  // in input order
  // Device positions by device id number.
  std::vector<std::pair<int, QPointF>> devices;
  std::optional<QRectF> bounds;
};

TEST(MapLayoutTest, PlacesGroupsAndFansAsWorkedOut) {
  const std::vector<LayoutCase> cases = {
      {"one group without devices", {{person(1), {}}}, {{0, -380}}, {}, QRectF(-80, -460, 160, 540)},
      {"one group with one device: the device on the outward ray",
       {{person(1), ids(1, 1)}},
       {{0, -380}},
       {{1, {0, -490}}},
       QRectF(-80, -570, 160, 650)},
      {"one group with three devices: the first 30° clockwise past the router's direction",
       {{person(1), ids(1, 3)}},
       {{0, -380}},
       {{1, {-55, -284.74}}, {2, {0, -490}}, {3, {55, -284.74}}},
       QRectF(-135, -570, 270, 650)},
      {"two groups: the first sector starts at the top",
       {{person(1), {}}, {person(2), {}}},
       {{380, 0}, {-380, 0}},
       {},
       {}},
      {"three groups of 2, 5 and 1 devices",
       {{person(1), ids(1, 2)}, {person(2), ids(10, 5)}, {GroupKey::unassigned(), ids(20, 1)}},
       {{329.09, -190}, {0, 380}, {-329.09, -190}},
       {{20, {-424.35, -245}}},
       {}},
      {"twelve devices widen the fan and push the ring out",
       {{person(1), ids(1, 12)}},
       {{0, -480.85}},
       {{1, {-105.42, -298.25}}, {12, {105.42, -298.25}}},
       {}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MapLayout::Placement placement = MapLayout::layout(c.groups);
    ASSERT_EQ(placement.groupCenters.size(), c.centres.size());
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      expectNear(placement.groupCenters.at(c.groups[i].key), c.centres[i], "group " + std::to_string(i));
    }
    for (const auto& [n, position] : c.devices)
      expectNear(placement.devicePositions.at(id(n)), position, "device " + std::to_string(n));
    if (c.bounds) expectBounds(placement.bounds, *c.bounds);
  }
}

TEST(MapLayoutTest, NoGroupsGiveTheRouterAloneWithItsMargin) {
  const MapLayout::Placement placement = MapLayout::layout({});
  EXPECT_TRUE(placement.groupCenters.empty());
  EXPECT_TRUE(placement.devicePositions.empty());
  expectBounds(placement.bounds, QRectF(-80, -80, 160, 160));
}

TEST(MapLayoutTest, ATwelveDeviceFanRunsClockwiseAtItsOwnRadius) {
  const UUID first = id(1);
  const MapLayout::Placement placement = MapLayout::layout({{person(1), ids(1, 12)}});
  const QPointF centre = placement.groupCenters.at(person(1));
  const double radius = 12 * 92 / MapLayout::fanArc;
  EXPECT_NEAR(radius, 210.85, tolerance);
  double previous = -1;
  for (int n = 1; n <= 12; ++n) {
    const QPointF offset = placement.devicePositions.at(id(n)) - centre;
    EXPECT_NEAR(std::hypot(offset.x(), offset.y()), radius, 1e-9) << n;
    // Angle measured clockwise from the direction back to the router (straight down here).
    double turned = std::atan2(offset.y(), offset.x()) - std::numbers::pi / 2;
    while (turned < 0) turned += 2 * std::numbers::pi;
    EXPECT_GT(turned, previous) << "device " << n << " follows the one before it clockwise";
    previous = turned;
  }
  EXPECT_NE(placement.devicePositions.at(first), placement.devicePositions.at(id(12)));
}

TEST(MapLayoutTest, ManyGroupsSetTheRingByTheirCircumference) {
  std::vector<Group> ten;
  for (int n = 0; n < 10; ++n) ten.push_back({person(n), {}});
  const MapLayout::Placement placement = MapLayout::layout(ten);
  for (const auto& [key, centre] : placement.groupCenters) {
    EXPECT_NEAR(std::hypot(centre.x(), centre.y()), 4400 / (2 * std::numbers::pi), 1e-9);
  }
  // Six empty groups: 2640 / 2π ≈ 420.17 already beats 380.
  std::vector<Group> six(ten.begin(), ten.begin() + 6);
  const QPointF top = MapLayout::layout(six).groupCenters.at(person(0));
  EXPECT_NEAR(std::hypot(top.x(), top.y()), 420.17, tolerance);
}

TEST(MapLayoutTest, TheInputOrderDecidesPlacesAndRepeatsKeepTheLaterValue) {
  const Group a{person(1), ids(1, 2)};
  const Group b{person(2), ids(10, 2)};
  const Group c{person(3), {}};
  const auto forward = MapLayout::layout({a, b, c});
  const auto swapped = MapLayout::layout({b, a, c});
  expectNear(swapped.groupCenters.at(a.key), forward.groupCenters.at(b.key), "a takes b's place");
  expectNear(swapped.groupCenters.at(b.key), forward.groupCenters.at(a.key), "b takes a's place");

  Group reversed = a;
  std::reverse(reversed.deviceIDs.begin(), reversed.deviceIDs.end());
  const auto flipped = MapLayout::layout({reversed, b, c});
  expectNear(flipped.devicePositions.at(id(1)), forward.devicePositions.at(id(2)), "first id gets the last place");
  expectNear(flipped.devicePositions.at(id(2)), forward.devicePositions.at(id(1)), "last id gets the first place");

  // A device listed in two groups ends up in the later one's fan; a repeated key, at the later centre.
  const auto repeated = MapLayout::layout({{person(1), ids(1, 1)}, {person(2), ids(1, 1)}});
  const QPointF second = repeated.groupCenters.at(person(2));
  EXPECT_NEAR(std::hypot(repeated.devicePositions.at(id(1)).x() - second.x(),
                         repeated.devicePositions.at(id(1)).y() - second.y()),
              110, 1e-9);
  const auto twice = MapLayout::layout({{person(1), {}}, {person(2), {}}, {person(1), {}}});
  EXPECT_EQ(twice.groupCenters.size(), 2u);
  EXPECT_LT(twice.groupCenters.at(person(1)).x(), 0) << "the third sector, left of the router";
}

TEST(MapLayoutTest, KeysAndGroupsCompareByIdentityAndOrder) {
  EXPECT_EQ(person(1), person(1));
  EXPECT_NE(person(1), person(2));
  EXPECT_NE(person(1), GroupKey::unassigned());
  EXPECT_EQ(GroupKey::unassigned(), GroupKey::unassigned());
  EXPECT_EQ(std::hash<GroupKey>{}(person(1)), std::hash<GroupKey>{}(person(1)));
  EXPECT_NE(std::hash<GroupKey>{}(GroupKey::unassigned()), std::hash<GroupKey>{}(person(1)));

  EXPECT_EQ((Group{person(1), ids(1, 2)}), (Group{person(1), ids(1, 2)}));
  EXPECT_NE((Group{person(1), {id(1), id(2)}}), (Group{person(1), {id(2), id(1)}})) << "order counts";
  EXPECT_NE((Group{person(1), ids(1, 2)}), (Group{person(1), ids(1, 3)}));
}

// What the map draws at its natural size, in layout points (the nodes are centred on their
// places): the router's tile and its two lines; a group's disc, title and count; a device's disc
// and its name. Lines take their widest (a long name, a long title).
struct Shape {
  std::string owner;
  std::optional<QPointF> circleCentre;
  double radius = 0;
  QRectF rect;

  QRectF box() const {
    return circleCentre ? QRectF(*circleCentre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius)) : rect;
  }
  bool overlaps(const Shape& other) const {
    if (circleCentre && other.circleCentre) {
      return std::hypot(circleCentre->x() - other.circleCentre->x(), circleCentre->y() - other.circleCentre->y()) <
             radius + other.radius;
    }
    if (!circleCentre && !other.circleCentre) return rect.intersected(other.rect).isValid();
    const Shape& circle = circleCentre ? *this : other;
    const QRectF& box = circleCentre ? other.rect : rect;
    const double x = std::clamp(circle.circleCentre->x(), box.left(), box.right());
    const double y = std::clamp(circle.circleCentre->y(), box.top(), box.bottom());
    return std::hypot(circle.circleCentre->x() - x, circle.circleCentre->y() - y) < circle.radius;
  }
};

std::vector<Shape> drawn(const std::vector<Group>& groups, const MapLayout::Placement& placement) {
  const bool grid = placement.arrangement == MapLayout::Arrangement::grid;
  std::vector<Shape> shapes;
  // Router: a 72-point tile, its name and its address under it, 160 wide, 110 high in all.
  shapes.push_back({"router", std::nullopt, 0, QRectF(-36, -55, 72, 72)});
  shapes.push_back({"router", std::nullopt, 0, QRectF(-80, 21, 160, 34)});
  // 60 disc, 4, the title, 4, the count: 120 wide, as high as the layout takes a group node to be.
  const double high = MapLayout::Room{}.groupNode.height();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::string owner = "group " + std::to_string(g);
    const QPointF c = placement.groupCenters.at(groups[g].key);
    shapes.push_back({owner, c + QPointF(0, -high / 2 + 30), 30, {}});
    shapes.push_back({owner, std::nullopt, 0, QRectF(c.x() - 60, c.y() - high / 2 + 64, 120, high - 64)});
    for (const UUID& device : groups[g].deviceIDs) {
      const std::string name = owner + " device " + device.description();
      const QPointF p = placement.devicePositions.at(device);
      if (grid) {
        // Drawn at the grid's share: the disc above its 16-point caption, the badge on its
        // top-trailing corner. Names show only where they find room (the map screen's test).
        const double share = MapLayout::gridDeviceShare;
        const QPointF disc = p - QPointF(0, 16 * share / 2);
        shapes.push_back({name, disc, 22 * share, {}});
        shapes.push_back({name, disc + QPointF(22, -22) * share + QPointF(5, -5) * share, 9 * share, {}});
        continue;
      }
      // 44 disc, 4, a 14-point name at most 90 wide: 62 high.
      shapes.push_back({name, p + QPointF(0, -31 + 22), 22, {}});
      shapes.push_back({name, std::nullopt, 0, QRectF(p.x() - 45, p.y() - 31 + 48, 90, 14)});
    }
  }
  return shapes;
}

// A household of `count` groups: the last the unassigned one with `unassigned` devices, the others
// with 0 to 3.
std::vector<Group> household(int count, int unassigned) {
  std::vector<Group> groups;
  int next = 0;
  for (int n = 0; n < count; ++n) {
    const bool last = n == count - 1 && count > 1;
    const int devices = last ? unassigned : n % 4;
    groups.push_back({last ? GroupKey::unassigned() : person(n), ids(next, devices)});
    next += devices;
  }
  return groups;
}

// Households from one person to sixty, each with a few devices and an unassigned fan of twelve:
// no disc, title or name covers another, and everything drawn lies inside the bounds the screen
// fits. Up to twelve groups stand on the ring as worked out above; more stand in a grid, whose
// nodes are drawn at its own scale.
TEST(MapLayoutTest, AnyHouseholdIsLaidOutWithoutOverlapsAndInsideItsBounds) {
  for (const int count : {1, 5, 12, 13, 32, 60}) {
    SCOPED_TRACE(testing::Message() << count << " groups");
    const std::vector<Group> groups = household(count, 12);
    const MapLayout::Placement placement = MapLayout::layout(groups);
    EXPECT_EQ(placement.arrangement, count <= 12 ? MapLayout::Arrangement::ring : MapLayout::Arrangement::grid);
    const std::vector<Shape> shapes = drawn(groups, placement);
    for (std::size_t a = 0; a < shapes.size(); ++a) {
      EXPECT_TRUE(placement.bounds.contains(shapes[a].box())) << shapes[a].owner << " is outside the bounds";
      for (std::size_t b = a + 1; b < shapes.size(); ++b) {
        if (shapes[a].owner == shapes[b].owner) continue;
        EXPECT_FALSE(shapes[a].overlaps(shapes[b])) << shapes[a].owner << " covers " << shapes[b].owner;
      }
    }
  }
}

// The map of the main window at 1200 x 780 (980 x 738 beside the sidebar, its controls at the top
// and the foot), whose group titles read at 0.815 of their size (9 of 11 pixels). At that size thirty-two groups
// fit it whole under the switch at the top (reaching into the zoom buttons' band at the foot,
// beside them); forty-three fit across and go on downwards. People stand in their order, row by
// row, the router in the middle of the first row; a wider view takes more columns.
TEST(MapLayoutTest, ABigHouseholdStandsInRowsThatFillItsView) {
  MapLayout::Room room;
  room.view = QSizeF(980, 738);
  room.overlays = QMarginsF(0, 43, 0, 61);
  const QSizeF area = room.view.shrunkBy(room.overlays);
  for (const int count : {32, 43}) {
    SCOPED_TRACE(testing::Message() << count << " groups");
    const std::vector<Group> groups = household(count, 5);
    const MapLayout::Placement placement = MapLayout::layout(groups, room);
    ASSERT_EQ(placement.arrangement, MapLayout::Arrangement::grid);
    EXPECT_DOUBLE_EQ(placement.smallestFit, room.smallestScale);
    EXPECT_LE(placement.bounds.width() * room.smallestScale, area.width()) << "it pans down, never sideways";
    if (count == 32) {
      EXPECT_LE(placement.bounds.height() * room.smallestScale, room.view.height() - room.overlays.top())
          << "the whole household at a size that reads";
    }
    std::optional<QPointF> previous;
    bool left = false;
    bool right = false;
    for (const Group& group : groups) {
      const QPointF centre = placement.groupCenters.at(group.key);
      if (previous) {
        EXPECT_TRUE((std::abs(centre.y() - previous->y()) < 1e-9 && centre.x() > previous->x()) ||
                    centre.y() > previous->y() + 1)
            << "after the one before it on its row, or on a row below";
      }
      if (std::abs(centre.y() - placement.groupCenters.at(groups.front().key).y()) < 1e-9) {
        left = left || centre.x() < 0;
        right = right || centre.x() > 0;
      }
      previous = centre;
    }
    EXPECT_TRUE(left && right) << "the router in the middle of the first row";
  }

  const auto columns = [](const MapLayout::Placement& placement) {
    std::vector<double> xs;
    for (const auto& [key, centre] : placement.groupCenters) xs.push_back(centre.x());
    std::sort(xs.begin(), xs.end());
    return std::unique(xs.begin(), xs.end(), [](double a, double b) { return std::abs(a - b) < 1e-6; }) - xs.begin();
  };
  MapLayout::Room wide = room;
  wide.view = QSizeF(1600, 700);
  MapLayout::Room tall = room;
  tall.view = QSizeF(700, 1600);
  EXPECT_GT(columns(MapLayout::layout(household(32, 5), wide)), columns(MapLayout::layout(household(32, 5), tall)));
}

// The ring serves while its titles read in the view at the fit: a small household in the window,
// and any household of up to twelve before the view is known. It gives way to the grid in a
// view too small for it, and for more than twelve groups whatever the view.
TEST(MapLayoutTest, TheRingServesWhileItsTitlesRead) {
  MapLayout::Room window;
  window.view = QSizeF(980, 738);
  MapLayout::Room small = window;
  small.view = QSizeF(400, 250);
  using MapLayout::Arrangement;
  EXPECT_EQ(MapLayout::layout(household(6, 5), window).arrangement, Arrangement::ring);
  EXPECT_EQ(MapLayout::layout(household(6, 5), small).arrangement, Arrangement::grid);
  EXPECT_EQ(MapLayout::layout(household(1, 0), small).arrangement, Arrangement::ring) << "a lone group has room";
  EXPECT_EQ(MapLayout::layout(household(12, 5)).arrangement, Arrangement::ring);
  EXPECT_EQ(MapLayout::layout(household(13, 5)).arrangement, Arrangement::grid);
  EXPECT_EQ(MapLayout::layout(household(13, 5), window).arrangement, Arrangement::grid);
  // The ring's own smallest fit keeps its titles at the readable size.
  const MapLayout::Placement ring = MapLayout::layout(household(6, 5), window);
  EXPECT_NEAR(ring.smallestFit * ring.groupSpacing / MapLayout::ringGroupRoom, window.smallestScale, 1e-9);
}

}  // namespace
}  // namespace hearthwall
