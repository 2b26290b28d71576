// The network map's logic over the whole app on fakes: the groups it builds from the store and
// the show-offline switch, the nodes' texts, rebuilding on saves (and telling a relayout from a
// redraw), drops that assign devices, the hover target, the background's click-or-pan gesture,
// zoom and pinch, and a person's pause and resume.
#include <gtest/gtest.h>

#include "support/DeviceViewsFixture.h"
#include "Hearthwall/viewmodels/networkmap/NetworkMapViewModel.h"
#include "Hearthwall/viewmodels/frame/RootViewModel.h"
#include "HearthwallData/ModelContext.h"

namespace hearthwall {
namespace {

using Key = MapLayout::GroupKey;
using Kind = AuthenticationResult::Kind;

// The tests build their people and devices through the fixture's context and read the result off a
// map made on demand. Some make the map after the records and so check its first build; others
// make it first and check that it follows the saves. Edits that go through the app's services
// finish only in `rig.settle()`, so their results are read after it.
class NetworkMapViewModelTest : public testsupport::DeviceViewsTest {
 protected:
  std::shared_ptr<Profile> person(const std::string& name, const std::string& avatar = "person.fill") {
    return testsupport::addProfile(context(), name, avatar);
  }
  // A phone with the parent's name, first seen `firstSeen` seconds into 2001.
  std::shared_ptr<Device> device(std::string name, double firstSeen, bool online = true, Profile* owner = nullptr) {
    // The callback takes `name` and `owner` by reference and moves the name out, so it has to run
    // once and before `addDevice` returns.
    return testsupport::addDevice(context(), {}, Moment{firstSeen}, [&](Device& record) {
      record.customName = std::move(name);
      record.setType(DeviceType::phone);
      record.isOnline = online;
      // Without an owner the device stays with nobody and lands in the "Unassigned" group. The
      // person is set through the context, as in the tests that reassign a device later.
      if (owner) context().setProfile(record, owner);
    });
  }
  std::unique_ptr<NetworkMapViewModel> makeMap() {
    // Each call makes a separate map over the same environment, root and clock, so a second map
    // shows what was stored rather than what the first one held in memory.
    return std::make_unique<NetworkMapViewModel>(environment(), root, clock);
  }
  // Titles come in node order, so comparing the whole list checks the order of the groups as well
  // as which ones exist.
  static std::vector<QString> titles(const NetworkMapViewModel& map) {
    std::vector<QString> list;
    for (const auto& node : map.groupNodes()) list.push_back(node.title);
    return list;
  }

  // Selection lives here and not in the map: a click on a map's node is read back from `root`. As
  // a member of the derived class it is built after the base's environment and destroyed before
  // it, and the maps, being locals of the test bodies, are gone before either.
  RootViewModel root{environment()};
};

TEST_F(NetworkMapViewModelTest, PeopleInNameOrderThenTheUnassignedDevicesOldestFirst) {
  const auto zoe = person("Zoe", "🦊");
  // The lower-case name tells code-point order from alphabetical order: "B" is 66, "Z" is 90 and
  // "a" is 97, so adam comes after Zoe, where a case-blind sort would put him first.
  const auto adam = person("adam");
  const auto ben = person("Ben");
  // The devices are created newest first, so a map that kept creation order would fail. By
  // first-seen time Zoe's tablet (100) comes before her phone (200), and the printer (50) before
  // the TV (300).
  const auto tv = device("TV", 300);
  const auto phone = device("Phone", 200, true, zoe.get());
  const auto tablet = device("Tablet", 100, true, zoe.get());
  const auto printer = device("Printer", 50);
  const auto map = makeMap();

  // Code-point order: upper case before lower case.
  EXPECT_EQ(titles(*map), (std::vector<QString>{"Ben", "Zoe", "adam", "Unassigned"}));
  const auto& groups = map->groups();
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0], (MapLayout::Group{Key::person(ben->id()), {}})) << "a person without devices still has a group";
  EXPECT_EQ(groups[1], (MapLayout::Group{Key::person(zoe->id()), {tablet->id(), phone->id()}}));
  EXPECT_EQ(groups[3], (MapLayout::Group{Key::unassigned(), {printer->id(), tv->id()}}));

