// The device views as widgets over the whole app on fakes and a ten-device household: the device
// list (every access state, this computer's badge, the search's empty state, the context menu's
// actions), the inspector with a device and empty, the new person sheet inside the main window
// (Return in its name field creates once), and the access section in each state; each picture
// goes to build/screenshots/devices/.
#include <gtest/gtest.h>

// First: the fakes name a member emit(), which Qt's keyword macros would rewrite.
#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/testing/Household.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include "Hearthwall/app/devices/DeviceAccess.h"
#include "Hearthwall/app/devices/DeviceInspector.h"
#include "Hearthwall/app/devices/DevicesScreen.h"
#include "Hearthwall/app/devices/NewPersonSheet.h"
#include "Hearthwall/app/frame/FrameSlots.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/frame/RootView.h"
#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/viewmodels/kit/WebsiteRulesEditorViewModel.h"
#include "HearthwallData/Device.h"
#include "HearthwallData/Profile.h"

namespace hearthwall {
namespace {

QString picture(const char* name) { return QStringLiteral(HEARTHWALL_SCREENSHOTS "/devices/") + name + ".png"; }

class DeviceViewsTest : public testing::Test {
 protected:
  DeviceViewsTest() {
    kit::applyTheme(*qApp);
    home = testsupport::addSampleHousehold(context(), rig.clock.now());
    // The daemon runs and has seen Anna's phone a few minutes ago.
    auto status = testsupport::runningStatus();
    status.lastLookupByMAC = std::map<std::string, Moment>{{"a4:83:e7:11:22:33", rig.clock.now().adding(-240)}};
    rig.daemon->answerStatus(status);
    app->helperManager()->refresh();
    rig.settle();
  }

  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  ModelContext& context() { return app->services()->container->mainContext(); }

