// The settings screen and its router section over the whole app on fakes: the daemon's button
// row waiting while busy, the masked password field, and their pictures under
// build/screenshots/people/.
#include "support/PeopleViewsFixture.h"  // first: a fake of the rig has a member named like Qt's emit

#include <algorithm>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/settings/RouterSettingsSection.h"
#include "Hearthwall/app/settings/SettingsScreen.h"
#include "HearthwallData/Router.h"
#include "core/Constants.h"
#include "platform/HelperSocket.h"
#include "testing/FakeServiceManager.h"
#include "router/RouterError.h"

namespace hearthwall {
namespace {

using testsupport::PeopleViewsTest;
using testsupport::picture;

TEST_F(PeopleViewsTest, SettingsWithTheDaemonRunningAndNotInstalled) {
  HelperStatus status = testsupport::runningStatus();
  status.helperVersion = "1.0";
  status.startedAt = Moment::fromUnix(1797129005);
  rig.daemon->answerStatus(status);
  app->helperManager()->refresh();
  settle();
  {
    // The app's form: the poll waits on the screen's own executor on the Qt event loop.
    SettingsScreen screen(environment());
    screen.show();
    EXPECT_TRUE(screen.model().isPolling());
    EXPECT_TRUE(kit::saveScreenshot(screen, picture("settings-running.png"), QSize(820, 760)));
  }
  rig.serviceManager->setFileState(std::string(HearthwallConstants::helperUnitName), "disabled");
  app->helperManager()->refresh();
  settle();
  SettingsScreen screen(environment(), rig.main);
  screen.show();
  QPushButton* install = nullptr;
  for (QPushButton* button : screen.findChildren<QPushButton*>()) {
    if (button->text() == "Install Helper") install = button;
  }
  ASSERT_NE(install, nullptr);
  EXPECT_TRUE(kit::saveScreenshot(screen, picture("settings-not-installed.png"), QSize(820, 760)));
  // On a wide screen the sections stay within reading distance, centred, not stretched across it.
  EXPECT_TRUE(kit::saveScreenshot(screen, picture("settings-wide.png"), QSize(1700, 900)));
  auto* form = screen.findChild<kit::GroupedForm*>();
  ASSERT_NE(form, nullptr);
  for (kit::FormSection* section : form->sections()) {
    EXPECT_LE(section->width(), SettingsScreen::maximumFormWidth);
    const int left = section->mapTo(form->viewport(), QPoint(0, 0)).x();
    EXPECT_NEAR(left, form->viewport()->width() - left - section->width(), 2) << "centred";
  }

  install->click();
  rig.main.runReady();  // the install waits on the worker
  QCoreApplication::processEvents();
  EXPECT_FALSE(install->isEnabled()) << "busy: the row waits";
  settle();
  EXPECT_TRUE(screen.model().statusText() == "Helper running" || !screen.model().isBusy());
}

TEST_F(PeopleViewsTest, TheRouterSectionFailedForOpenWrt) {
  auto stored = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "Archer C7", "192.168.1.1",
                                         RouterAdapterType::openWrt, std::string("openwrt@192.168.1.1"), std::nullopt);
  stored->firmwareVersion = "OpenWrt 23.05.3";
  stored->username = "root";
  context().insert(stored);
  context().save();
  rig.secretStore->put("com.velm.Hearthwall.router", "openwrt@192.168.1.1", router.password);
  router.down = RouterError::unreachable("Couldn't connect to 192.168.1.1: No route to host");
  app->services()->router->start();
  settle();

