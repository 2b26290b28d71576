#pragma once
// The controls that block, unblock, pause and resume one device: the content of a device's
// context menu (the device list's rows, the map's nodes) and the inspector's "Internet access"
// section with its status on a 30 s clock, its actions, and the line that says whether a block
// can take effect at all (the router enforces it, or the device's lookups reach the filter, or
// the daemon is not running). Both choose from the device's AccessState, never offer an action
// for the computer that runs the filter, and send every change through the device actions by id,
// so the app lock guards it and a failure reaches the window's alert. Main thread only.
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "Hearthwall/services/AppEnumerations.h"
#include "Hearthwall/viewmodels/kit/AccessState.h"
#include "Hearthwall/viewmodels/kit/ViewClock.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "base/UUID.h"

namespace hearthwall {

class Device;

// One change the access controls make to a device.
struct AccessAction {
  enum class Kind { block, unblock, resume, pause };
  Kind kind = Kind::block;
  // The pause's length; read for pause only.
  PausePreset preset = PausePreset::minutes15;

  static AccessAction block() { return {Kind::block}; }
  static AccessAction unblock() { return {Kind::unblock}; }
  static AccessAction resume() { return {Kind::resume}; }
  static AccessAction pause(PausePreset preset) { return {Kind::pause, preset}; }

  friend bool operator==(const AccessAction&, const AccessAction&) = default;
};

// One entry of a device's context menu: an action, a submenu, or an inactive text.
struct AccessMenuItem {
  QString title;
  // A catalog symbol; nothing for the pause presets and the inactive text.
  std::optional<QString> symbol;
  // Nothing for a submenu and for an inactive text.
  std::optional<AccessAction> action;
  std::vector<AccessMenuItem> submenu;

  bool isEnabled() const { return action.has_value() || !submenu.empty(); }
  friend bool operator==(const AccessMenuItem&, const AccessMenuItem&) = default;
};

namespace DeviceAccessMenu {

// The menu of `device` as judged at `now` (the moment the menu is built): for this computer only
// the inactive "This computer can't be blocked"; else by state, paused: "Resume Now", "Block"; held by
// a schedule: "Block Internet"; blocked: "Unblock"; allowed: the "Pause Internet" submenu of the
// five presets, then "Block Internet".
std::vector<AccessMenuItem> items(const Device& device, Moment now, const Calendar& calendar);
std::vector<AccessMenuItem> items(const Device& device, const ViewClock& clock);

// Runs the action for the device with this id through the device actions and returns at
// once. The device is looked up when the lock has let the change through: one deleted meanwhile
// is left alone.
void perform(const ViewEnvironment& environment, const UUID& deviceID, AccessAction action);

}  // namespace DeviceAccessMenu

// The inspector's "Internet access" section for one device.
class AccessControlsViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* header = "Internet access";
  static constexpr const char* statusTitle = "Status";
  static constexpr const char* thisComputerText =
      "This computer runs Hearthwall's DNS filter, so it can't be blocked or paused.";
  static constexpr const char* scheduledNote = "Scheduled downtime. Edit schedules in People.";
  static constexpr const char* routerText = "Enforced by your router and by the DNS filter.";
  static constexpr const char* noLookupsText =
      "No lookups from this device have reached Hearthwall since the helper started. If its DNS server isn't set to "
      "this computer, blocking won't affect it.";
  static constexpr const char* notRunningText =
      "The helper isn't running, so blocks aren't enforced. Install or approve it in Settings.";
  // How often the status row judges the device anew.
  static constexpr int timelineSeconds = 30;

  // The status row: the state's words and symbol ("checkmark.circle.fill" for allowed), tinted.
  struct StatusRow {
    QString label;
    QString symbol;
    AccessTint tint = AccessTint::green;
    friend bool operator==(const StatusRow&, const StatusRow&) = default;
  };

  // A plain text button of the actions row; the pause button opens the five presets instead.
  struct ActionButton {
    QString title;
    std::optional<AccessAction> action;
    bool destructive = false;
    bool opensPauseMenu = false;
    friend bool operator==(const ActionButton&, const ActionButton&) = default;
  };

  struct ActionsRow {
    // The scheduled downtime's explanation, before the buttons.
    std::optional<QString> note;
    std::vector<ActionButton> buttons;
    friend bool operator==(const ActionsRow&, const ActionsRow&) = default;
  };

  // How the enforcement line's icon is tinted.
  enum class LineTint { secondary, green, orange, red };

  // The line that says whether a block takes effect, with the router's push failure (orange,
  // under the router line) when there is one.
  struct EnforcementLine {
    QString text;
    QString symbol;
    LineTint iconTint = LineTint::secondary;
    // The whole line is in the secondary colour (the router form); otherwise only the icon is tinted.
    bool secondaryText = false;
    std::optional<QString> routerError;
  };

  // The section of the device with this id; the timeline starts now.
  AccessControlsViewModel(ViewEnvironment environment, UUID deviceID, ViewClock clock = {}, QObject* parent = nullptr);
  ~AccessControlsViewModel() override;

  // The record, or null once it is gone from the store.
  std::shared_ptr<Device> device() const;
  bool isThisComputer() const;

  // The moment the status row is judged at: when the section was made, then each tick.
  Moment timelineDate() const { return timelineDate_; }
  // The timeline's next entry (every 30 s while the section is shown): the row is judged anew.
  void tick();

  // Nothing once the device is gone.
  std::optional<StatusRow> status() const;
  // Nothing for this computer (and once the device is gone); judged at the moment of asking.
  std::optional<ActionsRow> actions() const;
  // Nothing for this computer (and once the device is gone).
  std::optional<EnforcementLine> enforcement() const;
  // The pause presets the "Pause" button opens.
  static std::vector<ActionButton> pauseChoices();

  void trigger(AccessAction action);

  // "Uses Hearthwall for DNS (last lookup <when>). Blocking applies."
  static QString lookupText(const QString& when);

 signals:
  // The device, the daemon's state or the router's adapter or error changed, or the timeline moved.
  void changed();

 private:
  // The latest lookup the running daemon saw from any of the device's stored MAC texts.
  std::optional<Moment> lastLookup(const Device& device) const;

  ViewEnvironment environment_;
  UUID deviceID_;
  ViewClock clock_;
  Moment timelineDate_;
};

}  // namespace hearthwall