  const auto& zoeNode = map->groupNodes()[1];
  EXPECT_EQ(zoeNode.avatar, QString("🦊"));
  EXPECT_EQ(zoeNode.countText, "2 devices");
  EXPECT_EQ(map->groupNodes()[0].countText, "0 devices");
  EXPECT_EQ(map->groupNodes()[3].avatar, std::nullopt);
  EXPECT_EQ(map->deviceNodes().size(), 4u);
  EXPECT_FALSE(map->showsEmptyState());
}

TEST_F(NetworkMapViewModelTest, TheUnassignedGroupComesOnlyWhenItHasDevicesOrNobodyLivesHere) {
  // The map is made before any record exists, so everything it shows further down has reached it
  // through later changes to the store.
  auto map = makeMap();
  // Nobody and nothing: the router and an empty "Unassigned" group above it, under the empty state.
  EXPECT_TRUE(map->showsEmptyState());
  ASSERT_EQ(map->groups(), (std::vector<MapLayout::Group>{{Key::unassigned(), {}}}));
  // A single group without devices sits straight above the router at the ring's least radius, 380;
  // y grows downwards, so up is negative.
  EXPECT_EQ(map->groupNodes().front().position, QPointF(0, -380));
  EXPECT_EQ(map->routerNode().title, "Router");
  EXPECT_EQ(map->routerNode().address, std::nullopt);

  const auto mia = person("Mia");
  device("Laptop", 10, true, mia.get());
  // One person is enough to drop the empty "Unassigned" group, and Mia owns the only device, so
  // nothing brings it back.
  EXPECT_EQ(titles(*map), std::vector<QString>{"Mia"}) << "everyone's devices assigned: no unassigned group";

  auto router = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "Archer C7", "192.168.1.1",
                                         RouterAdapterType::openWrt, std::nullopt, std::nullopt);
  context().insert(router);
  context().save();
  // The title was the plain "Router" while none was stored; with a record it is whatever that
  // record calls itself, so the expectation asks the record instead of spelling out a text.
  EXPECT_EQ(map->routerNode().title, QString::fromStdString(router->displayName()));
  EXPECT_EQ(map->routerNode().address, QString("192.168.1.1"));
}

TEST_F(NetworkMapViewModelTest, HidingOfflineDevicesKeepsPeopleAndIsRemembered) {
  const auto mia = person("Mia");
  device("Laptop", 10, false, mia.get());
  // Both devices are offline, but only this one has no owner. Hiding them therefore empties Mia's
  // group, which stays, and removes the "Unassigned" group altogether.
  device("Old phone", 20, false);
  auto map = makeMap();
  EXPECT_TRUE(map->showOffline()) << "shown when the key is missing";
  EXPECT_EQ(map->deviceNodes().size(), 2u);

  // Each `rebuilt` signal adds its flag, so comparing the whole list also checks how many rebuilds
  // there were: here one, for the switch.
  std::vector<bool> rebuilt;
  QObject::connect(map.get(), &NetworkMapViewModel::rebuilt, [&](bool relayout) { rebuilt.push_back(relayout); });
  map->setShowOffline(false);
  EXPECT_EQ(titles(*map), std::vector<QString>{"Mia"});
  EXPECT_EQ(map->groupNodes().front().deviceCount, 0);
  EXPECT_TRUE(map->deviceNodes().empty());
  EXPECT_FALSE(map->showsEmptyState()) << "devices are stored, only hidden";
  EXPECT_EQ(rebuilt, std::vector<bool>{true}) << "the groups changed: the nodes move";
  EXPECT_EQ(rig.defaults->boolean("map.showOffline"), false);

  EXPECT_FALSE(makeMap()->showOffline()) << "a new map reads the stored switch";
}

