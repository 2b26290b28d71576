// The app's two scenes over the whole service set on fakes: the main window with the root view, or
// the store-error view alone; the tray icon following the user's choice and the desktop's tray;
// closing the window keeping the app while the icon is there and ending it otherwise; the tray
// window holding the menu-bar slot with its ways to the main window and out.
#include <gtest/gtest.h>

// Before any Qt header: the fakes name a member emit(), which Qt defines away.
#include "Hearthwall/testing/AppRig.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSystemTrayIcon>

#include "Hearthwall/app/frame/AppScenes.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/frame/RootView.h"
#include "Hearthwall/app/frame/StoreErrorView.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/Theme.h"
#include "HearthwallData/Device.h"
#include "HearthwallData/DeviceRepository.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/testing/Household.h"
#include "core/MACAddress.h"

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
    return {[this] { ++quits; }, [this] { return trayAvailable; }, screenRoom};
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
  std::function<QRect(QPoint)> screenRoom;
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
  // 1200 x 780, as far as the screen's free area has room for it with the window's frame.
  EXPECT_EQ(window->size(), MainWindow::fittedSize(QSize(1200, 780), window->screen()->availableGeometry()));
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
  app->setShowsTray(false);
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
  app->setShowsTray(false);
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

// Said in a notice across the window, which stops nothing (no sheet, no button to press), and
// remembered: a later start on the same desktop says nothing.
TEST_F(AppScenesTest, WithoutATrayOnTheDesktopTheAppSaysSoOnceInANotice) {
  // A desktop with a tray says nothing.
  auto withTray = this->scenes();
  withTray->openMainWindow();
  EXPECT_TRUE(withTray->mainWindow()->noticeTitle().isEmpty());
  withTray.reset();

  trayAvailable = false;
  auto scenes = this->scenes();
  rig.settle();
  // Nothing to say it in before the window opens.
  scenes->openMainWindow();
  MainWindow& window = *scenes->mainWindow();
  EXPECT_EQ(window.noticeTitle(), QString::fromLatin1(AppScenes::noTrayTitle));
  EXPECT_EQ(window.noticeMessage(), QString::fromLatin1(AppScenes::noTrayMessage));
  EXPECT_EQ(window.sheets().count(), 0) << "not a modal box";
  window.dismissNotice();
  EXPECT_TRUE(window.noticeTitle().isEmpty());
  rig.defaults->set(NotificationService::showInTrayKey, false);
  rig.defaults->set(NotificationService::showInTrayKey, true);
  rig.settle();
  scenes->openMainWindow();
  EXPECT_TRUE(scenes->mainWindow()->noticeTitle().isEmpty()) << "once, whatever the switch does afterwards";
  scenes.reset();

  // The next start of the app on this desktop.
  auto again = this->scenes();
  again->openMainWindow();
  EXPECT_TRUE(again->mainWindow()->noticeTitle().isEmpty()) << "remembered across starts";
  EXPECT_EQ(again->mainWindow()->sheets().count(), 0);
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

TEST_F(AppScenesTest, TheTrayWindowHoldsTheTrayViewWithItsWaysToTheWindowAndOut) {
  std::function<void()> openMainWindow;
  std::function<void()> quit;
  FrameSlots views;
  views.trayWindow = [&](const TrayWindowContext& context) {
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

// The tray window is its content's size: when Unblock takes a device's row away, it shrinks
// rather than leaving a blank gap.
TEST_F(AppScenesTest, TheTrayWindowShrinksAndGrowsWithItsRows) {
  auto scenes = this->scenes(registeredViews());
  ModelContext& context = app->services()->container->mainContext();
  auto console = std::make_shared<Device>(
      UUID::random(), std::vector<MACAddress>{*MACAddress::parse("aa:bb:cc:00:00:03")}, std::nullopt, std::nullopt,
      "Console", std::nullopt, DeviceType::console, Moment{1}, Moment{1}, true, true, std::nullopt);
  context.insert(console);
  context.save();
  scenes->toggleTrayWindow();
  rig.settle();
  drain();
  QPointer<QWidget> tray = scenes->trayWindow();
  ASSERT_TRUE(tray);
  const int withTheConsole = tray->height();

  DeviceRepository(context).setBlocked(*console, false);
  context.save();
  rig.settle();
  drain();
  ASSERT_TRUE(tray);
  EXPECT_LT(tray->height(), withTheConsole) << "no blank gap where the row was";
  EXPECT_EQ(tray->size(), tray->sizeHint());

  DeviceRepository(context).setBlocked(*console, true);
  context.save();
  rig.settle();
  drain();
  EXPECT_EQ(tray->height(), withTheConsole) << "and room again when it comes back";
}

// A big household on a short screen: the window stays inside the screen's 780 points, its rows
// scroll, and the header, Open and Quit stay in view; the last person is reachable by scrolling.
TEST_F(AppScenesTest, TheTrayWindowOfABigHouseholdFitsAShortScreenAndScrollsItsPeople) {
  const QRect room(0, 0, 1200, 780);
  screenRoom = [room](QPoint) { return room; };
  auto scenes = this->scenes(registeredViews());
  ModelContext& context = app->services()->container->mainContext();
  for (int index = 0; index < 40; ++index) {
    testsupport::addProfile(context, QStringLiteral("Person %1").arg(index, 2, 10, QLatin1Char('0')).toStdString());
  }
  scenes->toggleTrayWindow();
  rig.settle();
  drain();
  QPointer<QWidget> tray = scenes->trayWindow();
  ASSERT_TRUE(tray);
  EXPECT_LE(tray->frameGeometry().height(), room.height()) << "no taller than the screen's free area";

  const auto inView = [&](const QWidget* widget) {
    const QRect at(widget->mapTo(tray.data(), QPoint(0, 0)), widget->size());
    return widget->isVisible() && tray->rect().contains(at) && !widget->visibleRegion().isEmpty();
  };
  QPushButton* open = nullptr;
  QPushButton* quit = nullptr;
  for (auto* button : tray->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Open Hearthwall")) open = button;
    if (button->text() == QStringLiteral("Quit Hearthwall")) quit = button;
  }
  ASSERT_TRUE(open && quit);
  EXPECT_TRUE(inView(open));
  EXPECT_TRUE(inView(quit));
  QLabel* title = nullptr;
  for (auto* label : tray->findChildren<QLabel*>()) {
    if (label->text() == QStringLiteral("Hearthwall")) title = label;
  }
  ASSERT_TRUE(title);
  EXPECT_TRUE(inView(title)) << "the header stays";

  auto* rows = tray->findChild<QScrollArea*>(QStringLiteral("trayRows"));
  ASSERT_TRUE(rows);
  QLabel* last = nullptr;
  for (auto* label : rows->findChildren<QLabel*>()) {
    if (label->text() == QStringLiteral("Person 39")) last = label;
  }
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->visibleRegion().isEmpty()) << "the 40th person is below the fold at first";
  EXPECT_TRUE(kit::saveScreenshot(*tray, QStringLiteral(HEARTHWALL_SCREENSHOTS "/frame/tray-window-40-people.png"),
                                  tray->size()));
  rows->ensureWidgetVisible(last);
  drain();
  EXPECT_FALSE(last->visibleRegion().isEmpty()) << "and scrolled to";
  EXPECT_TRUE(inView(open) && inView(quit)) << "with Open and Quit still there";
}

TEST_F(AppScenesTest, TheMainWindowFitsTheScreenAndOpensAgainAtTheSizeItWasLeftAt) {
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  // A window larger than the screen is brought inside it, frame and all.
  for (const auto& [wanted, screen] :
       {std::pair{QSize(1200, 780), QRect(0, 0, 1366, 740)}, std::pair{QSize(1200, 780), QRect(0, 0, 933, 572)},
        std::pair{QSize(640, 480), QRect(0, 0, 1920, 1050)}}) {
    const QSize fitted = MainWindow::fittedSize(wanted, screen);
    EXPECT_LE(fitted.width(), screen.width() - 16);
    EXPECT_LE(fitted.height(), screen.height() - 48);
    EXPECT_EQ(fitted, wanted.boundedTo(fitted)) << "never larger than asked";
    if (screen.width() >= 1900) {
      EXPECT_EQ(fitted, wanted);
    }
  }

  auto scenes = this->scenes();
  scenes->openMainWindow();
  rig.settle();
  scenes->mainWindow()->resize(room.size() - QSize(100, 100));
  const QSize smaller = scenes->mainWindow()->size();
  ASSERT_NE(smaller, MainWindow::fittedSize(MainWindow::defaultSize, room));
  closeWindow(*scenes);
  const auto stored = rig.defaults->object(AppScenes::windowSizeKey);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, Json::array({smaller.width(), smaller.height()}));
  scenes->openMainWindow();
  rig.settle();
  EXPECT_EQ(scenes->mainWindow()->size(), smaller);
  // Ctrl+Q in the window ends the app.
  bool quitKey = false;
  for (QAction* action : scenes->mainWindow()->actions()) {
    if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) {
      action->trigger();
      quitKey = true;
    }
  }
  EXPECT_TRUE(quitKey);
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace hearthwall
