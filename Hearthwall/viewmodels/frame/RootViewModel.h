#pragma once
// The main window's logic: which screen the sidebar chose, the device selected on the map or in
// the device list and whether its inspector is open, the first-run setup sheet, the app-lock
// button of the toolbar and the one alert through which every failed household change reaches the
// user. When the window comes on screen it starts the services' long-running work (appear()),
// and for as long as it lives it answers the daemon's state changes: each new state is judged by
// the notification service and its list statuses are written into the store. (What the daemon
// holds is the configuration sync's to judge: it is handed every status.)
//
// One per main window, made and used on the main thread; the window that shows it calls appear()
// once it is on screen. The services ignore a second start, so a window closed and opened again
// (a new view model) starts no second scan loop, sync observer, router observer or monitor.
#include <chrono>
#include <optional>

#include <QObject>
#include <QString>

#include "Hearthwall/services/AppEnumerations.h"
#include "Hearthwall/viewmodels/kit/DeviceSelection.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "base/UUID.h"

namespace hearthwall {

class RootViewModel : public DeviceSelection {
  Q_OBJECT

 public:
  // How the lock button looks and what pressing it does.
  struct LockItem {
    // Pressing it asks the owner to authenticate (the lock is locked); otherwise it locks.
    bool locked = true;
    QString label;   // what pressing does: "Unlock" or "Lock"
    QString symbol;  // the state: "lock.fill" (locked) or "lock.open.fill"
    QString help;    // the tooltip
  };

  // The inspector toggle of the device screens' toolbar.
  static constexpr const char* inspectorToggleLabel = "Device Details";
  static constexpr const char* inspectorToggleSymbol = "sidebar.trailing";
  static constexpr const char* inspectorToggleHelp = "Show or hide device details";
  // The alert of a failed change.
  static constexpr const char* alertTitle = "Couldn't save the change";
  static constexpr const char* alertButton = "OK";
  static constexpr const char* lockNoticeTitle = "Hearthwall can't ask for your password";
  // How often the discovery service scans while the app runs.
  static constexpr std::chrono::seconds autoScanInterval{120};

  explicit RootViewModel(ViewEnvironment environment, QObject* parent = nullptr);

  const ViewEnvironment& environment() const { return environment_; }

  // The seven start tasks, in order: the daemon's status (one refresh), the periodic scan, the
  // configuration sync, the router sync, the store's preparation, the setup check and the
  // notification monitor. Each call runs all seven again.
  void appear();

  // The screen chosen in the sidebar; nothing chooses none (the map is shown then).
  std::optional<SidebarItem> selection() const { return selection_; }
  void setSelection(std::optional<SidebarItem> item);
  // The screen shown: the selection, or the map when there is none.
  SidebarItem detailItem() const { return selection_.value_or(SidebarItem::map); }
  // The map and the device list carry the discovery banner, the scan button, the inspector toggle
  // and the inspector; the other screens none of them.
  bool showsDeviceAdditions() const;
  // The title the root gives the screen: "Network Map" or "Devices"; nothing for the other
  // screens, which title themselves.
  std::optional<QString> navigationTitle() const;

  // The device chosen on the map or in the list (selectedDeviceID(), selectedDeviceChanged()).
  // Choosing a device (a change to a device) opens the inspector; clearing it leaves the
  // inspector as it is.
  void setSelectedDeviceID(std::optional<UUID> id) override;
  bool showInspector() const { return showInspector_; }
  void setShowInspector(bool shown);
  void toggleInspector() { setShowInspector(!showInspector_); }
  // The inspector is on screen: open, and on a device screen.
  bool inspectorVisible() const { return showInspector_ && showsDeviceAdditions(); }

  // The first-run setup is presented and cannot be dismissed by the user.
  bool showOnboarding() const { return showOnboarding_; }
  // The setup's sheet ended (the setup dismissed itself).
  void onboardingDismissed() { setShowOnboarding(false); }

  // The lock button exists only while the app lock is switched on.
  bool lockItemShown() const;
  LockItem lockItem() const;
  // Locked: asks the owner ("make changes to Hearthwall"); the answer is not used here, and the
  // prompt runs to its end even when the window goes. Unlocked: locks at once.
  void pressLock();

  // The alert's message while a failed change's text is held; nothing otherwise, nor for the
  // missing polkit action, which the notice below says.
  std::optional<QString> alertMessage() const;
  // The alert was dismissed, whichever way: the failure is cleared.
  void dismissAlert();

  // A lock that can never say yes (its polkit action is missing) is said where the parent acted,
  // the first time in this run: the notice's message (the lock's own words) until it has been
  // shown; nothing otherwise. A toggle that snaps back or a sheet that does nothing would else
  // be all they saw.
  std::optional<QString> lockNotice() const;
  void lockNoticeShown();

 signals:
  void selectionChanged();
  void inspectorChanged();
  void onboardingChanged();
  void lockChanged();
  void alertChanged();
  void lockNoticeChanged();

 private:
  void setShowOnboarding(bool shown);
  // The daemon's state changed: the health check and the list statuses' write-back.
  void daemonStateChanged(const HelperState& state);

  ViewEnvironment environment_;
  std::optional<SidebarItem> selection_ = SidebarItem::map;
  bool showInspector_ = false;
  bool showOnboarding_ = false;
  bool lockNoticeShown_ = false;
};

}  // namespace hearthwall
