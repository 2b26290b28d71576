#pragma once
// The tray window's content: the daemon's state as a dot and one status line, the lookups stopped
// since midnight, one row per person with Pause (the five presets) or Resume, and the household's
// devices that are off right now with Resume or Unblock. Every action is a household change that
// runs through the device actions (and so through the app lock); every figure comes from the
// daemon manager, the daemon's statistics or the store. Each showing starts the notification
// service (which keeps a monitor already running), refreshes the daemon's state once and asks the
// daemon for the day's statistics once.
//
// Main thread only; one per showing of the window.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "Hearthwall/viewmodels/kit/AccessState.h"
#include "Hearthwall/viewmodels/kit/ViewClock.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "Hearthwall/viewmodels/kit/ViewTint.h"
#include "platform/Calendar.h"

namespace hearthwall {

class TrayViewModel : public QObject {
  Q_OBJECT

 public:
  struct PersonRow {
    UUID id;
    QString name;
    QString avatar;
    // Resume instead of the Pause menu: one of the person's devices is paused now.
    bool paused = false;
    // The Pause menu is off for a person without devices.
    bool pauseEnabled = false;
  };
  // A device that is off right now.
  struct DeviceRow {
    enum class Action { none, resume, unblock };
    UUID id;
    QString name;
    // The state's symbol ("circle" when it has none) and tint, and its words.
    QString symbol;
    AccessTint tint = AccessTint::green;
    QString label;
    // Blocked: Unblock; paused: Resume; held by a schedule: nothing.
    Action action = Action::none;
  };
  struct PauseItem {
    PausePreset preset;
    QString title;
  };

  // The calendar of "since midnight"; the current zone's when none is given.
  explicit TrayViewModel(ViewEnvironment environment,
                         std::function<std::shared_ptr<const Calendar>()> calendar = makeCurrentCalendar,
                         QObject* parent = nullptr);

  // The window is shown: start the notifications, refresh the daemon, ask for today's count.
  void appear();

  // Green while the daemon runs (also with its DNS server down), orange otherwise.
  StatusTint dot() const;
  QString statusLine() const;
  // "1,234 lookups stopped today"; nothing until the statistics came, or when they failed.
  std::optional<QString> stoppedTodayText() const;

  std::vector<PersonRow> people() const;
  // The five pause choices of every Pause menu, in order.
  static std::vector<PauseItem> pauseItems();
  void pausePerson(const UUID& id, PausePreset preset);
  void resumePerson(const UUID& id);

  // The devices whose access is not allowed now, by first sighting.
  std::vector<DeviceRow> offDevices() const;
  void resumeDevice(const UUID& id);
  void unblockDevice(const UUID& id);

 signals:
  void changed();

 private:
  Moment now() const { return clock_.now(); }

  ViewEnvironment environment_;
  std::function<std::shared_ptr<const Calendar>()> calendar_;
  ViewClock clock_;
  std::optional<std::int64_t> stoppedToday_;
};

}  // namespace hearthwall
