// The network map on the offscreen platform over the whole app on fakes, driven by synthetic
// events: drops onto a person's node assign the dragged devices (and anything else is refused),
// the hovered node is the target, clicks select and clear, a short background drag does not pan,
// the link layer lets clicks through, the zoom buttons, context menus by kind, the empty state;
// and the pictures of the map, the empty map and the nodes.
#include <gtest/gtest.h>

#include <iostream>

// Before Qt: its `emit` keyword would otherwise rewrite the fake session events' emit().
#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/testing/Household.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsScene>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QToolButton>
#include <QWheelEvent>

#include "Hearthwall/app/frame/FrameSlots.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/frame/RootView.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/networkmap/MapNodes.h"
#include "Hearthwall/app/networkmap/NetworkMapScreen.h"
#include "Hearthwall/viewmodels/frame/RootViewModel.h"
#include "HearthwallData/ModelContext.h"
#include "testing/QtTests.h"

namespace hearthwall {
namespace {

using Key = MapLayout::GroupKey;

class NetworkMapScreenTest : public testing::Test {
 protected:
  void SetUp() override { kit::applyTheme(*qApp); }

  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  ModelContext& context() { return app->services()->container->mainContext(); }

  std::shared_ptr<Profile> person(const std::string& name, const std::string& avatar = "person.fill") {
    return testsupport::addProfile(context(), name, avatar);
  }
  std::shared_ptr<Device> device(std::string name, double firstSeen, DeviceType type = DeviceType::phone,
                                 Profile* owner = nullptr, bool online = true) {
    return testsupport::addDevice(context(), {}, Moment{firstSeen}, [&](Device& record) {
      record.customName = std::move(name);
      record.setType(type);
      record.isOnline = online;
      if (owner) context().setProfile(record, owner);
    });
  }
  NetworkMapScreen& screen() {
    if (!screen_) {
      screen_ = std::make_unique<NetworkMapScreen>(environment(), root, clock);
      screen_->resize(1000, 700);
      screen_->show();
      QApplication::processEvents();
    }
    return *screen_;
  }
  QWidget* viewport() { return screen().mapView()->viewport(); }
  // The main window at its default size, set up, on the map; the map screen in it.
  NetworkMapScreen* openInWindow(MainWindow& window) {
    app->services()->filterSync->settings().setOnboardingCompleted(true);
    auto* rootView = new RootView(environment(), registeredViews(), window.sheets());
    window.setContent(rootView);
    window.show();
    rig.settle();
    QApplication::processEvents();
    return dynamic_cast<NetworkMapScreen*>(rootView->screen());
  }
  QPoint at(QGraphicsItem* item) { return item->pos().toPoint(); }
  // A household of `groups` groups in place of the one stored: people with none to three phones
  // (one with a 30-character name), and five printers of nobody's.
  void bigHousehold(int groups) {
    rig.settle();
    for (const auto& record : context().fetch<Device>()) context().deleteRecord(*record);
    for (const auto& record : context().fetch<Profile>()) context().deleteRecord(*record);
    context().save();
    int next = 0;
    for (int n = 0; n < groups - 1; ++n) {
      const std::string name = n == 3 ? "Hana-Marie Constance-Whitfield" : "Person " + std::to_string(n + 10);
      const auto owner = person(name);
      for (int d = 0; d < n % 4; ++d)
        device(name + "'s device " + std::to_string(d), ++next, DeviceType::phone, owner.get());
    }
    for (int d = 0; d < 5; ++d) device("Printer " + std::to_string(d), ++next, DeviceType::printer);
    context().save();
  }