  DevicesScreen* devicesScreen() {
    Binding<std::optional<UUID>> binding{[this] { return selected; },
                                         [this](std::optional<UUID> id) { selected = id; }};
    return new DevicesScreen(new DevicesScreenViewModel(environment(), binding, rig.defaults, clock));
  }

  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
  testsupport::SampleHousehold home;
  std::shared_ptr<const Calendar> calendar = std::make_shared<FixedOffsetCalendar>(0);
  ViewClock clock{&rig.clock, [this] { return calendar; }, QLocale(QLocale::English, QLocale::UnitedStates)};
  std::optional<UUID> selected;
};

TEST_F(DeviceViewsTest, TheDeviceList) {
  std::unique_ptr<DevicesScreen> screen(devicesScreen());
  QTableWidget& table = *screen->table();
  ASSERT_EQ(table.rowCount(), 10);
  EXPECT_EQ(table.horizontalHeaderItem(7)->text(), "Last Seen");
  EXPECT_TRUE(kit::saveScreenshot(*screen, picture("devices-screen"), QSize(1180, 460)));

  // Choosing a row selects the device for the inspector.
  table.selectRow(3);
  ASSERT_TRUE(selected);

  screen->searchField()->setText("  zebra ");
  EXPECT_TRUE(kit::saveScreenshot(*screen, picture("devices-no-results"), QSize(900, 360)));
  screen->searchField()->setText("");
  EXPECT_EQ(table.rowCount(), 10);
}

TEST_F(DeviceViewsTest, AnEmptyStoreSaysSo) {
  for (const auto& device : context().fetch<Device>()) context().deleteRecord(*device);
  context().save();
  std::unique_ptr<DevicesScreen> screen(devicesScreen());
  EXPECT_TRUE(kit::saveScreenshot(*screen, picture("devices-empty"), QSize(900, 360)));
}

TEST_F(DeviceViewsTest, TheInspectorWithADeviceAndEmpty) {
  DeviceInspector inspector(environment(), home.annasPhone->id(), clock);
  EXPECT_EQ(inspector.nameField()->text(), "Anna's iPhone");
  EXPECT_EQ(inspector.personPicker()->currentText(), "Anna");
  EXPECT_EQ(inspector.typePicker()->currentText(), "Phone");
  EXPECT_TRUE(kit::saveScreenshot(inspector, picture("inspector-device"), QSize(380, 1180)));

  DeviceInspector paused(environment(), home.annasLaptop->id(), clock);
  EXPECT_TRUE(kit::saveScreenshot(paused, picture("inspector-paused"), QSize(380, 1000)));

  DeviceInspector empty(environment(), std::nullopt, clock);
  EXPECT_TRUE(kit::saveScreenshot(empty, picture("inspector-empty"), QSize(380, 600)));
}

TEST_F(DeviceViewsTest, TheNewPersonSheetCreatesOnceOnReturnInItsNameField) {
  MainWindow window;
  window.show();
  int created = 0;
  auto* sheet = NewPersonSheet::present(window.sheets(), environment(), [&](std::shared_ptr<Profile>) { ++created; });
  EXPECT_FALSE(sheet->createButton()->isEnabled());
  EXPECT_TRUE(kit::saveScreenshot(window, picture("new-person-sheet"), window.size()));

  sheet->model().setName("Chris");
  EXPECT_TRUE(sheet->createButton()->isEnabled());
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(sheet->nameField(), &press);
  QPointer<NewPersonSheet> guard(sheet);
  rig.settle();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(context().fetchCount<Profile>(), 3u);
  // A second create would have been refused as a duplicate and said so on the sheet.
  ASSERT_TRUE(guard) << "the sheet goes only once the event loop runs";
  EXPECT_FALSE(guard->model().error()) << "the field's Return and the sheet's default button are one press";
}

TEST_F(DeviceViewsTest, TheAccessSectionInEachState) {
  const std::pair<const char*, std::shared_ptr<Device>> states[] = {
      {"allowed", home.annasPhone},  {"paused", home.annasLaptop},         {"scheduled", home.bensTablet},
      {"blocked", home.bensConsole}, {"this-computer", home.thisComputer},
  };
  for (const auto& [name, device] : states) {
    SCOPED_TRACE(name);
    kit::GroupedForm form;
    auto* model = new AccessControlsViewModel(environment(), device->id(), clock, &form);
    new DeviceAccessSection(*form.addSection(QString::fromUtf8(AccessControlsViewModel::header)), *model);
    EXPECT_TRUE(kit::saveScreenshot(form, picture((std::string("access-") + name).c_str()), QSize(380, 220)));
  }
}

TEST_F(DeviceViewsTest, TheWindowShowsTheListAndTheInspectorOfTheChosenRow) {
  // The setup is done: its sheet would cover the screens.
  app->services()->filterSync->settings().setOnboardingCompleted(true);
  MainWindow window;
  auto* root = new RootView(environment(), registeredViews(), window.sheets());
  window.setContent(root);
  window.show();
  rig.settle();
  root->model().setSelection(SidebarItem::devices);
  QCoreApplication::processEvents();
  auto* screen = dynamic_cast<DevicesScreen*>(root->screen());
  ASSERT_NE(screen, nullptr) << "the devices entry shows the device list";

  screen->table()->selectRow(1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  ASSERT_TRUE(root->model().selectedDeviceID());
  auto* inspector = dynamic_cast<DeviceInspector*>(root->inspector());
  ASSERT_NE(inspector, nullptr);
  EXPECT_EQ(inspector->model().deviceID(), root->model().selectedDeviceID()) << "the chosen row, inspected";

  // "New Person…" puts its sheet in this window.
  inspector->model().selectPerson(DeviceInspectorViewModel::newPersonTag());
  EXPECT_EQ(window.sheets().count(), 1);
}

// The column widths by the room the table has: each column between its minimum and ideal width,
// the name column taking what is left; under the minimums the columns the inspector and the name
// cell already tell step aside, and a name column that must show a MAC address keeps its width.
TEST(DeviceListColumns, FitTheRoomTheyHave) {
  const DevicesScreen::Column columns[] = {{"Name", 200, 240},      {"Access", 70, 120},      {"Person", 80, 110},
                                           {"Type", 70, 90},        {"IP Address", 100, 110}, {"Vendor", 90, 140},
                                           {"Connection", 90, 130}, {"Last Seen", 80, 100}};
  struct Case {
    int room;
    int nameMinimum;
    std::vector<int> hidden;
  };
  // 1040 the ideals, 780 the minimums; 960 the list beside the sidebar, 640 with the inspector.
  for (const Case& c : std::vector<Case>{{1300, 200, {}},
                                         {1040, 200, {}},
                                         {960, 200, {}},
                                         {780, 200, {}},
                                         {700, 200, {6}},
                                         {640, 200, {6, 3}},
                                         {640, 280, {6, 3, 5}},
                                         {300, 200, {6, 3, 5, 2, 7}}}) {
    SCOPED_TRACE(testing::Message() << "room " << c.room << ", name at least " << c.nameMinimum);
    const auto widths = DevicesScreen::columnWidths(c.room, columns, c.nameMinimum);
    ASSERT_EQ(widths.size(), std::size(columns));
    int used = 0;
    for (std::size_t index = 0; index < widths.size(); ++index) {
      const bool hidden = std::find(c.hidden.begin(), c.hidden.end(), static_cast<int>(index)) != c.hidden.end();
      if (hidden) {
        EXPECT_EQ(widths[index], 0) << columns[index].title;
        continue;
      }
      const int minimum = index == 0 ? std::max(columns[0].minimum, c.nameMinimum) : columns[index].minimum;
      EXPECT_GE(widths[index], minimum) << columns[index].title;
      if (index > 0) {
        EXPECT_LE(widths[index], columns[index].ideal) << columns[index].title;
      }
      used += widths[index];
    }
    // The columns fill the room exactly when they fit; only the last case runs over.
    if (c.room >= 370) {
      EXPECT_EQ(used, c.room);
    }
  }
}

class DeviceListInTheWindow : public DeviceViewsTest {
 protected:
  // The main window at its default size over the household, a few hundred devices more, and this
  // computer known only by its MAC address, on the device list.
  DeviceListInTheWindow() {
    home.thisComputer->hostname.reset();
    home.thisComputer->vendor.reset();
    for (int index = 0; index < 290; ++index) {
      char mac[18];
      std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", index / 256, index % 256);
      testsupport::addDevice(context(), {mac}, rig.clock.now().adding(-600.0 * index), [index](Device& device) {
        device.customName = "Guest device " + std::to_string(index + 1);
        device.currentIP = "192.168.2." + std::to_string(index % 250 + 2);
        device.vendor = index % 3 == 0 ? std::optional<std::string>("Espressif Inc.") : std::nullopt;
        device.connection = index % 2 == 0 ? std::optional<std::string>("Wi-Fi") : std::nullopt;
        device.isOnline = index % 4 != 0;
      });
    }
    context().save();
    app->services()->filterSync->settings().setOnboardingCompleted(true);
    root = new RootView(environment(), registeredViews(), window.sheets());
    window.setContent(root);
    window.show();
    rig.settle();
    root->model().setSelection(SidebarItem::devices);
    settle();
    screen = dynamic_cast<DevicesScreen*>(root->screen());
  }
  void settle() {
    rig.settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The table lays itself out late, and its scroll bar comes with that.
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
  }
  // The shown columns fit the table, each at least its minimum; returns how many are shown.
  int expectColumnsFit() {
    QTableWidget& table = *screen->table();
    const int minimums[] = {200, 70, 80, 70, 100, 90, 90, 80};
    int shown = 0;
    int used = 0;
    for (int column = 0; column < table.columnCount(); ++column) {
      if (table.isColumnHidden(column)) continue;
      ++shown;
      used += table.columnWidth(column);
      EXPECT_GE(table.columnWidth(column), minimums[column])
          << table.horizontalHeaderItem(column)->text().toStdString();
    }
    EXPECT_LE(used, table.viewport()->width()) << "no sideways scroll";
    return shown;
  }
  // The text the name cell of `device` shows.
  QString shownName(const Device& device) {
    QTableWidget& table = *screen->table();
    for (int row = 0; row < table.rowCount(); ++row) {
      if (table.item(row, 0)->data(Qt::UserRole).toString() != QString::fromStdString(device.id().description()))
        continue;
      table.scrollToItem(table.item(row, 0));
      QCoreApplication::processEvents();
      const auto* label = table.cellWidget(row, 0)->findChild<QWidget*>(QStringLiteral("name"));
      if (!label) return {};
      // What NameLabel paints: the name, cut with "…" when its room is short.
      return label->fontMetrics().elidedText(QString::fromStdString(device.displayName()), Qt::ElideRight,
                                             label->width());
    }
    return {};
  }

  MainWindow window;
  RootView* root = nullptr;
  DevicesScreen* screen = nullptr;
};

TEST_F(DeviceListInTheWindow, FitsBesideTheSidebarAndBesideTheInspector) {
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(window.size(), QSize(1200, 780));
  ASSERT_EQ(screen->table()->rowCount(), 300);
  // Each picture first: drawing the window settles the table's late layout (and its scroll bar).
  EXPECT_TRUE(kit::saveScreenshot(window, picture("window-devices"), window.size()));
  EXPECT_EQ(expectColumnsFit(), 8) << "beside the sidebar every column shows";
  // A relative time is never cut: "55 minutes ago" (the widest) fits "Last Seen" with its margins.
  EXPECT_GE(screen->table()->columnWidth(7),
            screen->table()->fontMetrics().horizontalAdvance(QStringLiteral("55 minutes ago")) + 8);
  EXPECT_EQ(shownName(*home.thisComputer), QStringLiteral("8c:85:90:de:ad:01")) << "a MAC address is never cut";

  root->model().setSelectedDeviceID(home.annasPhone->id());
  settle();
  ASSERT_TRUE(root->inspectorPanel()->isVisible());
  EXPECT_EQ(root->inspectorPanel()->width(), RootView::inspectorIdealWidth);
  // Beside the inspector too, without a sideways scroll: the MAC address and its badge widen the
  // name column, so the vendor steps aside as well as the connection and the type.
  EXPECT_TRUE(kit::saveScreenshot(window, picture("window-devices-inspector-mac"), window.size()));
  EXPECT_EQ(expectColumnsFit(), 5);
  EXPECT_EQ(shownName(*home.thisComputer), QStringLiteral("8c:85:90:de:ad:01"));
  // Named, this computer gives the name column back: six columns.
  home.thisComputer->hostname = "hearth-desktop";
  context().save();
  settle();
  EXPECT_TRUE(kit::saveScreenshot(window, picture("window-devices-inspector"), window.size()));
  EXPECT_EQ(expectColumnsFit(), 6);
  // The "This computer" badge follows the name 8 pt after its end, not at the column's far end.
  QWidget* cell = nullptr;
  for (int row = 0; row < screen->table()->rowCount() && !cell; ++row) {
    QWidget* widget = screen->table()->cellWidget(row, 0);
    if (widget && widget->findChild<QWidget*>(QStringLiteral("badge"))) cell = widget;
  }
  ASSERT_NE(cell, nullptr);
  QWidget* name = cell->findChild<QWidget*>(QStringLiteral("name"));
  QWidget* badge = cell->findChild<QWidget*>(QStringLiteral("badge"));
  EXPECT_EQ(badge->x() - name->geometry().right() - 1, 8);
  EXPECT_LE(name->width(), name->sizeHint().width()) << "the name takes no more than it needs";

  // The inspector at 320 keeps its form inside its width, and the website field has room.
  auto* inspector = dynamic_cast<DeviceInspector*>(root->inspector());
  ASSERT_NE(inspector, nullptr);
  ASSERT_NE(inspector->form(), nullptr);
  EXPECT_FALSE(inspector->form()->horizontalScrollBar()->isVisible());
  EXPECT_LE(inspector->form()->widget()->width(), inspector->form()->viewport()->width());
  QLineEdit* site = nullptr;
  for (auto* field : inspector->findChildren<QLineEdit*>()) {
    if (field->placeholderText() == QString::fromLatin1(WebsiteRulesEditorViewModel::fieldPlaceholder)) site = field;
  }
  ASSERT_NE(site, nullptr);
  EXPECT_GE(site->width(), 200) << "the field is not squeezed beside its buttons";
  inspector->form()->verticalScrollBar()->setValue(inspector->form()->verticalScrollBar()->maximum());
  EXPECT_TRUE(kit::saveScreenshot(window, picture("window-devices-inspector-rules"), window.size()));
}

// A name from the network or the parent's rename can be any length: the inspector's title ends in
// "…" at the pane's edge, a long vendor goes under its title and is cut there too, and the pane
// stays 320 wide with nothing beyond its edge (a long title widened it, with a sideways scroll bar
// that pushed every control out of view).
TEST_F(DeviceListInTheWindow, ALongNameAndVendorStayInsideTheInspector) {
  ASSERT_NE(screen, nullptr);
  const std::string longName = "Grandma's living room streaming stick by the big window seat";
  const std::string longVendor = "Hon Hai Precision Industry Company, Ltd.";
  ASSERT_EQ(longName.size(), 60u);
  ASSERT_EQ(longVendor.size(), 40u);
  home.annasPhone->customName = longName;
  home.annasPhone->vendor = longVendor;
  context().save();
  root->model().setSelectedDeviceID(home.annasPhone->id());
  settle();
  auto* inspector = dynamic_cast<DeviceInspector*>(root->inspector());
  ASSERT_NE(inspector, nullptr);
  ASSERT_NE(inspector->form(), nullptr);
  EXPECT_TRUE(kit::saveScreenshot(window, picture("window-devices-inspector-long-name"), window.size()));
  EXPECT_EQ(root->inspectorPanel()->width(), RootView::inspectorIdealWidth);
  kit::GroupedForm& form = *inspector->form();
  EXPECT_FALSE(form.horizontalScrollBar()->isVisible());
  EXPECT_LE(form.widget()->width(), form.viewport()->width());
  // Every label of the form ends inside the pane.
  for (auto* label : form.widget()->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(form.widget())) continue;
    const QRect area(label->mapTo(form.viewport(), QPoint(0, 0)), label->size());
    EXPECT_LE(area.right(), form.viewport()->width()) << label->text().toStdString();
  }
  kit::ElidedLabel* title = nullptr;
  for (auto* label : form.widget()->findChildren<kit::ElidedLabel*>()) {
    if (label->text() == QString::fromStdString(longName)) title = label;
  }
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026))) << title->shownText().toStdString();
  EXPECT_TRUE(title->toolTip().contains("big window seat")) << "the whole name in its tooltip";
  EXPECT_EQ(inspector->nameField()->cursorPosition(), 0) << "the field shows the name's start";
  for (auto* field : {static_cast<QWidget*>(inspector->nameField()), static_cast<QWidget*>(inspector->personPicker()),
                      static_cast<QWidget*>(inspector->typePicker())}) {
    EXPECT_LE(QRect(field->mapTo(form.viewport(), QPoint(0, 0)), field->size()).right(), form.viewport()->width());
  }
}

