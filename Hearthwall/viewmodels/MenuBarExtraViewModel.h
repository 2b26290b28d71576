#pragma once
// The tray icon's logic: whether the icon and its window are present (the notification service's
// "app.showInMenuBar" choice, and never when the store could not be opened) and which symbol the
// icon shows ("shield.lefthalf.filled" while the daemon runs, "exclamationmark.shield" in every
// other state), both followed as they change. Main thread only; one for the life of the app.
#include <QObject>
#include <QString>

#include "Hearthwall/services/AppServices.h"

namespace hearthwall {

class MenuBarExtraViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* runningSymbol = "shield.lefthalf.filled";
  static constexpr const char* troubleSymbol = "exclamationmark.shield";

  // `app` must outlive the view model. With services, the daemon manager is asked for here (and
  // so made, when no window has asked before).
  explicit MenuBarExtraViewModel(HearthwallApp& app, QObject* parent = nullptr);

  bool isPresent() const { return app_.showsMenuBar(); }
  // Ignored without services.
  void setPresent(bool present) { app_.setShowsMenuBar(present); }
  QString symbolName() const;

 signals:
  void presenceChanged();
  void symbolChanged();

 private:
  HearthwallApp& app_;
  std::shared_ptr<HelperManager> helperManager_;
};

}  // namespace hearthwall