  void mouse(QEvent::Type type, QPoint point, Qt::MouseButtons buttons = Qt::LeftButton) {
    QMouseEvent event(type, QPointF(point), viewport()->mapToGlobal(QPointF(point)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport(), &event);
  }
  void click(QPoint point) {
    mouse(QEvent::MouseButtonPress, point);
    mouse(QEvent::MouseButtonRelease, point, Qt::NoButton);
  }
  void backgroundDrag(QPoint from, QPoint to) {
    mouse(QEvent::MouseButtonPress, from);
    mouse(QEvent::MouseMove, to);
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
  }
  // Drags `text` in over `point` and drops it there; whether the drop was taken.
  bool dropText(const QString& text, QPoint point, bool drop = true) {
    QMimeData data;
    data.setText(text);
    QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &enter);
    QDragMoveEvent move(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &move);
    if (!drop) return move.isAccepted();
    QDropEvent dropped(QPointF(point), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &dropped);
    return dropped.isAccepted();
  }

  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
  RootViewModel root{environment()};
  // The rig's moment in a fixed zone, in US English.
  std::shared_ptr<const Calendar> calendar = std::make_shared<FixedOffsetCalendar>(0);
  ViewClock clock{&rig.clock, [this] { return calendar; }, QLocale(QLocale::English, QLocale::UnitedStates)};
  std::unique_ptr<NetworkMapScreen> screen_;
};

TEST_F(NetworkMapScreenTest, DroppingDevicesOnAPersonAssignsEachAndRefusesOtherText) {
  const auto mia = person("Mia");
  const auto laptop = device("Laptop", 10);
  const auto phone = device("Phone", 20);
  GroupNodeItem* miaNode = screen().groupItem(Key::person(mia->id()));
  ASSERT_NE(miaNode, nullptr);

  // Hovering shows the node as the target; the payload of a device's own drag is its id.
  EXPECT_TRUE(dropText(QStringLiteral("hello"), at(miaNode), false)) << "any text may hover";
  EXPECT_EQ(screen().model().dropTarget(), Key::person(mia->id()));
  EXPECT_TRUE(miaNode->node().isTargeted);
  QMimeData* payload = DeviceNodeItem::dragData(laptop->id());
  EXPECT_EQ(payload->text(), QString::fromStdString(laptop->id().description()));
  delete payload;

  EXPECT_FALSE(dropText(QStringLiteral("Laptop"), at(miaNode))) << "no id in it: refused";
  EXPECT_EQ(screen().model().dropTarget(), std::nullopt);
  EXPECT_TRUE(dropText(NetworkMapViewModel::dragText(laptop->id()) + "\n" + NetworkMapViewModel::dragText(phone->id()),
                       at(screen().groupItem(Key::person(mia->id())))));
  rig.settle();
  EXPECT_EQ(laptop->profile(), mia.get());
  EXPECT_EQ(phone->profile(), mia.get());

  // Back onto "Unassigned", which reappears for the purpose once it has a device.
  const auto tv = device("TV", 30);
  GroupNodeItem* unassigned = screen().groupItem(Key::unassigned());
  ASSERT_NE(unassigned, nullptr);
  screen().finishRelayout();
  EXPECT_TRUE(dropText(NetworkMapViewModel::dragText(laptop->id()), at(screen().groupItem(Key::unassigned()))));
  rig.settle();
  EXPECT_EQ(laptop->profile(), nullptr);
  EXPECT_EQ(tv->profile(), nullptr);
}

TEST_F(NetworkMapScreenTest, ClicksSelectAndClearAndAShortDragIsStillAClick) {
  const auto mia = person("Mia");
  const auto laptop = device("Laptop", 10, DeviceType::computer, mia.get());
  DeviceNodeItem* node = screen().deviceItem(laptop->id());
  ASSERT_NE(node, nullptr);
  click(at(node));
  EXPECT_EQ(root.selectedDeviceID(), laptop->id());
  EXPECT_TRUE(screen().deviceItem(laptop->id())->node().isSelected);

  // A point on the line between the router and Mia's node: the links take no clicks.
  const QPointF router = screen().routerItem()->pos();
  const QPointF group = screen().groupItem(Key::person(mia->id()))->pos();
  const QPoint onLink = (router + (group - router) * 0.5).toPoint();
  ASSERT_TRUE(screen().mapView()->items(onLink).isEmpty()) << "the link layer is never hit";
  backgroundDrag(onLink, onLink + QPoint(6, 6));
  EXPECT_EQ(root.selectedDeviceID(), std::nullopt) << "under 10 points: a click on the background";
  EXPECT_EQ(screen().model().pan(), QPointF());

  const QPointF before = screen().routerItem()->pos();
  backgroundDrag(onLink, onLink + QPoint(40, -30));
  EXPECT_EQ(screen().model().pan(), QPointF(40, -30));
  EXPECT_EQ(screen().routerItem()->pos(), before + QPointF(40, -30));
}

TEST_F(NetworkMapScreenTest, ZoomButtonsAndFitMoveTheNodesButNotTheirSize) {
  const auto mia = person("Mia");
  const auto laptop = device("Laptop", 10, DeviceType::computer, mia.get());
  screen();
  auto* zoomIn = screen().findChild<QToolButton*>("zoomIn");
  auto* zoomOut = screen().findChild<QToolButton*>("zoomOut");
  auto* fit = screen().findChild<QToolButton*>("fit");
  ASSERT_TRUE(zoomIn && zoomOut && fit);
  EXPECT_EQ(zoomOut->toolTip(), kit::toolTipText("Zoom out"));
  const QPointF router = screen().routerItem()->pos();
  const QPointF near = screen().deviceItem(laptop->id())->pos() - router;
  for (int i = 0; i < 7; ++i) zoomIn->click();
  EXPECT_EQ(screen().model().zoom(), 4);
  const QPointF far = screen().deviceItem(laptop->id())->pos() - screen().routerItem()->pos();
  EXPECT_NEAR(far.x(), near.x() * 4, 1e-6);
  EXPECT_NEAR(far.y(), near.y() * 4, 1e-6);
  EXPECT_EQ(screen().deviceItem(laptop->id())->scale(), 1.2) << "device nodes stop growing at 1.2";
  for (int i = 0; i < 20; ++i) zoomOut->click();
  EXPECT_EQ(screen().model().zoom(), 0.4);
  EXPECT_EQ(screen().deviceItem(laptop->id())->scale(), 0.65) << "and stop shrinking at 0.65";
  fit->click();
  EXPECT_EQ(screen().model().zoom(), 1);
  EXPECT_EQ(screen().routerItem()->pos(), router);
}

TEST_F(NetworkMapScreenTest, ContextMenusByKind) {
  const auto mia = person("Mia");
  const auto tv = device("TV", 10);
  screen();
  std::unique_ptr<QMenu> menu(screen().menuAt(at(screen().groupItem(Key::person(mia->id())))));
  ASSERT_NE(menu, nullptr);
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "Pause All of Mia's Devices");
  ASSERT_NE(actions[0]->menu(), nullptr);
  QStringList presets;
  for (QAction* preset : actions[0]->menu()->actions()) presets << preset->text();
  EXPECT_EQ(presets, (QStringList{"15 Minutes", "30 Minutes", "1 Hour", "2 Hours", "Until Tomorrow Morning"}));
  EXPECT_EQ(actions[1]->text(), "Resume All");

