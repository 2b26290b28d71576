#pragma once
// The geometry of the network map: the router at the origin of a layout plane, one group per
// person (and one for the devices of nobody) on a ring around it, and each group's devices fanned
// out around the group with the fan's gap facing the router. From an ordered list of groups,
// layout() computes where every group and device goes and the rectangle that encloses the whole
// drawing; fitting that rectangle into a view, zooming and panning are the map screen's business.
// A household of more than twelve groups gets several rings, the inner one full first, so the
// drawing grows with the square root of the count rather than with the count.
//
// A pure function of numbers and ids (y grows downward, angles turn clockwise from +x), so the
// same input always gives the same picture. Any thread; the map calls it on the main thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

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

struct Placement {
  std::unordered_map<GroupKey, QPointF, GroupKeyHash> groupCenters;
  std::unordered_map<UUID, QPointF> devicePositions;
  // Encloses the router, every group centre and every device, with a margin of 80 all round
  // (140 on rings).
  QRectF bounds;
  // The shortest distance between two group centres (0 with fewer than two groups): how much
  // room each group's drawing has once the map is fitted into a view.
  double groupSpacing = 0;
};

// The constants of the picture, in layout points and radians.
inline constexpr double deviceSpacing = 92;          // arc length per device along a fan
inline constexpr double fanArc = 5.235987755982989;  // 5π/3: a fan of two or more devices
inline constexpr double minimumFanRadius = 110;
inline constexpr double footprintMargin = 80;  // fan radius + this = a group's room
inline constexpr double groupGap = 60;         // between neighbours along the ring
inline constexpr double ringClearance = 190;   // ring beyond the largest footprint
inline constexpr double boundsMargin = 80;
// Up to this many groups stand on one ring; more go on rings inside one another.
inline constexpr std::size_t largestSingleRing = 12;
// The bounds' margin on rings: a map that crowded draws its nodes smaller, in proportion to the
// fit, and its devices further out from their groups than laid out, by about this much more.
inline constexpr double ringsBoundsMargin = 140;

// Where everything goes. Later repeats of a key or a device id overwrite earlier ones.
Placement layout(const std::vector<Group>& groups);

}  // namespace MapLayout

}  // namespace hearthwall

template <>
struct std::hash<hearthwall::MapLayout::GroupKey> : hearthwall::MapLayout::GroupKeyHash {};
