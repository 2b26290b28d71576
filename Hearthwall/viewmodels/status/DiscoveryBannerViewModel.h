#pragma once
// The banner along the top of the map and the device list, the other view of network
// discovery's state: the service's error, one line per source that had a problem, and the scan's
// notes, which the parent can put away for as long as the banner exists. It only reads the
// discovery service. Main thread only.
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "Hearthwall/services/DiscoveryService.h"

namespace hearthwall {

class DiscoveryBannerViewModel : public QObject {
  Q_OBJECT

 public:
  enum class LineKind { error, issue, note };
  struct Line {
    LineKind kind;
    QString text;
    QString symbol;
    friend bool operator==(const Line&, const Line&) = default;
  };

  explicit DiscoveryBannerViewModel(std::shared_ptr<DiscoveryService> discovery, QObject* parent = nullptr);

  // The error, then the issues in source order, then the notes unless put away.
  std::vector<Line> lines() const;
  // Whether the banner draws anything at all.
  bool isVisible() const { return !lines().empty(); }
  // Any note's close button: every note, also those of later scans, stays hidden from now on.
  void dismissNotes();

 signals:
  void changed();

 private:
  std::shared_ptr<DiscoveryService> discovery_;
  bool dismissedNotes_ = false;
};

}  // namespace hearthwall
