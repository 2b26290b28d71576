/*
 * Joins the discovery service's error, issues and notes into one list of lines, built again from
 * the current values at each call of lines(). A change in any of the three, or putting the notes
 * away, emits changed so that the view reads the list anew.
 */
#include "Hearthwall/viewmodels/status/DiscoveryBannerViewModel.h"

#include "Hearthwall/viewmodels/kit/ObservedValue.h"

namespace hearthwall {

DiscoveryBannerViewModel::DiscoveryBannerViewModel(std::shared_ptr<DiscoveryService> discovery, QObject* parent)
    : QObject(parent), discovery_(std::move(discovery)) {
  follow(discovery_->error(), this, [this](const auto&) { emit changed(); });
  follow(discovery_->issues(), this, [this](const auto&) { emit changed(); });
  follow(discovery_->notes(), this, [this](const auto&) { emit changed(); });
}

std::vector<DiscoveryBannerViewModel::Line> DiscoveryBannerViewModel::lines() const {
  std::vector<Line> lines;
  if (const auto& error = discovery_->error().get()) {
    lines.push_back({LineKind::error, QString::fromStdString(*error), QStringLiteral("exclamationmark.octagon.fill")});
  }
  // The map is ordered by DiscoverySource, which is the order the lines take.
  for (const auto& [source, message] : discovery_->issues().get()) {
    // The source's name comes as data with a length, so both are passed on; the line reads as
    // name, colon, message.
    lines.push_back({LineKind::issue,
                     QString::fromUtf8(displayName(source).data(), qsizetype(displayName(source).size())) +
                         QStringLiteral(": ") + QString::fromStdString(message),
                     QStringLiteral("exclamationmark.triangle.fill")});
  }
  // Only the notes obey the dismissal; an error or issue shows regardless.
  if (!dismissedNotes_) {
    for (const auto& note : discovery_->notes().get()) {
      lines.push_back({LineKind::note, QString::fromStdString(note), QStringLiteral("info.circle.fill")});
    }
  }
  return lines;
}

void DiscoveryBannerViewModel::dismissNotes() {
  // A repeated dismissal changes no line, so it emits nothing.
  if (dismissedNotes_) return;
  dismissedNotes_ = true;
  emit changed();
}

}  // namespace hearthwall
