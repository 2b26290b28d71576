/*
 * Turns the stored people, devices and first router into positioned nodes for the network map, and
 * turns gestures into edits or view changes. A rebuild fetches everything, forms groups, has
 * MapLayout place them in the current room, then fills the node lists and signals. Store saves,
 * the timer and the offline switch take that full path; a new room only moves existing nodes, and
 * selection or hover only flips their flags. Zoom, pinch and pan never touch the nodes: they are
 * kept as separate numbers that transform() combines on request. Edits go out by device or person
 * id and leave the nodes alone.
 */
#include "Hearthwall/viewmodels/networkmap/NetworkMapViewModel.h"

#include <algorithm>
#include <cmath>

#include "Hearthwall/viewmodels/kit/DeviceSelection.h"
#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "HearthwallData/ModelContext.h"

namespace hearthwall {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// Plain code-point order, so the order is the same in every locale.
bool byName(const std::shared_ptr<Profile>& a, const std::shared_ptr<Profile>& b) { return a->name < b->name; }
// Compares the time alone, so devices first seen at the same moment count as equal; the stable
// sort then keeps them in fetch order.
bool byFirstSeen(const std::shared_ptr<Device>& a, const std::shared_ptr<Device>& b) {
  return a->firstSeen < b->firstSeen;
}

// A missing address or vendor is left out together with its separator, so an allowed device with
// neither reads like "Printer · Online".
QString deviceHelpText(const Device& device, const AccessState& access, Moment now, const Calendar& calendar,
                       const ViewClock& clock) {
  QStringList parts{text(device.displayName())};
  if (device.currentIP) parts << text(*device.currentIP);
  if (device.vendor) parts << text(*device.vendor);
  parts << (device.isOnline ? QStringLiteral("Online") : QStringLiteral("Offline"));
  if (!access.isAllowed()) parts << access.label(now, calendar, clock);
  return parts.join(QStringLiteral(" · "));
}

}  // namespace

NetworkMapViewModel::NetworkMapViewModel(ViewEnvironment environment, DeviceSelection& root, ViewClock clock,
                                         QObject* parent)
    : QObject(parent), environment_(std::move(environment)), root_(root), clock_(std::move(clock)) {
  // Missing means shown: offline devices stay on the map until the user turns them off.
  const SettingsSuite& defaults = *environment_.settings().defaults();
  showOffline_ = defaults.contains(showOfflineKey) ? defaults.boolValue(showOfflineKey) : true;
  connect(new StoreChanges(this, &environment_.mainContext()), &StoreChanges::saved, this,
          &NetworkMapViewModel::rebuild);
  // Selection lives in root_, so a change made anywhere, including by this class, reaches the node
  // flags through this one connection.
  connect(&root_, &DeviceSelection::selectedDeviceChanged, this, &NetworkMapViewModel::updateSelection);
  // Pauses and schedules run out with time: the nodes are judged anew every minute.
  ticks_.setInterval(clockIntervalMs);
  connect(&ticks_, &QTimer::timeout, this, &NetworkMapViewModel::rebuild);
  ticks_.start();
  // Fills the nodes before the constructor returns. Nobody can be connected to rebuilt() yet, so a
  // new screen has to read the first state through the getters.
  rebuild();
}

