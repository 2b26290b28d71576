#pragma once
// The settings' "Notifications & Tray" section: the four notification kinds, a warning while
// this desktop shows no notifications, the tray window's switch, and starting the app at login
// (the XDG autostart entry), whose toggle always shows what the entry says after each read. None
// of these asks the app lock. Main thread only; the entry is read and written on a worker.
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "Hearthwall/services/NotificationService.h"

namespace hearthwall {

class NotificationSettingsViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* header = "Notifications & Tray";
  static constexpr const char* footer =
      "Filtering runs in the helper whether or not Hearthwall is open, but notifications need Hearthwall "
      "running, in the tray or as a window.";
  static constexpr const char* deniedText =
      "Notifications can't be shown: no notification service answers in this desktop session.";
  static constexpr const char* trayTitle = "Show Hearthwall in the tray";
  static constexpr const char* loginTitle = "Open Hearthwall at login";
  static constexpr const char* loginErrorPrefix = "Couldn't change login item: ";

  struct KindRow {
    NotificationService::Kind kind;
    QString title;
    bool on;
  };

  explicit NotificationSettingsViewModel(std::shared_ptr<NotificationService> notifications, QObject* parent = nullptr);

  // Reads the login entry and asks the desktop again (each time the section comes on screen).
  void appear();

  std::vector<KindRow> kinds() const;
  void setKindEnabled(NotificationService::Kind kind, bool on);
  bool showsDeniedWarning() const;
  bool showInTray() const { return notifications_->showInTray().get(); }
  void setShowInTray(bool show);
  bool opensAtLogin() const { return opensAtLogin_; }
  void setOpensAtLogin(bool on);
  const std::optional<QString>& loginError() const { return loginError_; }

 signals:
  void changed();

 private:
  void readLogin();

  std::shared_ptr<NotificationService> notifications_;
  bool opensAtLogin_ = false;
  std::optional<QString> loginError_;
};

}  // namespace hearthwall