TEST_F(NetworkMapViewModelTest, SavesRebuildAndOnlyChangedGroupsAskForARelayout) {
  const auto mia = person("Mia");
  const auto laptop = device("Laptop", 10);
  auto map = makeMap();
  std::vector<bool> rebuilt;
  QObject::connect(map.get(), &NetworkMapViewModel::rebuilt, [&](bool relayout) { rebuilt.push_back(relayout); });

  // Changing the record tells the map nothing; the save does. The groups hold only keys and device
  // ids, so they compare equal after a rename and the flag is false.
  laptop->customName = "Mia's laptop";
  context().save();
  EXPECT_EQ(rebuilt, std::vector<bool>{false}) << "a new name is a redraw, not a relayout";
  EXPECT_EQ(map->deviceNodes().front().name, "Mia's laptop");

  // The id moves from the "Unassigned" group to Mia's and the former disappears, so the groups
  // differ from the last build and the nodes have to be placed again.
  context().setProfile(*laptop, mia.get());
  context().save();
  EXPECT_EQ(rebuilt, (std::vector<bool>{false, true}));
  EXPECT_EQ(map->groupNodes().front().countText, "1 device");
}

TEST_F(NetworkMapViewModelTest, TheTooltipNamesWhatIsKnownInOrder) {
  // With an empty name the text starts with the hardware address instead. This device's missing IP
  // address and vendor leave no gap, unlike the vendor set to an empty string below, which still
  // takes its place between two separators.
  const auto bare = device("", 10, false);
  bare->macAddresses = {"aa:bb:cc:dd:ee:ff"};
  const auto full = device("Kitchen <b>TV</b>", 20);
  full->currentIP = "192.168.1.20";
  full->vendor = "";
  context().save();
  const auto map = makeMap();
  EXPECT_EQ(map->deviceNodes()[0].helpText, "aa:bb:cc:dd:ee:ff · Offline");
  EXPECT_EQ(map->deviceNodes()[1].helpText, "Kitchen <b>TV</b> · 192.168.1.20 ·  · Online")
      << "an empty vendor still counts; markup stays text for the view to escape";
  EXPECT_EQ(map->deviceNodes()[1].symbol, "iphone");
}

TEST_F(NetworkMapViewModelTest, DropsAssignEveryDroppedIdAsItsOwnEdit) {
  const auto mia = person("Mia");
  const auto laptop = device("Laptop", 10);
  const auto phone = device("Phone", 20);
  auto map = makeMap();
  const Key miaKey = Key::person(mia->id());
  int saves = 0;
  // Subscribed only after the records are in place, so the saves that created them are not
  // counted. The subscription is held in a variable to keep it alive until the test ends.
  const SaveSubscription counting = StoreSaves::subscribe([&](const SaveEvent&) { ++saves; });

  // One readable id is enough for the drop to be accepted. The text that is no id is skipped
  // without spoiling the others, and the lower-cased id shows that case does not matter.
  EXPECT_TRUE(map->drop(
      {NetworkMapViewModel::dragText(laptop->id()), "not an id", NetworkMapViewModel::dragText(phone->id()).toLower()},
      miaKey));
  // `drop` returns before the devices are reassigned; the edits are complete only after this call.
  rig.settle();
  EXPECT_EQ(laptop->profile(), mia.get());
  EXPECT_EQ(phone->profile(), mia.get());
  EXPECT_EQ(saves, 2) << "one edit, and one save, per id";
  EXPECT_EQ(map->groups().front().deviceIDs, (std::vector<UUID>{laptop->id(), phone->id()}));

  // Onto "Unassigned": the person goes; onto the same person again: the same person stays.
  EXPECT_TRUE(map->drop({NetworkMapViewModel::dragText(laptop->id())}, Key::unassigned()));
  EXPECT_TRUE(map->drop({NetworkMapViewModel::dragText(phone->id())}, miaKey));
  rig.settle();
  EXPECT_EQ(laptop->profile(), nullptr);
  EXPECT_EQ(phone->profile(), mia.get());

  // Nothing that is an id: refused, and nothing asks the lock.
  const std::size_t prompts = rig.authenticator->prompts();
  // Locked so that an edit which got as far as the lock would have to ask. The unchanged number of
  // prompts then shows that a refused drop starts no edit at all.
  app->services()->lock->lock();
  EXPECT_FALSE(map->drop({"Laptop", ""}, miaKey));
  EXPECT_FALSE(map->drop({}, miaKey));
  rig.settle();
  EXPECT_EQ(rig.authenticator->prompts(), prompts);

  // An id of no device: accepted, nothing changes, no error.
  EXPECT_TRUE(map->drop({NetworkMapViewModel::dragText(UUID::random())}, miaKey));
  rig.settle();
  EXPECT_EQ(app->services()->devices->lastError().get(), std::nullopt);
}