  EXPECT_EQ(screen().menuAt(at(screen().groupItem(Key::unassigned()))), nullptr);
  EXPECT_EQ(screen().menuAt(at(screen().routerItem())), nullptr);
  EXPECT_EQ(screen().menuAt(QPoint(5, 650)), nullptr) << "the background";

  // A device's node: its access controls, which act on it.
  std::unique_ptr<QMenu> deviceMenu(screen().menuAt(at(screen().deviceItem(tv->id()))));
  ASSERT_NE(deviceMenu, nullptr);
  ASSERT_EQ(deviceMenu->actions().size(), 2);
  EXPECT_EQ(deviceMenu->actions()[0]->text(), "Pause Internet");
  EXPECT_EQ(deviceMenu->actions()[0]->menu()->actions().size(), 5);
  EXPECT_EQ(deviceMenu->actions()[1]->text(), "Block Internet");
  deviceMenu->actions()[1]->trigger();
  rig.settle();
  EXPECT_TRUE(tv->isBlocked);
}

TEST_F(NetworkMapScreenTest, TheEmptyStateCoversAMapWithTheRouterAndAnEmptyGroup) {
  auto* empty = static_cast<kit::EmptyStatePanel*>(screen().findChild<QWidget*>("emptyState"));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->title(), "No devices yet");
  ASSERT_NE(screen().groupItem(Key::unassigned()), nullptr);
  EXPECT_LT(screen().groupItem(Key::unassigned())->pos().y(), screen().routerItem()->pos().y()) << "above the router";
  EXPECT_TRUE(
      kit::saveScreenshot(screen(), QStringLiteral(HEARTHWALL_SCREENSHOTS "/map/empty-map.png"), QSize(900, 640)));

