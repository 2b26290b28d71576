#include "Hearthwall/viewmodels/networkmap/MapLayout.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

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

// The groups on the ring: sectors in proportion to their stretches, clockwise from `start`, each
// group in the middle of its own.
void placeRing(Placement& placement, const std::vector<Group>& groups, const std::vector<double>& fanRadii,
               double ringRadius, double start) {
  double circumference = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) circumference += 2 * (fanRadii[i] + footprintMargin) + groupGap;
  double sectorStart = start;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const double sector = 2 * std::numbers::pi * (2 * (fanRadii[i] + footprintMargin) + groupGap) / circumference;
    place(placement, groups[i], fanRadii[i], ringRadius, sectorStart + sector / 2);
    sectorStart += sector;
  }
}

}  // namespace

namespace {

double fanRadius(const Group& group) {
  return std::max(static_cast<double>(group.deviceIDs.size()) * deviceSpacing / fanArc, minimumFanRadius);
}

// The shortest distance between two group centres; few enough to compare every pair (sixty
// groups are 1770 pairs).
double shortestSpacing(const Placement& placement) {
  std::vector<QPointF> centres;
  centres.reserve(placement.groupCenters.size());
  for (const auto& [key, centre] : placement.groupCenters) centres.push_back(centre);
  double shortest = 0;
  for (std::size_t a = 0; a < centres.size(); ++a) {
    for (std::size_t b = a + 1; b < centres.size(); ++b) {
      const double distance = std::hypot(centres[a].x() - centres[b].x(), centres[a].y() - centres[b].y());
      if (shortest == 0 || distance < shortest) shortest = distance;
    }
  }
  return shortest;
}

// The ring: sectors in proportion to each group's stretch, clockwise from the top, on a circle
// at least clear of the largest fan; a lone group straight above the router.
Placement ring(const std::vector<Group>& groups) {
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
    const double radius = fanRadius(group);
    fanRadii.push_back(radius);
    circumference += 2 * (radius + footprintMargin) + groupGap;
    largestFootprint = std::max(largestFootprint, radius + footprintMargin);
  }
  const double ringRadius = std::max(largestFootprint + ringClearance, circumference / (2 * std::numbers::pi));
  if (groups.size() == 1) {
    // A lone group stands above the router rather than below it.
    place(placement, groups.front(), fanRadii.front(), ringRadius, startAngle);
  } else {
    placeRing(placement, groups, fanRadii, ringRadius, startAngle);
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

// The scale at which a drawing of `size` fits `view`.
double fitOf(QSizeF view, QSizeF size) {
  return std::min(view.width() / std::max(size.width(), 1.0), view.height() / std::max(size.height(), 1.0));
}

// Whether the ring, fitted into `view` as the map fits it, draws its groups at `smallest` or more
// of their size (a crowded ring draws them smaller, so that they keep their room between them).
bool ringReads(const Placement& placement, QSizeF view, double smallest) {
  if (placement.groupSpacing <= 0) return true;
  const double fit = std::min(fitOf(view, placement.bounds.size()), 1.2);
  return std::min(1.0, fit * placement.groupSpacing / ringGroupRoom) >= smallest;
}

// The grid's measures, in layout points, for the nodes of `room` drawn at scale 1.
struct GridMeasures {
  explicit GridMeasures(const Room& room)
      : group(room.groupNode),
        router(room.routerNode),
        disc(44 * gridDeviceShare),
        badge(14 * gridDeviceShare),
        caption(room.deviceCaption * gridDeviceShare),
        device(disc + badge + deviceGap),
        column(std::max(group.width(), devicesPerColumn * device - deviceGap) + cellGap),
        routerSpan(static_cast<int>(std::ceil((router.width() + cellGap) / column))) {}

  static constexpr double deviceGap = 6;   // between two devices' discs with their badges
  static constexpr double cellGap = 12;    // between two groups side by side
  static constexpr double rowGap = 10;     // between two rows
  static constexpr double devicesTop = 2;  // between a group's count and its first devices
  static constexpr double margin = 12;
  // A column's width holds this many devices side by side; a group with more than three lines
  // of them spans more columns.
  static constexpr int devicesPerColumn = 3;

  QSizeF group;
  QSizeF router;
  double disc;
  double badge;  // a restricted device's badge stands out this far above and after its disc
  double caption;
  double device;  // a device's pitch along its line and from line to line
  double column;  // a column's pitch
  int routerSpan;

  // How many columns a group of `count` devices spans, out of `columns`.
  int span(std::size_t count, int columns) const {
    const auto perColumn = static_cast<std::size_t>(3 * devicesPerColumn);
    return std::clamp(static_cast<int>((count + perColumn - 1) / perColumn), 1, columns);
  }
  // How many devices stand on a line under a group spanning `span` columns.
  std::size_t perLine(int span) const {
    return static_cast<std::size_t>(std::max(1.0, std::floor((span * column - cellGap + deviceGap) / device)));
  }
  // The height of a group with `count` devices spanning `span` columns.
  double height(std::size_t count, int span) const {
    if (count == 0) return group.height();
    const std::size_t lines = (count + perLine(span) - 1) / perLine(span);
    return group.height() + devicesTop + static_cast<double>(lines) * device - deviceGap;
  }
};

// The groups in rows of `columns` slots in their order, each row centred; the router takes the
// middle slots of the first row (a row of its own when it is wider than the rows).
Placement grid(const std::vector<Group>& groups, const Room& room, int columns) {
  const GridMeasures measures(room);
  Placement placement;
  placement.arrangement = Arrangement::grid;
  // Laid out from the top-left, then moved so that the router stands at the origin.
  QPointF router;
  QRectF drawn;
  const bool routerInRow = measures.routerSpan < columns;
  double top = 0;
  std::size_t first = 0;
  bool firstRow = true;
  while (first < groups.size() || firstRow) {
    const int routerSlots = firstRow ? measures.routerSpan : 0;
    const int capacity = firstRow && !routerInRow ? 0 : columns - (routerInRow ? routerSlots : 0);
    // As many groups as the row's slots hold (a group with many devices spans several).
    std::size_t last = first;
    int used = 0;
    double height = firstRow ? measures.router.height() : 0;
    while (last < groups.size() && capacity > 0) {
      const int span = measures.span(groups[last].deviceIDs.size(), columns);
      if (last > first && used + span > capacity) break;
      used += span;
      height = std::max(height, measures.height(groups[last].deviceIDs.size(), span));
      ++last;
    }
    // The router's place in the first row: after the first half of its groups.
    const std::size_t before = firstRow ? first + (last - first) / 2 : last;
    const int taken = used + routerSlots;
    double left = -(taken * measures.column - measures.cellGap) / 2;
    for (std::size_t index = first; index <= last; ++index) {
      if (firstRow && index == before) {
        const double width = routerSlots * measures.column - measures.cellGap;
        router = QPointF(left + width / 2, top + measures.router.height() / 2);
        drawn |= QRectF(router - QPointF(measures.router.width() / 2, measures.router.height() / 2), measures.router);
        left += width + measures.cellGap;
      }
      if (index == last) break;
      const Group& group = groups[index];
      const int span = measures.span(group.deviceIDs.size(), columns);
      const double width = span * measures.column - measures.cellGap;
      const QPointF centre(left + width / 2, top + measures.group.height() / 2);
      placement.groupCenters.insert_or_assign(group.key, centre);
      drawn |= QRectF(centre - QPointF(measures.group.width() / 2, measures.group.height() / 2), measures.group);
      // The devices in lines under the group, each line centred under it. A device node stands
      // where its disc and its caption are centred: the disc sits above that by half the caption.
      const std::size_t perLine = measures.perLine(span);
      const std::size_t count = group.deviceIDs.size();
      for (std::size_t j = 0; j < count; ++j) {
        const std::size_t line = j / perLine;
        const std::size_t onLine = std::min(perLine, count - line * perLine);
        const double lineLeft = centre.x() - (static_cast<double>(onLine) * measures.device - measures.deviceGap) / 2;
        const QPointF box(
            lineLeft + static_cast<double>(j % perLine) * measures.device,
            top + measures.group.height() + measures.devicesTop + static_cast<double>(line) * measures.device);
        const QPointF disc = box + QPointF(measures.disc / 2, measures.badge + measures.disc / 2);
        placement.devicePositions.insert_or_assign(group.deviceIDs[j], disc + QPointF(0, measures.caption / 2));
        drawn |= QRectF(box, QSizeF(measures.disc + measures.badge, measures.disc + measures.badge));
      }
      left += width + measures.cellGap;
    }
    top += height + measures.rowGap;
    first = last;
    firstRow = false;
  }
  for (auto& [key, centre] : placement.groupCenters) centre -= router;
  for (auto& [id, position] : placement.devicePositions) position -= router;
  // Room at the foot for the names of the last row's devices.
  placement.bounds = drawn.translated(-router).adjusted(-measures.margin, -measures.margin, measures.margin,
                                                        measures.margin + measures.caption);
  placement.smallestFit = room.smallestScale;
  return placement;
}

// The grid whose fit in the view is largest; when none reaches the smallest scale, the one that
// reaches it across and is the shortest (the map then pans down rather than sideways).
Placement bestGrid(const std::vector<Group>& groups, const Room& room) {
  // Before the view is known: one of the usual shape.
  const QSizeF view = room.view.isEmpty() ? QSizeF(1000, 750)
                                          : room.view.shrunkBy(room.overlays).expandedTo(QSizeF(1, 1));
  std::optional<Placement> best;
  double bestFit = 0;
  bool bestAcross = false;
  const int most = static_cast<int>(std::max<std::size_t>(groups.size(), 1));
  for (int columns = 1; columns <= most; ++columns) {
    Placement candidate = grid(groups, room, columns);
    const double fit = fitOf(view, candidate.bounds.size());
    const bool across = view.width() / std::max(candidate.bounds.width(), 1.0) >= room.smallestScale;
    const bool reaches = fit >= room.smallestScale;
    const bool bestReaches = bestFit >= room.smallestScale;
    bool better = true;
    if (best && reaches != bestReaches) {
      better = reaches;
    } else if (best && !reaches && across != bestAcross) {
      better = across;
    } else if (best) {
      // Both fit: the larger scale. Both fit across only: the larger scale, the shorter drawing.
      better = fit > bestFit;
    }
    if (better) {
      best = std::move(candidate);
      bestFit = fit;
      bestAcross = across;
    }
    // More columns than fit across at the smallest scale only make the drawing wider.
    if (!across && bestAcross) break;
  }
  return *best;
}

}  // namespace

Placement layout(const std::vector<Group>& groups, const Room& room) {
  Placement placement;
  if (groups.size() <= largestRing) {
    placement = ring(groups);
    placement.groupSpacing = shortestSpacing(placement);
    if (room.view.isEmpty() || ringReads(placement, room.view, room.smallestScale)) {
      if (placement.groupSpacing > 0)
        placement.smallestFit = room.smallestScale * ringGroupRoom / placement.groupSpacing;
      return placement;
    }
  }
  placement = bestGrid(groups, room);
  placement.groupSpacing = shortestSpacing(placement);
  return placement;
}

}  // namespace hearthwall::MapLayout
