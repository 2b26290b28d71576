#pragma once
// The tray icon's logic: whether the icon and its window are present (the notification service's
// NotificationService::showInTrayKey choice, and never when the store could not be opened) and which symbol the
// icon shows ("shield.lefthalf.filled" while the daemon runs, "exclamationmark.shield" in every
// other state), both followed as they change; and whether the user has been told that this
// desktop has no tray, remembered in the settings so it is said once, not at every start. Main
// thread only; one for the life of the app.
#include <string_view>

#include <QObject>
#include <QString>

#include "Hearthwall/services/AppServices.h"

namespace hearthwall {

class TrayIconViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* runningSymbol = "shield.lefthalf.filled";
  static constexpr const char* troubleSymbol = "exclamationmark.shield";
  // Set once the no-tray notice has been shown.
  static constexpr std::string_view noTrayNoticeShownKey = "app.noTrayNoticeShown";

  // `app` must outlive the view model. With services, the daemon manager is asked for here (and
  // so made, when no window has asked before).
  explicit TrayIconViewModel(HearthwallApp& app, QObject* parent = nullptr);

  bool isPresent() const { return app_.showsTray(); }
  // Ignored without services.
  void setPresent(bool present) { app_.setShowsTray(present); }
  QString symbolName() const;

  // Whether the no-tray notice is still to be shown (never without services: nothing is saved).
  bool noTrayNoticeDue() const;
  void noTrayNoticeShown();

 signals:
  void presenceChanged();
  void symbolChanged();

 private:
  HearthwallApp& app_;
  std::shared_ptr<HelperManager> helperManager_;
};

}  // namespace hearthwall
