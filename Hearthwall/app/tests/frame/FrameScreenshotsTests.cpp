// Pictures of the window's frame over fake services, for review: the root on the map (and with the
// inspector open), the setup sheet, the alert of a failed change, the notice of a desktop without a
// tray, the store-error view and the tray window. Written under build/screenshots/frame/.
#include <gtest/gtest.h>

// Before any Qt header: the fakes name a member emit(), which Qt defines away.
#include "Hearthwall/testing/AppRig.h"

#include <QApplication>

#include "Hearthwall/app/frame/AppScenes.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/frame/RootView.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {
namespace {

QString picture(const char* name) {
  return QStringLiteral(HEARTHWALL_SCREENSHOTS "/frame/") + QString::fromUtf8(name) + QStringLiteral(".png");
}

class FrameScreenshots : public testing::Test {
 protected:
  FrameScreenshots() {
    kit::applyTheme(*qApp);
    rig.daemon->answerStatus(testsupport::runningStatus());
  }

  // The program's scenes with the main window open, the services started and settled.
  AppScenes& open(bool setupDone = true, bool tray = true) {
    rig.defaults->set("app.onboardingCompleted", setupDone);
    app = rig.make();
    scenes = std::make_unique<AppScenes>(*app, FrameSlots{}, AppScenes::Options{[] {}, [tray] { return tray; }, {}});
    scenes->openMainWindow();
    settle();
    return *scenes;
  }
  void settle() {
    rig.settle();
    QCoreApplication::processEvents();
  }
  RootView& root() { return *dynamic_cast<RootView*>(scenes->mainWindow()->centralWidget()); }
  void save(const char* name) {
    MainWindow& window = *scenes->mainWindow();
    EXPECT_TRUE(kit::saveScreenshot(window, picture(name), window.size()));
  }

  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app;
  std::unique_ptr<AppScenes> scenes;
};

TEST_F(FrameScreenshots, RootOnTheMap) {
  open();
  save("root-map");
  root().model().setSelectedDeviceID(UUID::random());
  settle();
  save("root-map-inspector");
  root().model().setSelection(SidebarItem::people);
  settle();
  save("root-people");
}

TEST_F(FrameScreenshots, RootWithTheSetupSheet) {
  open(false);
  ASSERT_TRUE(root().onboardingSheet());
  save("root-setup-sheet");
}

TEST_F(FrameScreenshots, RootWithTheAlert) {
  open();
  app->services()->devices->setLastError("The household store is read-only.");
  settle();
  ASSERT_TRUE(root().alert());
  save("root-alert");
}

TEST_F(FrameScreenshots, RootWithTheNoTrayNotice) {
  open(true, false);
  ASSERT_EQ(scenes->mainWindow()->noticeTitle(), QString::fromLatin1(AppScenes::noTrayTitle));
  save("root-no-tray-notice");
}

TEST_F(FrameScreenshots, StoreError) {
  rig.storeFailure = "unable to open database file: /home/ada/.local/share/Hearthwall/Hearthwall.store";
  open();
  save("store-error");
}

TEST_F(FrameScreenshots, TrayWindow) {
  open();
  scenes->toggleTrayWindow();
  ASSERT_TRUE(scenes->trayWindow());
  EXPECT_TRUE(kit::saveScreenshot(*scenes->trayWindow(), picture("tray-window")));
}

}  // namespace
}  // namespace hearthwall