  device("Phone", 10);
  EXPECT_FALSE(empty->isVisible());
}

TEST_F(NetworkMapScreenTest, APinchFollowsTheGestureAndEndsWithinTheZoomLimits) {
  screen();
  const auto gesture = [&](Qt::NativeGestureType type, double value) {
    const QPointF point(500, 350);
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, point, point,
                              viewport()->mapToGlobal(point), value, QPointF());
    QApplication::sendEvent(viewport(), &event);
  };
  const QPointF group = screen().groupItem(Key::unassigned())->pos() - screen().routerItem()->pos();
  gesture(Qt::BeginNativeGesture, 0);
  gesture(Qt::ZoomNativeGesture, 1.0);
  gesture(Qt::ZoomNativeGesture, 2.0);
  EXPECT_DOUBLE_EQ(screen().model().pinch(), 6) << "2 × 3, beyond the zoom's limit while it lasts";
  const QPointF pinched = screen().groupItem(Key::unassigned())->pos() - screen().routerItem()->pos();
  EXPECT_NEAR(pinched.y(), group.y() * 6, 1e-6);
  gesture(Qt::EndNativeGesture, 0);
  EXPECT_EQ(screen().model().pinch(), 1);
  EXPECT_EQ(screen().model().zoom(), 4);
}

TEST_F(NetworkMapScreenTest, ANewGroupListMovesTheNodesInAShortAnimation) {
  const auto mia = person("Mia");
  const auto laptop = device("Laptop", 10);
  screen();
  const QPointF before = screen().deviceItem(laptop->id())->pos();
  context().setProfile(*laptop, mia.get());
  context().save();
  ASSERT_TRUE(screen().isRelayouting());
  EXPECT_EQ(screen().deviceItem(laptop->id())->pos(), before) << "it starts from where it stood";
  ASSERT_TRUE(runEventsUntil([&] { return !screen().isRelayouting(); }));
  const NetworkMapViewModel::DeviceNode node = screen().model().deviceNodes().front();
  const MapTransform transform = screen().model().transform(QSizeF(viewport()->size()));
  EXPECT_EQ(screen().deviceItem(laptop->id())->pos(), transform.apply(node.position)) << "and ends at its new place";

  laptop->customName = "Mia's laptop";
  context().save();
  EXPECT_FALSE(screen().isRelayouting()) << "a new name is drawn at once";
}

TEST_F(NetworkMapScreenTest, ANodesTooltipShowsANetworkNameAsText) {
  const auto tv = device("<b>TV</b> & <a href='x'>co</a>", 10);
  const QString tip = screen().deviceItem(tv->id())->toolTip();
  EXPECT_EQ(tip, kit::toolTipText("<b>TV</b> & <a href='x'>co</a> · Online"));
  EXPECT_FALSE(tip.contains("<b>")) << "escaped, never read as markup";
}

