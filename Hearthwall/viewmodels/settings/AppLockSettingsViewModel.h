#pragma once
// The settings' "App Lock" and "Setup" sections: the switch of the app lock (switching it on
// locks at once and asks nobody; switching it off asks the owner unless the lock is unlocked),
// the lock's last error, and "Run Setup Again", which clears the setup flag so the main window
// presents the first-run setup. Everything shown is read from the lock and followed. Main thread.
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "Hearthwall/services/AppLock.h"
#include "Hearthwall/services/FilterSettings.h"

namespace hearthwall {

class AppLockSettingsViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* lockHeader = "App Lock";
  static constexpr const char* toggleTitle = "Require your password to make changes";
  static constexpr const char* explanation =
      "Blocking, pausing, rules, people and filter settings ask for this computer's password, then stay "
      "unlocked for 5 minutes or until the screen sleeps. Children shouldn't have an administrator account on "
      "this computer: an administrator could remove Hearthwall.";
  static constexpr const char* setupHeader = "Setup";
  static constexpr const char* runSetupTitle = "Run Setup Again";

  AppLockSettingsViewModel(std::shared_ptr<AppLock> lock, FilterSettings& settings, QObject* parent = nullptr);

  bool lockEnabled() const { return lock_->isEnabled().get(); }
  // Starts the change; the toggle goes on showing lockEnabled(), so a refusal snaps it back.
  void setLockEnabled(bool enabled);
  std::optional<QString> lastError() const;
  void runSetupAgain();

 signals:
  void changed();

 private:
  std::shared_ptr<AppLock> lock_;
  FilterSettings& settings_;
};

}  // namespace hearthwall
