#pragma once
// The network map's logic: the groups it shows (one per person in name order, then the devices
// of nobody), their places from MapLayout in the room the screen reports (ring or grid), what each
// node says, the zoom, pan and pinch that map the layout onto the view and the nodes' sizes there,
// the background's click-or-pan gesture, the drop target while a device is dragged, the drops that
// assign devices to people, a person's pause and resume, and the "map.showOffline" switch. It follows the store (every
// save rebuilds it) and a one-minute clock (pauses and schedules shown on the nodes run out with time); the widget
// redraws on rebuilt().
//
// One per map screen, main thread only. The selection is the main window's (DeviceSelection), so a
// device chosen here opens in the inspector. Every edit runs through the device actions by id and
// nothing waits for it: the map changes when the store does, and a failure reaches the window's
// alert.
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "Hearthwall/services/AppEnumerations.h"
#include "Hearthwall/viewmodels/devices/AccessControlsViewModel.h"
#include "Hearthwall/viewmodels/kit/AccessState.h"
#include "Hearthwall/viewmodels/kit/ViewClock.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "Hearthwall/viewmodels/networkmap/MapLayout.h"
#include "Hearthwall/viewmodels/networkmap/MapTransform.h"

namespace hearthwall {

class DeviceSelection;

class NetworkMapViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view showOfflineKey = "map.showOffline";
  // A press on the background that moves less than this is a click, not a pan.
  static constexpr double panThreshold = 10;
  // How often the map redraws by itself.
  static constexpr int clockIntervalMs = 60'000;
  // A rebuild whose groups changed moves the nodes over this long.
  static constexpr int relayoutMs = 300;

  struct RouterNode {
    QString title;                   // the stored router's display name, or "Router"
    std::optional<QString> address;  // its gateway address, only when a router is stored
  };

  struct GroupNode {
    MapLayout::GroupKey key;
    QString title;                  // the person's name, or "Unassigned"
    std::optional<QString> avatar;  // none for the unassigned group
    int deviceCount = 0;
    QString countText;        // "1 device", "<n> devices"
    bool isTargeted = false;  // a dragged device hovers over it
    QPointF position;         // layout plane
  };

  // A restricted device's state on its disc's corner.
  struct Badge {
    QString symbol;
    AccessTint tint;
    friend bool operator==(const Badge&, const Badge&) = default;
  };

  struct DeviceNode {
    UUID id;
    QString name;
    QString symbol;  // the device type's symbol
    bool isOnline = false;
    bool isSelected = false;
    // Name, address, vendor, online or not, and the access state's words unless allowed.
    QString helpText;
    QPointF position;  // layout plane
    AccessState access = AccessState::allowed();
    // The ring when not selected: the state's tint; none (gray) for an allowed device offline.
    std::optional<AccessTint> ringTint;
    // None when access is allowed.
    std::optional<Badge> badge;
    // What a screen reader says of the node: "name, Online, person, access", as a device row.
    QString spokenName;
  };

  // "map.showOffline" lives in the settings' suite; `clock` judges the devices' access.
  NetworkMapViewModel(ViewEnvironment environment, DeviceSelection& root, ViewClock clock = {},
                      QObject* parent = nullptr);

  // Re-reads the store and lays the map out again; the store's saves and the clock call it.
  void rebuild();
  // The map's view and its nodes' sizes, from the screen (at each resize and change of text
  // size): a household the ring can't show readably there is laid out as a grid to fit it.
  void setRoom(const MapLayout::Room& room);
  const MapLayout::Room& room() const { return room_; }

  // What the map shows -----------------------------------------------------------------------
  const std::vector<MapLayout::Group>& groups() const { return groups_; }
  const MapLayout::Placement& placement() const { return placement_; }
  RouterNode routerNode() const { return router_; }
  // Groups with a place, in group-list order.
  const std::vector<GroupNode>& groupNodes() const { return groupNodes_; }
  // Visible devices with a place, in the order of the store's devices (oldest first).
  const std::vector<DeviceNode>& deviceNodes() const { return deviceNodes_; }
  // No device is stored at all (online or not); the map is still drawn underneath.
  bool showsEmptyState() const { return storedDeviceCount_ == 0; }
  static QString countText(int deviceCount);

  bool showOffline() const { return showOffline_; }
  void setShowOffline(bool shown);

