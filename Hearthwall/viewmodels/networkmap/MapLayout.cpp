#include "Hearthwall/viewmodels/networkmap/MapLayout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hearthwall::MapLayout {

namespace {

constexpr double startAngle = -std::numbers::pi / 2;  // the ring fills clockwise from straight up
constexpr double fanOffset = std::numbers::pi / 6;    // the fan's first device, past the router's direction

QPointF polar(QPointF centre, double radius, double angle) {
  return {centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle)};
}

}  // namespace

std::size_t GroupKeyHash::operator()(const GroupKey& key) const noexcept {
  // A discriminator first, so no person's id can hash like the unassigned group.
  if (!key.profileID()) return std::hash<int>{}(1);
  const std::size_t seed = std::hash<int>{}(0);
  return seed ^ (std::hash<UUID>{}(*key.profileID()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

namespace {

// Places group `group` with its fan of radius `radius` at `angle` on a ring of `ringRadius`.
void place(Placement& placement, const Group& group, double radius, double ringRadius, double angle) {
  const QPointF centre = polar({0, 0}, ringRadius, angle);
  placement.groupCenters.insert_or_assign(group.key, centre);
  const std::size_t count = group.deviceIDs.size();
  for (std::size_t j = 0; j < count; ++j) {
    // One device sits on the outward ray; a fan leaves its 60° gap facing the router.
    const double deviceAngle = count == 1 ? angle
                                          : angle + std::numbers::pi + fanOffset +
                                                static_cast<double>(j) * fanArc / static_cast<double>(count - 1);
    placement.devicePositions.insert_or_assign(group.deviceIDs[j], polar(centre, radius, deviceAngle));
  }
}

// Groups [first, last) on one ring: sectors in proportion to their stretches, clockwise from
// `start`, each group in the middle of its own.
void placeRing(Placement& placement, const std::vector<Group>& groups, const std::vector<double>& fanRadii,
               std::size_t first, std::size_t last, double ringRadius, double start) {
  double circumference = 0;
  for (std::size_t i = first; i < last; ++i) circumference += 2 * (fanRadii[i] + footprintMargin) + groupGap;
  double sectorStart = start;
  for (std::size_t i = first; i < last; ++i) {
    const double sector = 2 * std::numbers::pi * (2 * (fanRadii[i] + footprintMargin) + groupGap) / circumference;
    place(placement, groups[i], fanRadii[i], ringRadius, sectorStart + sector / 2);
    sectorStart += sector;
  }
}

}  // namespace

Placement layout(const std::vector<Group>& groups) {
  Placement placement;
  if (groups.empty()) {
    placement.bounds = QRectF(-boundsMargin, -boundsMargin, 2 * boundsMargin, 2 * boundsMargin);
    return placement;
  }

  std::vector<double> fanRadii;
  fanRadii.reserve(groups.size());
  double circumference = 0;
  double largestFootprint = 0;
  for (const Group& group : groups) {
    const double radius = std::max(static_cast<double>(group.deviceIDs.size()) * deviceSpacing / fanArc,
                                   minimumFanRadius);
    const double footprint = radius + footprintMargin;
    fanRadii.push_back(radius);
    circumference += 2 * footprint + groupGap;
    largestFootprint = std::max(largestFootprint, footprint);
  }
  const double innerRadius = largestFootprint + ringClearance;

  if (groups.size() <= largestSingleRing) {
    const double ringRadius = std::max(innerRadius, circumference / (2 * std::numbers::pi));
    if (groups.size() == 1) {
      // A lone group stands above the router rather than below it.
      place(placement, groups.front(), fanRadii.front(), ringRadius, startAngle);
    } else {
      placeRing(placement, groups, fanRadii, 0, groups.size(), ringRadius, startAngle);
    }
  } else {
    // A big household: one ring would grow with the count until the fitted map is a thin circle
    // of groups too small to read. Rings inside one another instead, each as full as its
    // circumference allows (its groups' stretches as on the single ring), each next one a whole
    // footprint on either side further out, so the drawing grows with the square root of the count.
    double ringRadius = innerRadius;
    std::size_t first = 0;
    std::size_t ring = 0;
    while (first < groups.size()) {
      const double room = 2 * std::numbers::pi * ringRadius;
      double used = 0;
      std::size_t last = first;
      while (last < groups.size()) {
        const double stretch = 2 * (fanRadii[last] + footprintMargin) + groupGap;
        if (last > first && used + stretch > room) break;
        used += stretch;
        ++last;
      }
      // Every other ring starts half a slot on, so a group's outward device faces a gap, not a group.
      const double offset = ring % 2 == 0 ? 0 : std::numbers::pi * (2 * largestFootprint + groupGap) / room;
      placeRing(placement, groups, fanRadii, first, last, ringRadius, startAngle + offset);
      first = last;
      ++ring;
      ringRadius += 2 * largestFootprint + groupGap;
    }
  }

  // Few enough to compare every pair (sixty groups are 1770 pairs).
  std::vector<QPointF> centres;
  centres.reserve(placement.groupCenters.size());
  for (const auto& [key, centre] : placement.groupCenters) centres.push_back(centre);
  for (std::size_t a = 0; a < centres.size(); ++a) {
    for (std::size_t b = a + 1; b < centres.size(); ++b) {
      const double distance = std::hypot(centres[a].x() - centres[b].x(), centres[a].y() - centres[b].y());
      if (placement.groupSpacing == 0 || distance < placement.groupSpacing) placement.groupSpacing = distance;
    }
  }

  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  const auto include = [&](QPointF point) {
    minX = std::min(minX, point.x());
    minY = std::min(minY, point.y());
    maxX = std::max(maxX, point.x());
    maxY = std::max(maxY, point.y());
  };
  for (const auto& [key, centre] : placement.groupCenters) include(centre);
  for (const auto& [id, position] : placement.devicePositions) include(position);
  const double margin = groups.size() <= largestSingleRing ? boundsMargin : ringsBoundsMargin;
  placement.bounds = QRectF(minX - margin, minY - margin, maxX - minX + 2 * margin, maxY - minY + 2 * margin);
  return placement;
}

}  // namespace hearthwall::MapLayout
