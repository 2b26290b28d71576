#pragma once
// The scan button of the device screens' toolbar, one of the two views of network discovery's
// state: starts a scan by hand; tells how many devices the last saved scan found online and how
// long ago it finished, or that a scan runs. It only reads the discovery service; the scanning
// and its bookkeeping are the service's. Main thread only.
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "Hearthwall/services/DiscoveryService.h"
#include "Hearthwall/viewmodels/kit/Formatters.h"
#include "platform/Clock.h"

namespace hearthwall {

class ScanToolbarViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* buttonTitle = "Scan Now";
  static constexpr const char* buttonSymbol = "arrow.clockwise";
  static constexpr const char* buttonHelp = "Scan the network now (Ctrl+R)";
  static constexpr const char* scanningText = "Scanning…";
  // How often the view redraws the summary so its relative time advances.
  static constexpr int summaryRedrawMilliseconds = 30'000;

  ScanToolbarViewModel(std::shared_ptr<DiscoveryService> discovery, const Clock& clock, QObject* parent = nullptr);

  bool isScanning() const { return discovery_->isScanning().get(); }
  // "12 online · 5 minutes ago" while no scan runs and one was saved; nothing otherwise.
  std::optional<QString> summary() const;
  bool scanEnabled() const { return !isScanning(); }
  // Starts a scan unless one runs (the service ignores a second one).
  void scan();

 signals:
  void changed();

 private:
  std::shared_ptr<DiscoveryService> discovery_;
  const Clock& clock_;
  RelativeDateFormatter relative_;
};

}  // namespace hearthwall