  // Zoom, pan and pinch --------------------------------------------------------------------------
  double zoom() const { return zoom_; }
  double pinch() const { return pinch_; }
  QPointF pan() const { return pan_; }
  QPointF dragPan() const { return dragPan_; }
  MapTransform transform(QSizeF viewSize) const;
  // How large the nodes are drawn under `transform`.
  struct NodeScales {
    double router = 1;
    double group = 1;
    double device = 1;
    // A ring's devices move out from their group where their nodes would meet (the ring keeps
    // the nodes' size while its places follow the scale); a grid's nodes follow the scale.
    bool spreadFans = true;
  };
  NodeScales nodeScales(const MapTransform& transform) const;
  // Moves the drawing by `delta` view points (the wheel, the keyboard following its choice).
  void panBy(QPointF delta);
  void zoomIn();
  void zoomOut();
  // Zoom 1, no pan: the drawing centred and fitted (never enlarged past 1.2).
  void fitToWindow();
  void pinchChanged(double magnification);
  void pinchEnded(double magnification);

  // The background's gesture, in view points: a release that never moved 10 points away is a click
  // (the selection is cleared); past that the drag pans, and its end adds its translation to the pan.
  void backgroundPressed(QPointF point);
  void backgroundMoved(QPointF point);
  void backgroundReleased(QPointF point);
  bool isPanning() const { return panning_; }

  // Selection ---------------------------------------------------------------------------------
  std::optional<UUID> selection() const;
  void deviceClicked(const UUID& id);

  // Drag and drop -----------------------------------------------------------------------------
  // A dragged device's payload: its id in the 36-character upper-case form.
  static QString dragText(const UUID& id);
  std::optional<MapLayout::GroupKey> dropTarget() const { return dropTarget_; }
  void dragEntered(const MapLayout::GroupKey& key);
  // Clears the target only when it is still this group (the hover may have moved on).
  void dragLeft(const MapLayout::GroupKey& key);
  // Starts one assignment per text that is a device id (to the group's person; none for the
  // unassigned group). True when at least one text was an id. Ends the hover.
  bool drop(const QStringList& texts, const MapLayout::GroupKey& key);

  // A person's context menu (the unassigned group has none) -----------------------------------
  static bool hasMenu(const MapLayout::GroupKey& key) { return !key.isUnassigned(); }
  // "Pause All of <name>'s Devices"; its items are the pause presets' titles.
  static QString pauseMenuTitle(const QString& name);
  static constexpr const char* resumeAllTitle = "Resume All";
  void pauseGroup(const MapLayout::GroupKey& key, PausePreset preset);
  void resumeGroup(const MapLayout::GroupKey& key);

  // A device's context menu: its access controls as judged now; none for a device not stored.
  std::vector<AccessMenuItem> deviceMenu(const UUID& id) const;
  void deviceMenuChosen(const UUID& id, const AccessAction& action);

  // The texts of the screen.
  static constexpr const char* emptyTitle = "No devices yet";
  static constexpr const char* emptySymbol = "antenna.radiowaves.left.and.right";
  static constexpr const char* emptyDescription =
      "Hearthwall is scanning your network. Devices appear here as they're found.";
  static constexpr const char* showOfflineTitle = "Show Offline";
  static constexpr const char* showOfflineSymbol = "eye";
  static constexpr const char* showOfflineHelp = "Show devices that aren't currently online";

 signals:
  // The map was rebuilt; `relayout` when its groups changed (the nodes move, animated).
  void rebuilt(bool relayout);
  // Zoom, pan or pinch moved the drawing.
  void transformChanged();
  void dropTargetChanged();
  void selectionChanged();
  void showOfflineChanged();

 private:
  // Places the groups and devices of the current group list in the room.
  void place();
  void setDropTarget(std::optional<MapLayout::GroupKey> key);
  void setZoom(double zoom);
  void updateSelection();

  ViewEnvironment environment_;
  DeviceSelection& root_;
  ViewClock clock_;
  QTimer ticks_;

  bool showOffline_ = true;
  std::vector<MapLayout::Group> groups_;
  MapLayout::Room room_;
  MapLayout::Placement placement_;
  RouterNode router_;
  std::vector<GroupNode> groupNodes_;
  std::vector<DeviceNode> deviceNodes_;
  std::size_t storedDeviceCount_ = 0;

  double zoom_ = 1;
  double pinch_ = 1;
  QPointF pan_;
  QPointF dragPan_;
  std::optional<QPointF> pressPoint_;
  bool panning_ = false;
  std::optional<MapLayout::GroupKey> dropTarget_;
};

}  // namespace hearthwall
