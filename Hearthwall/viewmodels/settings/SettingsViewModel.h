#pragma once
// The settings screen's own section, the daemon's: its state in words and the detail under it,
// the version, process and start time while it runs, and the button row (install, reinstall, the
// unmask command for a masked unit, refresh, uninstall behind the app lock), all disabled while
// an install or uninstall is under way so that two never overlap. While the screen is shown it
// asks the daemon for its state every 5 s: the first time 5 s after it appears, each next one 5 s
// after the previous answer, and once more when it goes. Main thread only; the button work
// belongs to the daemon manager and the lock and runs to its end even when the screen goes.
#include <chrono>
#include <optional>

#include <QByteArray>
#include <QLocale>
#include <QObject>
#include <QString>

#include "Hearthwall/services/DebouncedTask.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "platform/MainExecutor.h"

namespace hearthwall {

class SettingsViewModel : public QObject {
  Q_OBJECT

 public:
  enum class Action { install, reinstall, copyUnmaskCommand };
  struct Button {
    Action action;
    QString title;
  };
  struct RunningRows {
    // "<version> (protocol v<n>)".
    QString version;
    QString processID;
    // The start in the locale's abbreviated date and its time with seconds.
    QString started;
  };

  static constexpr const char* title = "Settings";
  static constexpr const char* header = "Privileged helper";
  static constexpr const char* refreshTitle = "Refresh";
  static constexpr const char* uninstallTitle = "Uninstall Helper";
  static constexpr const char* uninstallReason = "uninstall Hearthwall's filter";
  // Asked before the uninstall, Cancel the default: it stops the filter for the whole house.
  static constexpr const char* uninstallConfirmTitle = "Stop filtering for every device in the house?";
  static constexpr const char* uninstallConfirmMessage =
      "Uninstalling the helper stops Hearthwall's DNS filter. Devices that use this computer for DNS can't look "
      "up websites until the helper is installed again.";
  static constexpr const char* uninstallConfirmButton = "Uninstall";
  static constexpr std::chrono::seconds pollInterval{5};

  // `timeZone` is an IANA name for the start time; empty means the system's zone.
  SettingsViewModel(ViewEnvironment environment, MainExecutor& main, QLocale locale, QByteArray timeZone = {},
                    QObject* parent = nullptr);
  ~SettingsViewModel() override;

  QString statusText() const;
  std::optional<QString> detail() const;
  // While the daemon runs.
  std::optional<RunningRows> runningRows() const;
  // The state's own first button, if it has one.
  std::optional<Button> firstButton() const;
  bool showsUninstall() const;
  bool isBusy() const;
  // The whole row, Refresh included, waits while an install or uninstall runs.
  bool buttonsEnabled() const { return !isBusy(); }

  void install();
  // Uninstall, then install.
  void reinstall();
  void refresh();
  // The lock ("uninstall Hearthwall's filter"), then uninstall; declined, nothing happens.
  void uninstall();
  // What the approval button copies for the user: the command that unmasks the daemon's unit.
  static QString unmaskCommand();
  // Runs the state's first button (the unmask command is the view's to copy).
  void perform(Action action);

  // The screen came on screen: the poll starts. It went: the poll stops after one last refresh.
  void appear();
  void disappear();
  bool isPolling() const { return shown_; }

 signals:
  void changed();

 private:
  void schedulePoll();
  void poll();

  ViewEnvironment environment_;
  MainExecutor& main_;
  QLocale locale_;
  QByteArray timeZone_;
  DebouncedTask pollWait_;
  // A weak handle for the wait, which holds its owner weakly.
  std::shared_ptr<SettingsViewModel*> self_ = std::make_shared<SettingsViewModel*>(this);
  bool shown_ = false;
  bool refreshing_ = false;
};

}  // namespace hearthwall