TEST_F(DeviceListInTheWindow, OnlySortableHeadersCarryTheArrowAndARightClickSelectsNothing) {
  ASSERT_NE(screen, nullptr);
  QTableWidget& table = *screen->table();
  QHeaderView& header = *table.horizontalHeader();
  const auto click = [&](QWidget* target, QPoint at, Qt::MouseButton button) {
    const QPointF local(at);
    const QPointF global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    settle();
  };
  const auto headerPoint = [&](int column) {
    return QPoint(header.sectionViewportPosition(column) + header.sectionSize(column) / 2, header.height() / 2);
  };
  EXPECT_EQ(header.sortIndicatorSection(), 4) << "the address, ascending";

  // "Access" does not sort: the arrow stays where the order is.
  click(header.viewport(), headerPoint(1), Qt::LeftButton);
  EXPECT_EQ(header.sortIndicatorSection(), 4);
  EXPECT_EQ(header.sortIndicatorOrder(), Qt::AscendingOrder);
  // "Name" does: the arrow goes with the order.
  click(header.viewport(), headerPoint(0), Qt::LeftButton);
  EXPECT_EQ(header.sortIndicatorSection(), 0);
  click(header.viewport(), headerPoint(6), Qt::LeftButton);
  EXPECT_EQ(header.sortIndicatorSection(), 0);

  // A right click on a row leaves the selection alone (its menu comes on the context menu
  // event of its own): the inspector stays closed.
  ASSERT_FALSE(root->model().selectedDeviceID());
  const QRect third = table.visualRect(table.model()->index(2, 1));
  click(table.viewport(), third.center(), Qt::RightButton);
  EXPECT_FALSE(root->model().selectedDeviceID());
  EXPECT_TRUE(table.selectedItems().isEmpty());
  EXPECT_FALSE(root->inspectorPanel()->isVisible());
}

