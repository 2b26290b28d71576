// The app's two scenes over the whole service set on fakes: the main window with the root view, or
// the store-error view alone; the tray icon following the user's choice and the desktop's tray;
// closing the window keeping the app while the icon is there and ending it otherwise; the tray
// window holding the menu-bar slot with its ways to the main window and out.
#include <gtest/gtest.h>

// Before any Qt header: the fakes name a member emit(), which Qt defines away.
#include "Hearthwall/testing/AppRig.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "Hearthwall/app/AppScenes.h"
#include "Hearthwall/app/MainWindow.h"
#include "Hearthwall/app/RootView.h"
#include "Hearthwall/app/StoreErrorView.h"
#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {
namespace {

void drain() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

class AppScenesTest : public testing::Test {
 protected:
  AppScenesTest() {
    kit::applyTheme(*qApp);
    rig.defaults->set("app.onboardingCompleted", true);
  }

  std::unique_ptr<AppScenes> scenes(FrameSlots views = {}) {
    app = rig.make();
    return std::make_unique<AppScenes>(*app, std::move(views), options());
  }
  AppScenes::Options options() {
    return {[this] { ++quits; }, [this] { return trayAvailable; }};
  }
  void closeWindow(AppScenes& scenes) {
    ASSERT_TRUE(scenes.mainWindow());
    scenes.mainWindow()->close();
    drain();
    rig.settle();
  }

  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app;
  bool trayAvailable = true;
  int quits = 0;
};

TEST_F(AppScenesTest, TheMainWindowHoldsTheRootAndClosingItKeepsTheAppWhileTheTrayIconIsThere) {
  auto scenes = this->scenes();
  EXPECT_TRUE(scenes->trayShown());
  EXPECT_FALSE(scenes->mainWindow()) << "the program opens it";
  scenes->openMainWindow();
  rig.settle();
  MainWindow* window = scenes->mainWindow();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->objectName(), QStringLiteral("main"));
  EXPECT_EQ(window->size(), QSize(1200, 780));
  QPointer<RootView> root = dynamic_cast<RootView*>(window->centralWidget());
  ASSERT_TRUE(root);

  closeWindow(*scenes);
  EXPECT_EQ(quits, 0) << "the tray icon brings it back";
  EXPECT_FALSE(scenes->mainWindow());
  EXPECT_FALSE(root) << "the root view and its model go with the window";

  scenes->openMainWindow();
  rig.settle();
  ASSERT_TRUE(scenes->mainWindow());
  EXPECT_NE(dynamic_cast<RootView*>(scenes->mainWindow()->centralWidget()), nullptr) << "a new root";

  // The user switches the icon off: closing the window is now the end.
  app->setShowsMenuBar(false);
  EXPECT_FALSE(scenes->trayShown());
  EXPECT_EQ(quits, 0) << "the window is still open";
  closeWindow(*scenes);
  EXPECT_EQ(quits, 1);
}

TEST_F(AppScenesTest, SwitchingTheIconOffWhileNoWindowIsOpenEndsTheApp) {
  auto scenes = this->scenes();
  scenes->openMainWindow();
  closeWindow(*scenes);
  ASSERT_EQ(quits, 0);
  app->setShowsMenuBar(false);
  EXPECT_EQ(quits, 1);
}

TEST_F(AppScenesTest, WithoutATrayOnTheDesktopClosingTheWindowEndsTheApp) {
  trayAvailable = false;
  auto scenes = this->scenes();
  EXPECT_FALSE(scenes->trayShown());
  scenes->openMainWindow();
  closeWindow(*scenes);
  EXPECT_EQ(quits, 1);
}

TEST_F(AppScenesTest, WithoutATrayOnTheDesktopTheAppSaysSoOnce) {
  trayAvailable = false;
  auto scenes = this->scenes();
  rig.settle();
  // Nothing to say it in before the window opens; then once, whatever changes the tray's state.
  scenes->openMainWindow();
  ASSERT_EQ(scenes->mainWindow()->sheets().count(), 1);
  auto* alert = dynamic_cast<kit::AlertSheet*>(scenes->mainWindow()->sheets().topSheet());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), QString::fromLatin1(AppScenes::noTrayTitle));
  scenes->mainWindow()->sheets().dismiss(alert);
  drain();
  rig.defaults->set("app.showInMenuBar", false);
  rig.defaults->set("app.showInMenuBar", true);
  rig.settle();
  scenes->openMainWindow();
  EXPECT_EQ(scenes->mainWindow()->sheets().count(), 0);

  // A desktop with a tray says nothing.
  trayAvailable = true;
  auto withTray = this->scenes();
  withTray->openMainWindow();
  EXPECT_EQ(withTray->mainWindow()->sheets().count(), 0);
}

TEST_F(AppScenesTest, AStoreThatCannotBeOpenedShowsOnlyItsErrorAndNoTrayIcon) {
  rig.storeFailure = "The store file is damaged.";
  auto scenes = this->scenes();
  EXPECT_FALSE(scenes->trayShown());
  EXPECT_FALSE(scenes->trayIcon());
  scenes->openMainWindow();
  ASSERT_TRUE(scenes->mainWindow());
  auto* view = dynamic_cast<StoreErrorView*>(scenes->mainWindow()->centralWidget());
  ASSERT_NE(view, nullptr);
  auto buttons = view->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  buttons.front()->click();
  EXPECT_EQ(quits, 1) << "its Quit ends the app";
  closeWindow(*scenes);
  EXPECT_EQ(quits, 2) << "so does closing its window";
  scenes->toggleTrayWindow();
  EXPECT_FALSE(scenes->trayWindow());
}

TEST_F(AppScenesTest, AnAppThatCouldNotBeSetUpShowsWhy) {
  AppScenes scenes(std::make_exception_ptr(std::runtime_error("The settings file cannot be read.")), options());
  scenes.openMainWindow();
  auto* view = dynamic_cast<StoreErrorView*>(scenes.mainWindow()->centralWidget());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->panel()->description(), QStringLiteral("The settings file cannot be read."));
  EXPECT_FALSE(scenes.trayShown());
}

TEST_F(AppScenesTest, TheTrayWindowHoldsTheMenuBarViewWithItsWaysToTheWindowAndOut) {
  std::function<void()> openMainWindow;
  std::function<void()> quit;
  FrameSlots views;
  views.menuBar = [&](const MenuBarContext& context) {
    EXPECT_EQ(context.environment.services.devices, app->services()->devices);
    openMainWindow = context.openMainWindow;
    quit = context.quit;
    return new QLabel(QStringLiteral("tray"));
  };
  auto scenes = this->scenes(std::move(views));
  scenes->toggleTrayWindow();
  QPointer<QWidget> tray = scenes->trayWindow();
  ASSERT_TRUE(tray);
  ASSERT_TRUE(openMainWindow && quit);
  EXPECT_NE(tray->findChild<QLabel*>(), nullptr);

  openMainWindow();
  drain();
  EXPECT_TRUE(scenes->mainWindow()) << "made, as none was open";
  EXPECT_FALSE(tray) << "the tray window gives way to the main window";

  scenes->toggleTrayWindow();
  ASSERT_TRUE(scenes->trayWindow());
  quit();
  EXPECT_EQ(quits, 1);
  scenes->toggleTrayWindow();
  drain();
  EXPECT_FALSE(scenes->trayWindow()) << "a second press closes it";
}

}  // namespace
}  // namespace hearthwall