void NetworkMapViewModel::rebuild() {
  ModelContext& context = environment_.mainContext();
  std::vector<std::shared_ptr<Device>> devices = context.fetch<Device>();
  // This order carries through to the id lists inside the groups and to deviceNodes_.
  std::stable_sort(devices.begin(), devices.end(), byFirstSeen);
  std::vector<std::shared_ptr<Profile>> profiles = context.fetch<Profile>();
  std::stable_sort(profiles.begin(), profiles.end(), byName);
  const std::vector<std::shared_ptr<Router>> routers = context.fetch<Router>();

  // Counted before the offline filter: with five stored devices all offline and hidden, the map is
  // bare but showsEmptyState() stays false.
  storedDeviceCount_ = devices.size();
  std::vector<std::shared_ptr<Device>> visible;
  for (const auto& device : devices) {
    if (showOffline_ || device->isOnline) visible.push_back(device);
  }

  std::vector<MapLayout::Group> groups;
  // Holds plain pointers into `profiles`, which keeps the people alive until the function returns;
  // the map must not outlive it.
  std::unordered_map<MapLayout::GroupKey, const Profile*> people;
  for (const auto& profile : profiles) {
    // A person without visible devices still gets a group, with an empty list, so there is a node
    // to drop a device on.
    MapLayout::Group group{MapLayout::GroupKey::person(profile->id()), {}};
    for (const auto& device : visible) {
      if (device->profile() && device->profile()->id() == profile->id()) group.deviceIDs.push_back(device->id());
    }
    people.insert_or_assign(group.key, profile.get());
    groups.push_back(std::move(group));
  }
  MapLayout::Group unassigned{MapLayout::GroupKey::unassigned(), {}};
  for (const auto& device : visible) {
    if (!device->profile()) unassigned.deviceIDs.push_back(device->id());
  }
  // With nobody in the household the map still shows where devices will gather.
  if (!unassigned.deviceIDs.empty() || profiles.empty()) groups.push_back(std::move(unassigned));

  // Must be compared before the move on the next line replaces the old list. A person added, or
  // two people changing places after a rename, makes it true; a device that only got a new address
  // does not change the groups.
  const bool relayout = groups != groups_;
  groups_ = std::move(groups);
  placement_ = MapLayout::layout(groups_, room_);

  router_ = routers.empty() ? RouterNode{QStringLiteral("Router"), std::nullopt}
                            : RouterNode{text(routers.front()->displayName()), text(routers.front()->gatewayIP)};

  groupNodes_.clear();
  for (const MapLayout::Group& group : groups_) {
    const auto centre = placement_.groupCenters.find(group.key);
    // A group the layout gave no centre gets no node, so groupNodes_ can be shorter than groups_
    // and the two must not be matched by index.
    if (centre == placement_.groupCenters.end()) continue;
    // Filled by position, so the values must follow the field order of GroupNode. The hover flag
    // is taken from dropTarget_ so that a rebuild in the middle of a drag keeps the highlight.
    GroupNode node{group.key, QStringLiteral("Unassigned"), std::nullopt,  static_cast<int>(group.deviceIDs.size()),
                   {},        dropTarget_ == group.key,     centre->second};
    if (const auto person = people.find(group.key); person != people.end()) {
      node.title = text(person->second->name);
      node.avatar = text(person->second->avatar);
    }
    node.countText = countText(node.deviceCount);
    groupNodes_.push_back(std::move(node));
  }

  const std::optional<UUID> selected = root_.selectedDeviceID();
  // Read once, so every node of this rebuild is judged at the same moment.
  const Moment now = clock_.now();
  const std::shared_ptr<const Calendar> calendar = clock_.calendar();
  deviceNodes_.clear();
  for (const auto& device : visible) {
    const auto position = placement_.devicePositions.find(device->id());
    if (position == placement_.devicePositions.end()) continue;
    const AccessState access = AccessState::of(*device, now, *calendar);
    DeviceNode node;
    node.id = device->id();
    node.name = text(device->displayName());
    node.symbol = text(std::string(symbolName(device->type())));
    node.isOnline = device->isOnline;
    node.isSelected = selected == device->id();
    node.helpText = deviceHelpText(*device, access, now, *calendar, clock_);
    node.position = position->second;
    node.access = access;
    // Only an allowed device that is offline goes without a tint; a restricted one keeps its tint
    // even when offline.
    if (!access.isAllowed() || device->isOnline) node.ringTint = access.tint();
    if (const std::optional<QString> symbol = access.symbolName()) node.badge = Badge{*symbol, access.tint()};
    // Unlike the help text, this names the access state even when it is "Allowed".
    node.spokenName = QStringList{node.name, device->isOnline ? QStringLiteral("Online") : QStringLiteral("Offline"),
                                  device->profile() ? text(device->profile()->name) : QStringLiteral("Unassigned"),
                                  access.isAllowed() ? QStringLiteral("Allowed") : access.label(now, *calendar, clock_)}
                          .join(QStringLiteral(", "));
    deviceNodes_.push_back(std::move(node));
  }
  // Emitted last, when groups, placement and both node lists agree, since listeners may read them
  // all at once.
  emit rebuilt(relayout);
}

void NetworkMapViewModel::setRoom(const MapLayout::Room& room) {
  if (room == room_) return;
  room_ = room;
  // Uses the groups of the last rebuild, so a resize costs no fetch. The new room is kept even if
  // the placement comes out equal, because transform() reads its overlays.
  MapLayout::Placement placement = MapLayout::layout(groups_, room_);
  if (placement == placement_) return;
  placement_ = std::move(placement);
  place();
  emit rebuilt(false);
}

