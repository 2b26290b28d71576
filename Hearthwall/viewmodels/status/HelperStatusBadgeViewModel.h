#pragma once
// The daemon status badge at the foot of the sidebar: a coloured dot, a short title, a chevron
// while something needs the parent's attention, and a tooltip with the whole explanation, all
// derived from the daemon manager's state and its filter problem and followed as they change.
// A press runs the action its creator gives (the frame opens the settings). Main thread only.
#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "Hearthwall/services/HelperManager.h"
#include "Hearthwall/viewmodels/kit/ViewTint.h"

namespace hearthwall {

class HelperStatusBadgeViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* problemTitle = "DNS filter not running";

  HelperStatusBadgeViewModel(std::shared_ptr<HelperManager> helperManager, std::function<void()> onShowDetails,
                             QObject* parent = nullptr);

  QString title() const;
  StatusTint dot() const;
  // The chevron shows: the daemon is not running, or it runs without filtering.
  bool needsAttention() const;
  // Plain text; the view escapes it for the tooltip.
  QString tooltip() const;
  void press() const;

 signals:
  void changed();

 private:
  std::shared_ptr<HelperManager> helperManager_;
  std::function<void()> onShowDetails_;
};

}  // namespace hearthwall