// Thirty-two people, each with a phone, and an unassigned laptop, in the window at 1200 x 780
// (the map beside the sidebar): fitted, every group stands inside the map and nothing the map draws
// covers anything else (a group's disc, title and count, a device's disc and its name where shown,
// the router); zoomed out as far as it goes, the groups still stand apart, drawn smaller.
TEST_F(NetworkMapScreenTest, ABigHouseholdFitsTheWindowAndNothingCoversAnything) {
  for (int i = 0; i < 32; ++i) {
    const std::string name = "Person " + std::to_string(i + 10);
    const auto owner = person(name);
    device(name + "'s phone", i, DeviceType::phone, owner.get());
  }
  device("Laptop", 100, DeviceType::computer);
  MainWindow window;
  NetworkMapScreen* map = openInWindow(window);
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(window.size(), QSize(1200, 780));

  const auto expectNothingCovered = [&](bool fitted) {
    map->finishRelayout();
    QApplication::processEvents();
    std::vector<std::pair<std::string, QRectF>> drawn;
    drawn.emplace_back("router", map->routerItem()->sceneBoundingRect());
    const QRectF inView = QRectF(map->mapView()->viewport()->rect());
    for (const auto& group : map->model().groups()) {
      GroupNodeItem* node = map->groupItem(group.key);
      ASSERT_NE(node, nullptr);
      const QRectF area = node->mapRectToScene(node->footprint());
      if (fitted) {
        EXPECT_TRUE(inView.contains(area)) << node->node().title.toStdString() << " is cut off";
      }
      drawn.emplace_back(node->node().title.toStdString(), area);
      for (const UUID& id : group.deviceIDs) {
        DeviceNodeItem* item = map->deviceItem(id);
        ASSERT_NE(item, nullptr);
        drawn.emplace_back(item->node().name.toStdString(), item->mapRectToScene(item->discArea()));
        if (item->nameShown())
          drawn.emplace_back(item->node().name.toStdString() + "'s name", item->mapRectToScene(item->nameArea()));
      }
    }
    for (std::size_t a = 0; a < drawn.size(); ++a) {
      for (std::size_t b = a + 1; b < drawn.size(); ++b) {
        if (drawn[a].first + "'s name" == drawn[b].first) continue;  // a name under its own disc
        EXPECT_FALSE(drawn[a].second.intersects(drawn[b].second)) << drawn[a].first << " and " << drawn[b].first;
      }
    }
  };
  expectNothingCovered(true);
  EXPECT_TRUE(kit::saveScreenshot(window, QStringLiteral(HEARTHWALL_SCREENSHOTS "/map/window-map-32-people.png"),
                                  window.size()));
  for (int i = 0; i < 10; ++i) map->model().zoomOut();
  ASSERT_EQ(map->model().zoom(), MapZoom::minimum);
  expectNothingCovered(false);
  EXPECT_TRUE(kit::saveScreenshot(
      window, QStringLiteral(HEARTHWALL_SCREENSHOTS "/map/window-map-32-people-smallest.png"), window.size()));
}