  kit::GroupedForm form;
  auto* section = new RouterSettingsSection(environment());
  form.addWidget(section);
  form.show();
  settle();
  section->model().setMethod(RouterAdapterType::openWrt);
  section->model().setPassword("typed-secret");
  settle();
  auto* password = section->findChildren<QLineEdit*>().last();
  EXPECT_EQ(password->echoMode(), QLineEdit::Password) << "never shown";
  EXPECT_EQ(section->model().status().label, "Router unreachable");
  EXPECT_TRUE(kit::saveScreenshot(form, picture("router-failed-openwrt.png"), QSize(720, 900)));
}

// The window on the settings screen: the daemon's section in each reason it may not run, each
// pictured at the window's 1200 x 780 (build/screenshots/people/window-settings-<reason>.png). A
// reason an install cannot mend (the socket keeps this account out, no systemd) offers no Install
// or Reinstall button and says in words what does help. Whatever the reason, the sections keep
// one width, and scrolled to the end the form stops at its last section (pictured,
// window-settings-<reason>-end.png), never in blank page.
TEST_F(PeopleViewsTest, TheHelperSectionInEachReason) {
  MainWindow window;
  auto* screen = dynamic_cast<SettingsScreen*>(openScreen(window, SidebarItem::settings));
  ASSERT_NE(screen, nullptr);
  const auto buttons = [&] {
    QStringList shown;
    for (QPushButton* button : screen->findChildren<QPushButton*>()) {
      if (button->isVisibleTo(screen) && button->text().contains(QStringLiteral("Helper"))) shown << button->text();
    }
    shown.sort();
    return shown;
  };
  const std::string unit(HearthwallConstants::helperUnitName);
  struct Reason {
    const char* name;
    std::function<void()> arrange;
    const char* status;
    const char* detailStart;  // empty: no detail
    QStringList buttons;
  };
  const Reason reasons[] = {
      {"running",
       [&] { rig.daemon->answerStatus(testsupport::runningStatus()); },
       "Helper running",
       "",
       {"Uninstall Helper"}},
      {"access-denied",
       [&] {
         rig.daemon->answer([](HelperOperation, const HelperBlob&) -> HelperBlob {
           throw HelperClientError(HelperClientErrorKind::accessDenied,
                                   "Could not connect to the Hearthwall helper: Permission denied");
         });
       },
       "Your account isn't in the hearthwall group",
       "Run: sudo usermod -aG hearthwall ",
       {}},
      {"stopped",
       [&] { rig.daemon->goAway(); },
       "Helper not running",
       "The helper is installed but not running.",
       {"Start Helper"}},
      {"not-installed",
       [&] { rig.serviceManager->setFileState(unit, "disabled"); },
       "Helper not installed",
       "Install the helper",
       {"Install Helper"}},
      {"no-systemd",
       [&] {
         rig.serviceManager->makeUnavailable(
             "The name org.freedesktop.systemd1 was not provided by any .service files");
       },
       "Helper not running",
       "This system has no systemd",
       {}},
  };
  for (const auto& reason : reasons) {
    SCOPED_TRACE(reason.name);
    reason.arrange();
    app->helperManager()->refresh();
    settle();
    EXPECT_EQ(screen->model().statusText(), QString::fromUtf8(reason.status));
    const QString detail = screen->model().detail().value_or(QString());
    if (*reason.detailStart == '\0') {
      EXPECT_TRUE(detail.isEmpty()) << detail.toStdString();
    } else {
      EXPECT_TRUE(detail.startsWith(QString::fromUtf8(reason.detailStart))) << detail.toStdString();
    }
    EXPECT_EQ(buttons(), reason.buttons);
    EXPECT_TRUE(kit::saveScreenshot(window, picture((std::string("window-settings-") + reason.name + ".png").c_str()),
                                    window.size()));

    auto* form = screen->findChild<kit::GroupedForm*>();
    ASSERT_NE(form, nullptr);
    // A changed text's new size climbs the nested layouts one event round at a time.
    for (int round = 0; round < 6; ++round) settle();
    // The daemon's section and the other views' sections alike.
    const auto parts = form->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* part : parts) EXPECT_NEAR(part->width(), SettingsScreen::maximumFormWidth, 1);
    QScrollBar& scroll = *form->verticalScrollBar();
    scroll.setValue(scroll.maximum());
    settle();
    QWidget* last = nullptr;
    for (QWidget* part : parts) {
      if (part->isVisible() && (!last || part->y() > last->y())) last = part;
    }
    ASSERT_NE(last, nullptr);
    const int bottom = last->mapTo(form->viewport(), QPoint(0, last->height())).y();
    EXPECT_EQ(form->viewport()->height() - bottom, form->widget()->layout()->contentsMargins().bottom())
        << "blank page under the last section";
    EXPECT_TRUE(kit::saveScreenshot(
        window, picture((std::string("window-settings-") + reason.name + "-end.png").c_str()), window.size()));
    scroll.setValue(0);
  }
}

// "Uninstall Helper" stops filtering for the whole house: it asks first, Cancel is the default
// (Return cancels), and only the confirmation goes on to the lock and the uninstall.
TEST_F(PeopleViewsTest, UninstallingTheHelperAsksFirst) {
  rig.daemon->answerStatus(testsupport::runningStatus());
  app->helperManager()->refresh();
  settle();
  MainWindow window;
  auto* screen = dynamic_cast<SettingsScreen*>(openScreen(window, SidebarItem::settings));
  ASSERT_NE(screen, nullptr);
  QPushButton* uninstall = nullptr;
  for (QPushButton* button : screen->findChildren<QPushButton*>()) {
    if (button->text() == QString::fromLatin1(SettingsViewModel::uninstallTitle)) uninstall = button;
  }
  ASSERT_NE(uninstall, nullptr);
  const auto uninstalls = [&] {
    const auto calls = rig.serviceManager->calls();
    return std::count(calls.begin(), calls.end(), FakeServiceManager::uninstallCall());
  };

  uninstall->click();
  settle();
  ASSERT_EQ(window.sheets().count(), 1) << "asked first";
  auto* alert = dynamic_cast<kit::AlertSheet*>(window.sheets().topSheet());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), "Stop filtering for every device in the house?");
  EXPECT_TRUE(kit::saveScreenshot(window, picture("window-settings-uninstall.png"), window.size()));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(alert, &enter);
  settle();
  EXPECT_EQ(window.sheets().count(), 0);
  EXPECT_EQ(uninstalls(), 0) << "Return is Cancel";
  EXPECT_EQ(rig.authenticator->prompts(), 0u) << "not even the lock was asked";

  uninstall->click();
  settle();
  alert = dynamic_cast<kit::AlertSheet*>(window.sheets().topSheet());
  ASSERT_NE(alert, nullptr);
  QPushButton* confirm = nullptr;
  for (QPushButton* button : alert->findChildren<QPushButton*>()) {
    if (button->text() == QString::fromLatin1(SettingsViewModel::uninstallConfirmButton)) confirm = button;
  }
  ASSERT_NE(confirm, nullptr);
  confirm->click();
  settle();
  EXPECT_EQ(uninstalls(), 1);
}

}  // namespace
}  // namespace hearthwall