TEST_F(NetworkMapViewModelTest, ADropOntoAPersonDeletedBeforeTheLockAnswersKeepsTheDevicesPerson) {
  const auto mia = person("Mia");
  const auto ben = person("Ben");
  const auto laptop = device("Laptop", 10, true, ben.get());
  auto map = makeMap();
  // The key carries only Mia's id, and the edit is still waiting when `drop` returns. That leaves
  // room for her to be deleted in between.
  ASSERT_TRUE(map->drop({NetworkMapViewModel::dragText(laptop->id())}, Key::person(mia->id())));
  // The prompt is still open when the person goes.
  context().deleteRecord(*mia);
  context().save();
  // The waiting edit runs to its end here, when its target no longer exists. An unknown person
  // must not be taken for "Unassigned", or Ben would lose the laptop.
  rig.settle();
  EXPECT_EQ(laptop->profile(), ben.get()) << "not turned into a device of nobody";
  EXPECT_EQ(app->services()->devices->lastError().get(), std::nullopt);
}

TEST_F(NetworkMapViewModelTest, TheHoverTargetFollowsTheLatestGroupEntered) {
  const auto mia = person("Mia");
  const auto ben = person("Ben");
  auto map = makeMap();
  // Groups follow name order, so Ben (`b`) is node 0 and Mia (`a`) is node 1, although she was
  // created first.
  const Key a = Key::person(mia->id()), b = Key::person(ben->id());
  int changes = 0;
  QObject::connect(map.get(), &NetworkMapViewModel::dropTargetChanged, [&] { ++changes; });

  map->dragEntered(a);
  map->dragEntered(b);
  // A leave clears the target only if it names the group that is the target now. Otherwise this
  // one would switch off Ben's highlight while the drag is still over him.
  map->dragLeft(a);  // a late leave of the group the hover came from
  EXPECT_EQ(map->dropTarget(), b);
  EXPECT_TRUE(map->groupNodes()[0].isTargeted) << "Ben's node shows itself as the target";
  EXPECT_FALSE(map->groupNodes()[1].isTargeted);
  map->dragLeft(b);
  EXPECT_EQ(map->dropTarget(), std::nullopt);
  // Entering `a`, entering `b` and leaving `b` each signal once; the ignored leave of `a` signals
  // nothing.
  EXPECT_EQ(changes, 3);

  map->dragEntered(a);
  map->drop({"nothing"}, a);
  EXPECT_EQ(map->dropTarget(), std::nullopt) << "a drop ends the hover, even a refused one";
}