// Households of 6, 32 and 43 groups (people with none to three devices each, and a few devices of
// nobody's) in the window at 1200 x 780, at the fit, x1.95, x2, x2.44 and x4: every person's name
// reads (9 px or more), nothing the map draws covers anything else (the router, a group's disc,
// title and count, a device's disc with its badge, a name where one is drawn), and every device
// name drawn reads too. At the fit the small household's ring and the 32 groups' grid lie wholly
// inside the map; the 43 groups' grid, too tall for it at a size that reads, shows its router and
// first rows and pans down to the rest. Measured sizes are printed; pictured at the fit, x1.95 and
// x4 (build/screenshots/map/map-<n>-groups-zoom-<steps>.png).
TEST_F(NetworkMapScreenTest, NamesReadAndNothingCoversAnythingAtEveryZoom) {
  struct Case {
    int groups;
    const char* picture;
    bool wholeAtFit;
  };
  for (const Case& household :
       {Case{6, "map-6-groups", true}, Case{32, "map-32-groups", true}, Case{43, "map-43-groups", false}}) {
    SCOPED_TRACE(testing::Message() << household.groups << " groups");
    bigHousehold(household.groups);
    MainWindow window;
    NetworkMapScreen* map = openInWindow(window);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->model().groups().size(), static_cast<std::size_t>(household.groups));
    const double namePixels = DeviceNodeItem::namePixelSize();
    const double titlePixels = GroupNodeItem::titlePixelSize();

    struct Zoom {
      int steps;     // presses of Zoom In from the fit
      double pinch;  // then a pinch of this much
    };
    for (const Zoom zoom : {Zoom{0, 1}, Zoom{3, 1}, Zoom{0, 2}, Zoom{4, 1}, Zoom{7, 1}}) {
      map->model().fitToWindow();
      for (int step = 0; step < zoom.steps; ++step) map->model().zoomIn();
      if (zoom.pinch != 1) map->model().pinchEnded(zoom.pinch);
      map->finishRelayout();
      QApplication::processEvents();
      SCOPED_TRACE(testing::Message() << "zoom " << map->model().zoom());
      const QRectF inView = QRectF(map->mapView()->viewport()->rect());
      std::vector<std::pair<std::string, QRectF>> drawn;
      std::vector<std::pair<std::string, QRectF>> names;
      drawn.emplace_back("router", map->routerItem()->sceneBoundingRect());
      int shown = 0;
      int devices = 0;
      double smallestTitle = 100;
      for (const auto& group : map->model().groups()) {
        GroupNodeItem* node = map->groupItem(group.key);
        ASSERT_NE(node, nullptr);
        const std::string title = node->node().title.toStdString();
        smallestTitle = std::min(smallestTitle, node->scale() * titlePixels);
        EXPECT_GE(node->scale() * titlePixels, 9 - 1e-9) << title << "'s name";
        drawn.emplace_back(title, node->mapRectToScene(node->footprint()));
        for (const UUID& id : group.deviceIDs) {
          DeviceNodeItem* item = map->deviceItem(id);
          ASSERT_NE(item, nullptr);
          ++devices;
          const std::string name = item->node().name.toStdString();
          drawn.emplace_back(name, item->mapRectToScene(item->discArea()));
          if (!item->nameShown()) continue;
          ++shown;
          EXPECT_GE(item->scale() * namePixels * item->nameArea().height() / item->nameArea(1).height(), 9) << name;
          names.emplace_back(name + "'s name", item->mapRectToScene(item->nameArea()));
        }
      }
      if (zoom.steps == 0 && zoom.pinch == 1) {
        if (household.wholeAtFit) {
          for (const auto& [what, area] : drawn) EXPECT_TRUE(inView.contains(area)) << what << " is cut off";
          for (const auto& [what, area] : names) EXPECT_TRUE(inView.contains(area)) << what << " is cut off";
        } else {
          // Taller than the map: the router and the first row whole, nothing cut at the sides.
          EXPECT_TRUE(inView.contains(drawn.front().second)) << "the router";
          EXPECT_TRUE(inView.contains(drawn[1].second)) << "the first person";
          for (const auto& [what, area] : drawn) {
            EXPECT_GE(area.left(), inView.left()) << what;
            EXPECT_LE(area.right(), inView.right()) << what;
          }
        }
      }
      for (std::size_t a = 0; a < drawn.size(); ++a) {
        for (std::size_t b = a + 1; b < drawn.size(); ++b) {
          EXPECT_FALSE(drawn[a].second.intersects(drawn[b].second)) << drawn[a].first << " and " << drawn[b].first;
        }
      }
      for (std::size_t a = 0; a < names.size(); ++a) {
        for (std::size_t b = 0; b < drawn.size(); ++b) {
          if (names[a].first == drawn[b].first + "'s name") continue;
          EXPECT_FALSE(names[a].second.intersects(drawn[b].second)) << names[a].first << " and " << drawn[b].first;
        }
        for (std::size_t b = a + 1; b < names.size(); ++b) {
          EXPECT_FALSE(names[a].second.intersects(names[b].second)) << names[a].first << " and " << names[b].first;
        }
      }
      std::cout << household.groups << " groups at zoom " << map->model().zoom() << ": person names at "
                << smallestTitle << " px or more, " << shown << " of " << devices << " device names shown at "
                << map->deviceItem(map->model().deviceNodes().front().id)->scale() * namePixels << " px\n";
      if (zoom.pinch == 1 && zoom.steps != 4) {
        EXPECT_TRUE(kit::saveScreenshot(window,
                                        QStringLiteral(HEARTHWALL_SCREENSHOTS "/map/%1-zoom-%2.png")
                                            .arg(QString::fromLatin1(household.picture))
                                            .arg(zoom.steps),
                                        window.size()));
      }
    }
  }
}

