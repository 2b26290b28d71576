#pragma once
// The app's desktop notifications: a new device on the network, a device that tried to get around
// the filter, adult content that was blocked, and a filter that stopped working. It keeps which of
// these four the parent wants and whether the app shows its tray window (both in the user's
// settings suite), whether the desktop can show notifications at all, and the monitor that every
// 60 s reads the daemon's newly blocked lookups and checks the daemon's health; it also switches
// the app's own start at login. Filtering runs in the daemon whether the app is open or not; these
// notifications exist only while the app runs.
//
// Notifications go to the desktop's notification server (freedesktop notifications over the
// session bus). Their texts carry outside text (device names from the network, looked-up
// domains): the server shows them as plain text, never as markup.
//
// One instance for the life of the app, on the main thread; bus calls, the daemon call and the
// start-at-login file run on workers and come back there.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Hearthwall/services/BackgroundWork.h"
#include "Hearthwall/services/HelperClient.h"
#include "Hearthwall/services/HelperManager.h"
#include "Hearthwall/services/Observable.h"
#include "HearthwallData/ModelContext.h"
#include "base/Moment.h"
#include "core/Enumerations.h"
#include "platform/Clock.h"
#include "platform/DesktopNotifications.h"
#include "platform/LaunchAtLogin.h"
#include "platform/Logger.h"
#include "platform/SettingsSuite.h"

namespace hearthwall {

class NotificationService : public std::enable_shared_from_this<NotificationService> {
 public:
  // The four kinds, in the order the settings list them.
  enum class Kind { newDevices, bypassAttempts, adultContent, filterProblems };

  // Whether this desktop shows the app's notifications: not determined until first asked;
  // authorized while a notification server answers on the session bus; denied when none does.
  enum class Authorization { notDetermined, denied, authorized };

  static constexpr std::string_view enabledKey = "notifications.enabled";
  static constexpr std::string_view showInTrayKey = "app.showInMenuBar";
  // The monitor's cycle, on the boot clock.
  static constexpr std::chrono::seconds monitorInterval{60};
  // Seconds before the same device and category may notify again.
  static constexpr double throttleSeconds = 3600;
  // Blocked lookups one log check reads at most.
  static constexpr std::int64_t logCheckLimit = 500;
  // The desktop entry the app is known by (the name the program gives the desktop): its
  // notifications' entry and its start-at-login file.
  static constexpr std::string_view desktopEntry = "hearthwall";

  struct Dependencies {
    // The store's main context: the source of device names.
    ModelContext* context = nullptr;
    // The user's settings suite.
    std::shared_ptr<SettingsSuite> defaults;
    std::shared_ptr<HelperClient> client;
    // The session bus's notification server, as "Hearthwall", when none is given.
    std::shared_ptr<DesktopNotifications> notifications;
    // The XDG autostart entry for this program when none is given.
    std::shared_ptr<LaunchAtLogin> launchAtLogin;
    // The throttle's and the log window's time.
    const Clock* clock = &systemClock();
    // Category "notifications" of the app's log when none is given.
    std::shared_ptr<Logger> logger;
  };

  using Done = std::function<void()>;

  // Reads both settings; starts nothing. `work` must outlive the service.
  static std::shared_ptr<NotificationService> make(BackgroundWork& work, Dependencies dependencies);

  const Observable<Authorization>& authorization() const { return authorization_; }
  // The kinds the parent wants.
  const Observable<std::set<Kind>>& enabled() const { return enabled_; }
  // Whether the tray window is shown.
  const Observable<bool>& showInTray() const { return showInTray_; }
  // Stores the choice (the key is written on every call, changed or not).
  void setShowInTray(bool show);

  // Asks the desktop again whether it shows notifications, and starts the monitor unless it
  // runs: its first cycle comes one interval later, and each cycle reads the blocked lookups,
  // refreshes the daemon manager and checks its health, so a stopped filter is noticed with no
  // window open. Called whenever a window is shown; later calls only ask the desktop again.
  void start(std::shared_ptr<HelperManager> helper);
  // Whether the monitor runs.
  bool isMonitoring() const { return monitoring_; }
  // Reads whether a notification server answers; `done` runs once `authorization` holds the answer.
  void requestAuthorization(Done done = {});
  // Turns a kind on or off and stores the set; turning one on asks the desktop again.
  void setEnabled(Kind kind, bool on);
  // The new-device notification for the names a scan added, in the order given.
  void notifyNewDevices(const std::vector<std::string>& names);
  // The filter-stopped notification when the daemon, seen healthy at the last check, is not now.
  void checkHealth(const HelperState& state);
  // The monitor's log check: the blocked lookups since the last check, a notification per device
  // and category, each at most once an hour. Never fails; `done` runs when it has ended.
  void processLog(Done done = {});
  // Starts the app at login, or no longer; `done` gets the failure of the autostart entry.
  void setLaunchAtLogin(bool on, std::function<void(Outcome<void>)> done);
  // Whether the app starts at login now; an entry that cannot be read counts as off.
  void readLaunchAtLogin(std::function<void(bool)> done);

 private:
  NotificationService(BackgroundWork& work, Dependencies dependencies);

  void monitorCycle(std::shared_ptr<HelperManager> helper);
  void notifyBlocked(const std::vector<QueryLogEntry>& entries);
  void post(const std::string& title, const std::string& body);

  BackgroundWork& work_;
  Dependencies dependencies_;
  Observable<Authorization> authorization_{Authorization::notDetermined};
  Observable<std::set<Kind>> enabled_;
  Observable<bool> showInTray_{true};
  // The start of the next log check's window.
  Moment lastLogCheck_;
  // When each device-and-category key last notified; only grows.
  std::map<std::string, Moment> lastNotified_;
  bool monitoring_ = false;
  // The daemon's health at the last check; nothing before the first.
  std::optional<bool> wasHealthy_;
};

// "newDevices", "bypassAttempts", "adultContent", "filterProblems"; and back.
std::string_view toStored(NotificationService::Kind kind);
template <>
std::optional<NotificationService::Kind> fromStored<NotificationService::Kind>(std::string_view text);
// Every kind, in order.
template <>
std::span<const NotificationService::Kind> allCases<NotificationService::Kind>();

}  // namespace hearthwall