TEST_F(NetworkMapViewModelTest, AShortPressIsAClickAndALongerDragPans) {
  const auto laptop = device("Laptop", 10);
  auto map = makeMap();
  map->deviceClicked(laptop->id());
  EXPECT_EQ(root.selectedDeviceID(), laptop->id());
  EXPECT_TRUE(map->deviceNodes().front().isSelected);

  // Under 10 points: a click, which clears the selection; the map does not move.
  map->backgroundPressed({100, 100});
  // The pointer has moved by (6, 7), about 9.2 points in a straight line, just short of the
  // threshold.
  map->backgroundMoved({106, 107});
  EXPECT_FALSE(map->isPanning());
  map->backgroundReleased({106, 107});
  EXPECT_EQ(root.selectedDeviceID(), std::nullopt);
  EXPECT_FALSE(map->deviceNodes().front().isSelected);
  EXPECT_EQ(map->pan(), QPointF());

  // Past 10 points: a pan that follows the drag and is kept when it ends; the selection stays.
  map->deviceClicked(laptop->id());
  map->backgroundPressed({100, 100});
  map->backgroundMoved({112, 100});
  EXPECT_TRUE(map->isPanning());
  EXPECT_EQ(map->dragPan(), QPointF(12, 0));
  map->backgroundMoved({103, 95});  // back inside the threshold: still panning
  EXPECT_EQ(map->dragPan(), QPointF(3, -5));
  // The kept pan is measured from the press to the release point, (140 - 100, 80 - 100) = (40,
  // -20), not to the last move. The drag's own offset goes back to zero in the same step,
  // otherwise the distance would count twice.
  map->backgroundReleased({140, 80});
  EXPECT_EQ(map->dragPan(), QPointF());
  EXPECT_EQ(map->pan(), QPointF(40, -20));
  EXPECT_EQ(root.selectedDeviceID(), laptop->id());
  map->backgroundPressed({0, 0});
  // No move is reported between press and release, yet 20 points apart still makes a pan: the
  // release checks the distance itself. The sum is 40 - 20 = 20 across.
  map->backgroundReleased({-20, 0});
  EXPECT_EQ(map->pan(), QPointF(20, -20)) << "pans add up";

  // Moves the zoom away from 1 first, so that `fitToWindow` has both a zoom and a pan to reset.
  map->zoomIn();
  map->fitToWindow();
  EXPECT_EQ(map->zoom(), 1);
  EXPECT_EQ(map->pan(), QPointF());
}

TEST_F(NetworkMapViewModelTest, APinchFollowsFreelyAndEndsInsideTheZoomLimits) {
  auto map = makeMap();
  const QSizeF view(1000, 1000);  // the empty map fits at the 1.2 cap
  map->pinchChanged(6);
  EXPECT_DOUBLE_EQ(map->transform(view).scale, 7.2) << "no limit while the fingers move";
  // The pinch is folded into the zoom, 1 × 6, and cut to the upper limit of 4; the pinch factor
  // returns to 1 so that it is not applied a second time. The next one gives 4 × 0.05 = 0.2, which
  // is raised to 0.4.
  map->pinchEnded(6);
  EXPECT_EQ(map->pinch(), 1);
  EXPECT_EQ(map->zoom(), 4);
  map->pinchEnded(0.05);
  EXPECT_EQ(map->zoom(), 0.4);
  for (int i = 0; i < 6; ++i) map->zoomOut();
  EXPECT_EQ(map->zoom(), 0.4);
}

