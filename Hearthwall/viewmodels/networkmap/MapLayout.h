#pragma once
// The geometry of the network map: the router at the origin of a layout plane, one group per
// person (and one for the devices of nobody) on a ring around it, and each group's devices fanned
// out around the group with the fan's gap facing the router. From an ordered list of groups,
// layout() computes where every group and device goes and the rectangle that encloses the whole
// drawing; fitting that rectangle into a view, zooming and panning are the map screen's business.
// A household the ring cannot show with names that read (more than twelve groups, or a view too
// small for the ring) stands in a grid instead: the router above, the groups in rows in their
// order, each group's devices in short lines under it, the columns chosen so the grid fills the
// view at the largest scale, and the nodes drawn in proportion to it (Room, Arrangement).
//
// A pure function of numbers and ids (y grows downward, angles turn clockwise from +x), so the
// same input always gives the same picture. Any thread; the map calls it on the main thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QMarginsF>
#include <QPointF>
#include <QRectF>

#include "base/UUID.h"

namespace hearthwall {

namespace MapLayout {

// The identity of a group: one person's (by the id of their Profile), or the unassigned group.
class GroupKey {
 public:
  static GroupKey person(const UUID& profileID) { return GroupKey(profileID); }
  static GroupKey unassigned() { return GroupKey(std::nullopt); }

  bool isUnassigned() const { return !profileID_; }
  // The person's id; nothing for the unassigned group.
  const std::optional<UUID>& profileID() const { return profileID_; }

  friend bool operator==(const GroupKey&, const GroupKey&) = default;

 private:
  explicit GroupKey(std::optional<UUID> profileID) : profileID_(profileID) {}
  std::optional<UUID> profileID_;
};

struct Group {
  GroupKey key;
  // The group's devices in the order they take their places along the fan.
  std::vector<UUID> deviceIDs;

  friend bool operator==(const Group&, const Group&) = default;
};

struct GroupKeyHash {
  std::size_t operator()(const GroupKey& key) const noexcept;
};

// How the groups stand.
enum class Arrangement {
  // Around the router, each group's devices fanned around it; the nodes keep their own size
  // while the ring follows the scale.
  ring,
  // In rows under the router, each group's devices in lines under it; the nodes are drawn at the
  // map's scale (the devices at gridDeviceShare of it), so what is apart at one scale is apart at
  // every larger one.
  grid,
};

// The view a household is laid out for, and its nodes as drawn at scale 1 (in layout points).
// The defaults are the nodes' sizes at the usual text size; the map screen gives the real ones.
struct Room {
  // The map's view; empty while unknown (the ring then serves up to twelve groups).
  QSizeF view;
  // The view's edges that controls stand over (the zoom buttons, the switches): a grid, which
  // fills the view to its corners, is fitted between them.
  QMarginsF overlays;
  // A group node's disc, title and count.
  QSizeF groupNode{120, 92};
  // The router node with its shadow.
  QSizeF routerNode{184, 128};
  // What a device node has under its disc: the gap and its name's line.
  double deviceCaption = 16;
  // The map is never fitted smaller than this (the scale at which a group's title still reads).
  double smallestScale = 0.815;

  friend bool operator==(const Room&, const Room&) = default;
};

struct Placement {
  std::unordered_map<GroupKey, QPointF, GroupKeyHash> groupCenters;
  std::unordered_map<UUID, QPointF> devicePositions;
  // Encloses the router, every group centre and every device, with a margin of 80 all round;
  // on a grid, everything the nodes draw (names aside) with a margin of its own.
  QRectF bounds;
  // The shortest distance between two group centres (0 with fewer than two groups): how much
  // room each group's drawing has once the map is fitted into a view.
  double groupSpacing = 0;
  Arrangement arrangement = Arrangement::ring;
  // The map is fitted no smaller than this: the scale at which the group titles still read (0:
  // a lone group, which has all the room there is). A drawing larger than its view at that scale
  // is panned rather than shrunk.
  double smallestFit = 0;

  friend bool operator==(const Placement&, const Placement&) = default;
};

// The constants of the picture, in layout points and radians.
inline constexpr double deviceSpacing = 92;          // arc length per device along a fan
inline constexpr double fanArc = 5.235987755982989;  // 5π/3: a fan of two or more devices
inline constexpr double minimumFanRadius = 110;
inline constexpr double footprintMargin = 80;  // fan radius + this = a group's room
inline constexpr double groupGap = 60;         // between neighbours along the ring
inline constexpr double ringClearance = 190;   // ring beyond the largest footprint
inline constexpr double boundsMargin = 80;
// Up to this many groups may stand on the ring; more stand in a grid.
inline constexpr std::size_t largestRing = 12;
// A group's drawing on the ring, its node with its fan, takes this much across at natural size
// (the map draws a crowded ring's groups smaller, so that they keep this room between them).
inline constexpr double ringGroupRoom = 260;
// On a grid the device nodes are drawn at this share of the map's scale: smaller than the groups.
inline constexpr double gridDeviceShare = 0.8;

// Where everything goes in `room`. Later repeats of a key or a device id overwrite earlier ones.
Placement layout(const std::vector<Group>& groups, const Room& room = {});

}  // namespace MapLayout

}  // namespace hearthwall

template <>
struct std::hash<hearthwall::MapLayout::GroupKey> : hearthwall::MapLayout::GroupKeyHash {};
