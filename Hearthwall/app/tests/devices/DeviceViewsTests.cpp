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
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include "Hearthwall/app/DeviceAccess.h"
#include "Hearthwall/app/DeviceInspector.h"
#include "Hearthwall/app/DevicesScreen.h"
#include "Hearthwall/app/FrameSlots.h"
#include "Hearthwall/app/MainWindow.h"
#include "Hearthwall/app/NewPersonSheet.h"
#include "Hearthwall/app/RootView.h"
#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/Theme.h"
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
    Binding<std::optional<UUID>> binding{[this] { return selected; }, [this](std::optional<UUID> id) { selected = id; }};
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
      {"allowed", home.annasPhone}, {"paused", home.annasLaptop}, {"scheduled", home.bensTablet},
      {"blocked", home.bensConsole}, {"this-mac", home.thisMac},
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

}  // namespace
}  // namespace hearthwall