// The screen's room decides the arrangement: the ring while its titles read there, else a grid
// laid out anew for the room (a redraw, not a relayout), whose nodes are drawn at its scale, the
// devices at their share of it, and which is fitted no smaller than its titles read.
TEST_F(NetworkMapViewModelTest, TheRoomDecidesRingOrGridAndAGridsNodesFollowItsScale) {
  // Six groups are few enough for the ring, so the size of the view alone decides between the two
  // arrangements below.
  for (int n = 0; n < 6; ++n) device("Phone " + std::to_string(n), n, true, person("P" + std::to_string(n)).get());
  auto map = makeMap();
  std::vector<bool> rebuilds;
  QObject::connect(map.get(), &NetworkMapViewModel::rebuilt, [&](bool relayout) { rebuilds.push_back(relayout); });
  MapLayout::Room room;
  room.view = QSizeF(980, 738);
  map->setRoom(room);
  EXPECT_EQ(map->placement().arrangement, MapLayout::Arrangement::ring);
  EXPECT_TRUE(rebuilds.empty()) << "the ring is the same in any room";
  EXPECT_TRUE(map->nodeScales(map->transform(room.view)).spreadFans);

  room.view = QSizeF(300, 200);
  map->setRoom(room);
  ASSERT_EQ(map->placement().arrangement, MapLayout::Arrangement::grid);
  // The flag stays false although every node may have moved: it tells whether the groups changed,
  // and they are the same six people with the same devices.
  EXPECT_EQ(rebuilds, std::vector<bool>{false});
  // The nodes hold copies of their positions, so a new placement has to be written into them even
  // when the groups are unchanged.
  for (const auto& node : map->groupNodes()) EXPECT_EQ(node.position, map->placement().groupCenters.at(node.key));
  for (const auto& node : map->deviceNodes()) EXPECT_EQ(node.position, map->placement().devicePositions.at(node.id));
  const MapTransform transform = map->transform(room.view);
  EXPECT_DOUBLE_EQ(transform.scale, room.smallestScale) << "too small a view: fitted no smaller than titles read";
  const NetworkMapViewModel::NodeScales scales = map->nodeScales(transform);
  EXPECT_FALSE(scales.spreadFans);
  EXPECT_DOUBLE_EQ(scales.group, transform.scale);
  EXPECT_DOUBLE_EQ(scales.router, transform.scale);
  EXPECT_DOUBLE_EQ(scales.device, transform.scale * MapLayout::gridDeviceShare);
  // Three steps multiply the zoom by 1.25³ ≈ 1.95, enough to carry the drawing's scale to 1 or
  // beyond; the distances keep growing, while the nodes stop at their natural size.
  map->zoomIn();
  map->zoomIn();
  map->zoomIn();
  EXPECT_DOUBLE_EQ(map->nodeScales(map->transform(room.view)).group, 1) << "never above their own size";

  map->setRoom(room);
  // The count also shows that the three zoom steps above caused no rebuild: zooming changes the
  // transform and leaves the layout alone.
  EXPECT_EQ(rebuilds.size(), 1u) << "the same room again changes nothing";
}

TEST_F(NetworkMapViewModelTest, APersonsMenuPausesAndResumesTheirDevices) {
  const auto mia = person("Mia");
  const auto laptop = device("Laptop", 10, true, mia.get());
  // Belongs to nobody, and is there to show that pausing Mia's group leaves other devices alone.
  const auto other = device("Other", 20);
  auto map = makeMap();
  EXPECT_FALSE(NetworkMapViewModel::hasMenu(Key::unassigned()));
  EXPECT_TRUE(NetworkMapViewModel::hasMenu(Key::person(mia->id())));
  EXPECT_EQ(NetworkMapViewModel::pauseMenuTitle("Mia"), "Pause All of Mia's Devices");
  std::vector<QString> presets;
  for (const PausePreset preset : allCases<PausePreset>()) presets.push_back(pausePresetTitle(preset));
  EXPECT_EQ(presets, (std::vector<QString>{"15 Minutes", "30 Minutes", "1 Hour", "2 Hours", "Until Tomorrow Morning"}));

  map->pauseGroup(Key::person(mia->id()), PausePreset::hour1);
  rig.settle();
  ASSERT_TRUE(laptop->pausedUntil.has_value());
  // The end is exact to the second because the rig's clock moves only when a test advances it.
  EXPECT_DOUBLE_EQ(laptop->pausedUntil->secondsSince(rig.clock.now()), 3600);
  EXPECT_FALSE(other->pausedUntil.has_value());
  map->resumeGroup(Key::person(mia->id()));
  rig.settle();
  EXPECT_FALSE(laptop->pausedUntil.has_value());
}

