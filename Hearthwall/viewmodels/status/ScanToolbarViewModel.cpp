/*
 * Shows the discovery service's scan state and last result as toolbar text, hands presses on to
 * the service, and emits changed when either value moves.
 */
#include "Hearthwall/viewmodels/status/ScanToolbarViewModel.h"

#include "Hearthwall/viewmodels/kit/ObservedValue.h"

namespace hearthwall {

ScanToolbarViewModel::ScanToolbarViewModel(std::shared_ptr<DiscoveryService> discovery, const Clock& clock,
                                           QObject* parent)
    : QObject(parent), discovery_(std::move(discovery)), clock_(clock) {
  follow(discovery_->isScanning(), this, [this](bool) { emit changed(); });
  follow(discovery_->lastScan(), this, [this](const auto&) { emit changed(); });
}

std::optional<QString> ScanToolbarViewModel::summary() const {
  const auto& last = discovery_->lastScan().get();
  // An older result is hidden while a scan runs.
  if (isScanning() || !last) return std::nullopt;
  // The age is measured at the call, so it advances only when asked again.
  return QStringLiteral("%1 online · %2").arg(last->online).arg(relative_.format(last->finishedAt, clock_.now()));
}

void ScanToolbarViewModel::scan() {
  if (isScanning()) return;
  discovery_->scan();
}

}  // namespace hearthwall
