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
  const double ringRadius = std::max(largestFootprint + ringClearance, circumference / (2 * std::numbers::pi));

  double sectorStart = startAngle;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Group& group = groups[i];
    const double radius = fanRadii[i];
    const double sector = 2 * std::numbers::pi * (2 * (radius + footprintMargin) + groupGap) / circumference;
    // A lone group stands above the router rather than below it.
    const double angle = groups.size() == 1 ? startAngle : sectorStart + sector / 2;
    sectorStart += sector;

    const QPointF centre = polar({0, 0}, ringRadius, angle);
    placement.groupCenters.insert_or_assign(group.key, centre);

    const std::size_t count = group.deviceIDs.size();
    for (std::size_t j = 0; j < count; ++j) {
      // One device sits on the outward ray; a fan leaves its 60° gap facing the router.
      const double deviceAngle =
          count == 1 ? angle
                     : angle + std::numbers::pi + fanOffset + static_cast<double>(j) * fanArc / static_cast<double>(count - 1);
      placement.devicePositions.insert_or_assign(group.deviceIDs[j], polar(centre, radius, deviceAngle));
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
  placement.bounds = QRectF(minX - boundsMargin, minY - boundsMargin, maxX - minX + 2 * boundsMargin,
                            maxY - minY + 2 * boundsMargin);
  return placement;
}

}  // namespace hearthwall::MapLayout