// Changes positions only; titles, access and flags stay as the last rebuild left them. A node
// without an entry in the new placement keeps its old position.
void NetworkMapViewModel::place() {
  for (GroupNode& node : groupNodes_) {
    if (const auto centre = placement_.groupCenters.find(node.key); centre != placement_.groupCenters.end())
      node.position = centre->second;
  }
  for (DeviceNode& node : deviceNodes_) {
    if (const auto position = placement_.devicePositions.find(node.id); position != placement_.devicePositions.end())
      node.position = position->second;
  }
}

// Zero takes the plural: "0 devices".
QString NetworkMapViewModel::countText(int deviceCount) {
  return deviceCount == 1 ? QStringLiteral("1 device") : QStringLiteral("%1 devices").arg(deviceCount);
}

void NetworkMapViewModel::setShowOffline(bool shown) {
  if (shown == showOffline_) return;
  showOffline_ = shown;
  // Stored at once, so the next view model starts with the same choice; rebuild() itself filters
  // by the member.
  environment_.settings().defaults()->set(showOfflineKey, shown);
  emit showOfflineChanged();
  rebuild();
}

MapTransform NetworkMapViewModel::transform(QSizeF viewSize) const {
  // The ring leaves the view's corners free for its controls; a grid fills its room to them.
  const QMarginsF insets = placement_.arrangement == MapLayout::Arrangement::grid ? room_.overlays : QMarginsF();
  return MapTransform::make(viewSize, placement_.bounds, zoom_, pinch_, pan_, dragPan_, placement_.smallestFit, insets);
}

NetworkMapViewModel::NodeScales NetworkMapViewModel::nodeScales(const MapTransform& transform) const {
  if (placement_.arrangement == MapLayout::Arrangement::grid) {
    // The whole picture at the map's scale, the nodes never above their own size (1.2 for the
    // devices): a zoom moves them apart faster than it enlarges them.
    const double group = std::min(transform.scale, 1.0);
    // Example: at a map scale of 1.6 the router and groups stay at 1, while devices get 1.6 times
    // their share, cut off at 1.2.
    return {group, group, std::min(transform.scale * MapLayout::gridDeviceShare, MapTransform::largestNodeScale),
            false};
  }
  // Example: with a map scale of 0.5 and a group scale of 0.6, devices are first raised to 0.65,
  // then lowered to 0.6 to match their groups.
  const double group = transform.groupScale(placement_.groupSpacing);
  return {group, group, transform.nodeScale(placement_.groupSpacing), true};
}

void NetworkMapViewModel::panBy(QPointF delta) {
  if (delta.isNull()) return;
  pan_ += delta;
  emit transformChanged();
}

void NetworkMapViewModel::setZoom(double zoom) {
  // At a limit the buttons change nothing and send no signal: zooming in from 4 gives 5, is cut
  // back to 4 and returns here.
  if (zoom == zoom_) return;
  zoom_ = zoom;
  emit transformChanged();
}

void NetworkMapViewModel::zoomIn() { setZoom(MapZoom::zoomedIn(zoom_)); }
void NetworkMapViewModel::zoomOut() { setZoom(MapZoom::zoomedOut(zoom_)); }

// Resets only the settled zoom and pan; a pinch or drag in progress keeps its own part of the
// transform.
void NetworkMapViewModel::fitToWindow() {
  zoom_ = 1;
  pan_ = {};
  emit transformChanged();
}

void NetworkMapViewModel::pinchChanged(double magnification) {
  // The pinch follows the fingers without limit; only its end is kept within the zoom's range.
  pinch_ = magnification;
  emit transformChanged();
}

// The factor moves from pinch_ into zoom_ before the signal, so it is never applied twice.
// Example: zoom 2 pinched by 3 is drawn at 6 during the gesture and settles at 4.
void NetworkMapViewModel::pinchEnded(double magnification) {
  pinch_ = 1;
  zoom_ = MapZoom::limited(zoom_ * magnification);
  emit transformChanged();
}

// A set pressPoint_ means a gesture is under way; moves and releases without one are ignored.
void NetworkMapViewModel::backgroundPressed(QPointF point) {
  pressPoint_ = point;
  panning_ = false;
}