// A map taller than its view at the fit (43 groups in the window) goes on where the user goes:
// a device chosen from the keyboard beyond the view's edge is brought into it, the wheel pans,
// and Ctrl with the wheel zooms a step a notch.
TEST_F(NetworkMapScreenTest, AMapTallerThanItsViewFollowsTheKeyboardAndTheWheel) {
  bigHousehold(43);
  MainWindow window;
  NetworkMapScreen* map = openInWindow(window);
  ASSERT_NE(map, nullptr);
  QGraphicsView* view = map->mapView();
  const QRectF inView = QRectF(view->viewport()->rect());
  const auto key = [&](int code) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
  };
  const UUID last = map->model().deviceNodes().back().id;
  ASSERT_FALSE(inView.contains(map->deviceItem(last)->sceneBoundingRect())) << "the last device starts out of view";
  key(Qt::Key_End);
  EXPECT_EQ(map->model().selection(), last);
  EXPECT_TRUE(inView.contains(map->deviceItem(last)->sceneBoundingRect())) << "brought into view";
  key(Qt::Key_Home);
  const UUID first = map->model().deviceNodes().front().id;
  EXPECT_TRUE(inView.contains(map->deviceItem(first)->sceneBoundingRect())) << "and back";

  const auto wheel = [&](QPoint angle, Qt::KeyboardModifiers modifiers) {
    const QPointF point(400, 300);
    QWheelEvent event(point, view->viewport()->mapToGlobal(point), QPoint(), angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &event);
  };
  const QPointF before = map->routerItem()->pos();
  wheel(QPoint(0, -120), Qt::NoModifier);
  EXPECT_LT(map->routerItem()->pos().y(), before.y()) << "a notch towards the user moves the map up";
  EXPECT_EQ(map->routerItem()->pos().x(), before.x());
  wheel(QPoint(0, 120), Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(map->model().zoom(), 1.25);
}

class NetworkMapPictures : public NetworkMapScreenTest {
 protected:
  void SetUp() override {
    NetworkMapScreenTest::SetUp();
    const auto ava = person("Ava", "🦊");
    const auto ben = person("Ben", "gamecontroller.fill");
    const auto cleo = person("Cleo", "star.fill");
    const Moment now = rig.clock.now();
    laptop = device("Ava's MacBook Air", 1, DeviceType::computer, ava.get());
    device("Ava's iPhone", 2, DeviceType::phone, ava.get());
    blocked = device("Ava's iPad", 3, DeviceType::tablet, ava.get());
    blocked->isBlocked = true;
    const auto watch = device("Apple Watch", 4, DeviceType::watch, ava.get(), false);
    offline = watch;
    paused = device("Ben's Switch", 5, DeviceType::console, ben.get());
    paused->pausedUntil = now.adding(3600);
    scheduled = device("Ben's phone", 6, DeviceType::phone, ben.get());
    testsupport::addBlockWindow(context(), "Bedtime", 0, 0, nullptr, scheduled.get());
    device("Living room TV with a very long name indeed", 7, DeviceType::tv, ben.get());
    device("Cleo's Chromebook", 8, DeviceType::computer, cleo.get());
    device("Cleo's Kindle", 9, DeviceType::tablet, cleo.get(), false);
    device("HP LaserJet", 10, DeviceType::printer);
    device("Nest Cam", 11, DeviceType::camera);
    device("", 12, DeviceType::unknown)->macAddresses = {"3a:f1:09:42:be:77"};
    auto router = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "Archer C7", "192.168.1.1",
                                           RouterAdapterType::openWrt, std::nullopt, std::nullopt);
    context().insert(router);
    context().save();
    root.setSelectedDeviceID(laptop->id());
  }

  std::shared_ptr<Device> laptop, blocked, offline, paused, scheduled;
};

TEST_F(NetworkMapPictures, AHouseholdOfThreePeopleAndTwelveDevices) {
  screen().resize(1200, 800);
  screen().finishRelayout();
  EXPECT_EQ(screen().model().deviceNodes().size(), 12u);
  EXPECT_TRUE(
      kit::saveScreenshot(screen(), QStringLiteral(HEARTHWALL_SCREENSHOTS "/map/network-map.png"), QSize(1200, 800)));
  screen().model().zoomOut();
  screen().model().zoomOut();
  EXPECT_TRUE(kit::saveScreenshot(screen(), QStringLiteral(HEARTHWALL_SCREENSHOTS "/map/network-map-zoomed-out.png"),
                                  QSize(1200, 800)));
}

