#pragma once
// The daemon status badge at the foot of the sidebar: a coloured dot, a short title, a chevron
// while something needs the parent's attention, and a tooltip with the whole explanation, all
// derived from the daemon manager's state and its filter problem, and from whether the household's
// rules reached the daemon, followed as they change.
// A press runs the action its creator gives (the frame opens the settings). Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "Hearthwall/services/FilterSyncService.h"
#include "Hearthwall/services/HelperManager.h"
#include "Hearthwall/viewmodels/kit/ViewTint.h"

namespace hearthwall {

class HelperStatusBadgeViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* problemTitle = "DNS filter not running";
  // While the daemon runs and filters but the household's rules did not get in.
  static constexpr const char* rulesTitle = "Rules not applied";
  // While the daemon filters with another account's household, sent after this one's.
  static constexpr const char* otherHouseholdTitle = "Another household in force";

  // Given the configuration sync, a running daemon that does not hold the household's rules is
  // not shown as all well.
  HelperStatusBadgeViewModel(std::shared_ptr<HelperManager> helperManager, std::function<void()> onShowDetails,
                             QObject* parent = nullptr, std::shared_ptr<FilterSyncService> filterSync = nullptr);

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
  // Why the rules are not in force at a running daemon that filters; nothing when they are (or
  // the daemon does not run or filter).
  std::optional<std::string> rulesProblem() const;
  // Whether the rules in force are another account's household (not a fault: said, not alarmed).
  bool otherHousehold() const;

  std::shared_ptr<HelperManager> helperManager_;
  std::function<void()> onShowDetails_;
  std::shared_ptr<FilterSyncService> filterSync_;
};

}  // namespace hearthwall