void NetworkMapViewModel::backgroundMoved(QPointF point) {
  if (!pressPoint_) return;
  const QPointF translation = point - *pressPoint_;
  // The distance counts only until panning starts: a move of (6, 7), about 9.2, does nothing yet,
  // (6, 8), exactly 10, starts the pan, and coming back near the press afterwards still pans.
  if (!panning_ && std::hypot(translation.x(), translation.y()) < panThreshold) return;
  panning_ = true;
  // Replaced, not added, because the translation is always measured from the press point.
  dragPan_ = translation;
  emit transformChanged();
}

void NetworkMapViewModel::backgroundReleased(QPointF point) {
  if (!pressPoint_) return;
  const QPointF translation = point - *pressPoint_;
  pressPoint_.reset();
  // A release 10 or more away pans even if no move was reported before it.
  if (!panning_ && std::hypot(translation.x(), translation.y()) < panThreshold) {
    root_.setSelectedDeviceID(std::nullopt);
    return;
  }
  panning_ = false;
  dragPan_ = {};
  // The translation passes from dragPan_ to pan_ before the signal, so their sum, and with it the
  // drawing, does not jump: pan 5 with drag 20 becomes pan 25 with drag 0.
  pan_ += translation;
  emit transformChanged();
}

std::optional<UUID> NetworkMapViewModel::selection() const { return root_.selectedDeviceID(); }

void NetworkMapViewModel::deviceClicked(const UUID& id) { root_.setSelectedDeviceID(id); }

void NetworkMapViewModel::updateSelection() {
  const std::optional<UUID> selected = root_.selectedDeviceID();
  // With nothing selected the empty optional equals no id, so every flag is cleared.
  for (DeviceNode& node : deviceNodes_) node.isSelected = selected == node.id;
  emit selectionChanged();
}

QString NetworkMapViewModel::dragText(const UUID& id) { return text(id.description()); }

void NetworkMapViewModel::setDropTarget(std::optional<MapLayout::GroupKey> key) {
  if (key == dropTarget_) return;
  dropTarget_ = key;
  // Flips the flags in place, so hovering needs no rebuild. At most one group is the target, and
  // moving to another clears the first.
  for (GroupNode& node : groupNodes_) node.isTargeted = dropTarget_ == node.key;
  emit dropTargetChanged();
}

void NetworkMapViewModel::dragEntered(const MapLayout::GroupKey& key) { setDropTarget(key); }

void NetworkMapViewModel::dragLeft(const MapLayout::GroupKey& key) {
  // The next group's enter may come before this group's leave; the check keeps the late leave from
  // clearing the new target.
  if (dropTarget_ == key) setDropTarget(std::nullopt);
}

bool NetworkMapViewModel::drop(const QStringList& texts, const MapLayout::GroupKey& key) {
  dragLeft(key);
  bool accepted = false;
  // Empty for the unassigned group, which makes the drop take the device away from its person.
  const std::optional<UUID> personID = key.profileID();
  for (const QString& dropped : texts) {
    const std::optional<UUID> deviceID = UUID::parse(dropped.trimmed().toStdString());
    // Text that is no id is skipped, so one stray item doesn't spoil the others.
    if (!deviceID) continue;
    accepted = true;
    // Each id is its own edit through the lock.
    environment_.services.devices->setPerson(*deviceID, personID);
  }
  // Says only that an id was recognised, not that the assignment succeeded.
  return accepted;
}

QString NetworkMapViewModel::pauseMenuTitle(const QString& name) {
  return QStringLiteral("Pause All of %1's Devices").arg(name);
}

void NetworkMapViewModel::pauseGroup(const MapLayout::GroupKey& key, PausePreset preset) {
  // The unassigned group has no person to pause, so the call does nothing.
  if (!key.profileID()) return;
  environment_.services.devices->pausePerson(*key.profileID(), preset);
}

void NetworkMapViewModel::resumeGroup(const MapLayout::GroupKey& key) {
  if (!key.profileID()) return;
  environment_.services.devices->resumePerson(*key.profileID());
}

std::vector<AccessMenuItem> NetworkMapViewModel::deviceMenu(const UUID& id) const {
  // Looked up afresh by id, since the device may have left the store after its node was built.
  const std::shared_ptr<Device> device = environment_.mainContext().find<Device>(id);
  if (!device) return {};
  return DeviceAccessMenu::items(*device, clock_);
}

void NetworkMapViewModel::deviceMenuChosen(const UUID& id, const AccessAction& action) {
  DeviceAccessMenu::perform(environment_, id, action);
}

}  // namespace hearthwall