// Zoomed out as far as it goes, the nodes stay legible (no smaller than 0.65) while the layout
// shrinks further: a group's devices then move out from its centre so that no device covers its
// group's title and count (a lone one did) and no name runs into its neighbour's along a fan (the
// unassigned group's did).
TEST_F(NetworkMapPictures, ZoomedOutNoDeviceCoversItsGroupOrItsNeighbour) {
  const auto dana = person("Dana");
  device("Dana's phone with a long name", 13, DeviceType::phone, dana.get());
  for (int i = 0; i < 6; ++i) device("Unnamed sensor in the garden " + std::to_string(i), 20 + i, DeviceType::unknown);
  screen().resize(1200, 780);
  screen().finishRelayout();
  for (int i = 0; i < 10; ++i) screen().model().zoomOut();
  screen().finishRelayout();
  ASSERT_EQ(screen().model().zoom(), MapZoom::minimum);
  for (const auto& group : screen().model().groups()) {
    GroupNodeItem* node = screen().groupItem(group.key);
    ASSERT_NE(node, nullptr);
    const QRectF groupArea = node->mapRectToScene(node->footprint());
    std::vector<QRectF> devices;
    for (const UUID& id : group.deviceIDs) {
      DeviceNodeItem* item = screen().deviceItem(id);
      ASSERT_NE(item, nullptr);
      // What is drawn: the disc, and the name where it is shown.
      std::vector<QRectF> areas{item->mapRectToScene(item->discArea())};
      if (item->nameShown()) areas.push_back(item->mapRectToScene(item->nameArea()));
      for (const QRectF& area : areas) {
        EXPECT_FALSE(area.intersects(groupArea))
            << node->node().title.toStdString() << ": " << item->node().name.toStdString();
        for (const QRectF& other : devices) EXPECT_FALSE(area.intersects(other)) << item->node().name.toStdString();
      }
      devices.insert(devices.end(), areas.begin(), areas.end());
    }
  }
  EXPECT_TRUE(kit::saveScreenshot(screen(), QStringLiteral(HEARTHWALL_SCREENSHOTS "/map/network-map-smallest.png"),
                                  QSize(1200, 780)));
}

TEST_F(NetworkMapPictures, TheNodeGallery) {
  screen();
  const auto nodeOf = [&](const std::shared_ptr<Device>& device) {
    for (const auto& node : screen().model().deviceNodes()) {
      if (node.id == device->id()) return node;
    }
    ADD_FAILURE() << "no node";
    return NetworkMapViewModel::DeviceNode{};
  };
  QGraphicsScene scene(0, 0, 1200, 170);
  QGraphicsView view(&scene);
  view.setFrameShape(QFrame::NoFrame);
  view.setBackgroundBrush(kit::color(kit::ColorRole::windowBackground));
  double x = 60;
  const auto add = [&](QGraphicsItem* item, double width) {
    item->setPos(x, 85);
    scene.addItem(item);
    x += width;
  };
  for (const auto& device : {blocked, offline, laptop, paused, scheduled})
    add(new DeviceNodeItem(nodeOf(device), nullptr), 100);
  NetworkMapViewModel::GroupNode targeted = screen().model().groupNodes().front();
  targeted.isTargeted = true;
  x += 20;
  add(new GroupNodeItem(targeted, nullptr), 140);
  add(new GroupNodeItem(screen().model().groupNodes().back(), nullptr), 150);
  add(new RouterNodeItem(screen().model().routerNode()), 170);
  add(new RouterNodeItem({QStringLiteral("Router"), std::nullopt}), 170);
  EXPECT_TRUE(
      kit::saveScreenshot(view, QStringLiteral(HEARTHWALL_SCREENSHOTS "/map/node-gallery.png"), QSize(1200, 170)));
}

}  // namespace
}  // namespace hearthwall