// All five devices are unassigned and first seen at seconds 1 to 5, so they form one group in that
// order and row `i` of the table describes node `i`.
TEST_F(NetworkMapViewModelTest, DeviceNodesShowTheAccessStateInRingBadgeAndTooltip) {
  const auto allowedOffline = device("Old phone", 1, false);
  const auto blocked = device("Tablet", 2);
  blocked->isBlocked = true;
  blocked->pausedUntil = now().adding(3600);  // a block wins over a pause
  const auto paused = device("Console", 3);
  paused->pausedUntil = now().adding(3600);
  const auto scheduled = device("Laptop", 4, false);
  // The window opened ten minutes ago and closes in thirty, so it is in force now. Its end reads
  // 8:56 PM, which puts the present at 8:26 PM and the end of the one-hour pause at 9:26 PM.
  testsupport::addBlockWindow(context(), "Bedtime", minuteNow - 10, minuteNow + 30, nullptr, scheduled.get());
  const auto allowed = device("Phone", 5);
  context().save();
  const auto map = makeMap();

  using Badge = NetworkMapViewModel::Badge;
  // An empty `ring` is expected only for a device that is allowed but offline; a restriction shows
  // its colour either way, as the offline laptop does. A device allowed and online has a green
  // ring and no badge.
  struct Expected {
    std::shared_ptr<Device> device;
    std::optional<AccessTint> ring;
    std::optional<Badge> badge;
    QString help;
  };
  const std::vector<Expected> table = {
      {allowedOffline, std::nullopt, std::nullopt, "Old phone · Offline"},
      {blocked, AccessTint::red, Badge{"nosign", AccessTint::red}, "Tablet · Online · Blocked"},
      {paused, AccessTint::orange, Badge{"pause.fill", AccessTint::orange}, "Console · Online · Paused until 9:26 PM"},
      {scheduled, AccessTint::indigo, Badge{"moon.fill", AccessTint::indigo},
       "Laptop · Offline · Bedtime until 8:56 PM"},
      {allowed, AccessTint::green, std::nullopt, "Phone · Online"},
  };
  ASSERT_EQ(map->deviceNodes().size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& node = map->deviceNodes()[i];
    SCOPED_TRACE(node.name.toStdString());
    EXPECT_EQ(node.id, table[i].device->id());
    EXPECT_EQ(node.ringTint, table[i].ring);
    EXPECT_EQ(node.badge, table[i].badge);
    EXPECT_EQ(testsupport::plain(node.helpText), table[i].help);
  }

  // The pause runs out: the next tick of the map's clock draws the console without its badge.
  rig.clock.advance(3600);
  // Time passing saves nothing, so no save tells the map to look again; it works out each device's
  // state when it rebuilds.
  map->rebuild();
  EXPECT_EQ(map->deviceNodes()[2].badge, std::nullopt);
}

TEST_F(NetworkMapViewModelTest, ADevicesMenuIsItsAccessControls) {
  const auto phone = device("Phone", 1);
  const auto map = makeMap();
  const std::vector<AccessMenuItem> menu = map->deviceMenu(phone->id());
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].title, "Pause Internet");
  EXPECT_EQ(menu[1].title, "Block Internet");
  // `action` is dereferenced without a check, so the chosen entry must have one; entry 1 is the
  // block, as asserted above.
  map->deviceMenuChosen(phone->id(), *menu[1].action);
  rig.settle();
  EXPECT_TRUE(phone->isBlocked);
  EXPECT_EQ(map->deviceNodes().front().badge->symbol, "nosign") << "the save redraws the node";
  EXPECT_TRUE(map->deviceMenu(UUID::random()).empty());
}

}  // namespace
}  // namespace hearthwall