// "Device Details" opens or closes the inspector on the first press, whatever came before: a row
// clicked (which opens it) or the toggle itself.
TEST_F(DeviceListInTheWindow, DeviceDetailsOpensAndClosesTheInspectorOnTheFirstPress) {
  ASSERT_NE(screen, nullptr);
  QTableWidget& table = *screen->table();
  QToolButton& toggle = *root->inspectorToggle();
  QWidget& panel = *root->inspectorPanel();
  const auto onScreen = [&] { return panel.isVisible() && panel.width() >= RootView::inspectorMinimumWidth; };
  const auto press = [&] {
    toggle.click();
    settle();
  };
  const QRect row = table.visualRect(table.model()->index(3, 1));
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(row.center()),
                   QPointF(table.viewport()->mapToGlobal(row.center())), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(table.viewport(), &down);
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(row.center()),
                 QPointF(table.viewport()->mapToGlobal(row.center())), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(table.viewport(), &up);
  settle();
  ASSERT_TRUE(root->model().selectedDeviceID());
  EXPECT_TRUE(onScreen()) << "a row clicked opens it";
  press();
  EXPECT_FALSE(panel.isVisible()) << "the first press closes it";
  press();
  EXPECT_TRUE(onScreen()) << "the next opens it";

  // And again from a row: another device chosen while it is closed opens it.
  press();
  ASSERT_FALSE(panel.isVisible());
  table.selectRow(5);
  settle();
  EXPECT_TRUE(onScreen());
}

}  // namespace
}  // namespace hearthwall
