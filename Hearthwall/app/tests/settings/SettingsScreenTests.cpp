// The settings screen and its router section over the whole app on fakes: the daemon's button
// row waiting while busy, the masked password field, and their pictures under
// build/screenshots/people/.
#include "support/PeopleViewsFixture.h"  // first: a fake of the rig has a member named like Qt's emit

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/settings/RouterSettingsSection.h"
#include "Hearthwall/app/settings/SettingsScreen.h"
#include "HearthwallData/Router.h"
#include "core/Constants.h"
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

}  // namespace
}  // namespace hearthwall
