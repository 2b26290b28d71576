#pragma once
// What the tests of the people and settings views stand on: the whole app on fakes with a stand-in
// OpenWrt router, a household to draw (Maya with her devices, schedules and a custom mix; Leo and
// Sam without devices), the main window opened on the people screen; the pictures go under
// build/screenshots/people/.
#include "Hearthwall/testing/AppRig.h"  // first: a fake of the rig has a member named like Qt's emit

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QWidget>

#include "Hearthwall/app/frame/FrameSlots.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/frame/RootView.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/people/PeopleScreen.h"
#include "Hearthwall/testing/FakeRouter.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "HearthwallData/Blocklist.h"
#include "HearthwallData/DeviceRepository.h"

namespace hearthwall::testsupport {

inline QString picture(const char* name) { return QStringLiteral(HEARTHWALL_SCREENSHOTS "/people/") + name; }

class PeopleViewsTest : public testing::Test {
 protected:
  PeopleViewsTest() {
    kit::applyTheme(*qApp);
    AppEnvironment env = rig.environment();
    env.makeRouterAdapter = [this](const OpenWrtCredentials& credentials) -> std::shared_ptr<RouterAdapter> {
      return std::make_shared<testsupport::FakeRouterAdapter>(router, credentials);
    };
    app = std::make_unique<HearthwallApp>(env);
  }

  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  ModelContext& context() { return app->services()->container->mainContext(); }
  void settle() {
    rig.settle();
    QCoreApplication::processEvents();
  }

  // A household: Maya with two devices, a schedule and a custom mix; Leo and Sam without devices.
  std::shared_ptr<Profile> household() {
    DeviceRepository repository(context());
    auto maya = repository.createProfile("Maya", "figure.child");
    repository.createProfile("Leo", "\U0001F466");
    repository.createProfile("Sam", "star.fill");
    repository.applyLevel(FilterLevel::strict, *maya);
    repository.setCategory(BlockCategory::games, false, *maya);
    repository.updateProfile(*maya, std::nullopt, true, true);
    repository.addSchedule("Bedtime", {1, 2, 3, 4, 5}, TimeOfDay{1260}, TimeOfDay{420}, ScheduleAction::block,
                           maya.get(), nullptr);
    repository.addSchedule("Homework", {2, 3, 4, 5, 6}, TimeOfDay{960}, TimeOfDay{1080}, ScheduleAction::allow,
                           maya.get(), nullptr);
    // Paused for an hour, blocked, and allowed while offline: each state's words and colour.
    const std::optional<Moment> hour = rig.clock.now().adding(3600);
    for (const auto& [name, type, online, blocked, pause] :
         {std::tuple{"Maya's iPad", DeviceType::tablet, true, false, hour},
          std::tuple{"School laptop", DeviceType::computer, true, true, std::optional<Moment>()},
          std::tuple{"Switch", DeviceType::console, false, false, std::optional<Moment>()}}) {
      auto device = std::make_shared<Device>(UUID::random(), std::vector<MACAddress>{}, std::nullopt, std::nullopt,
                                             std::string(name), std::nullopt, type, Moment{100}, Moment{100}, online,
                                             blocked, pause);
      context().insert(device);
      context().setProfile(*device, maya.get());
    }
    auto adult = std::make_shared<Blocklist>(UUID::random(), BlockCategory::adult,
                                             *URL::parse("https://lists.example/adult.txt"), std::nullopt, 184233);
    context().insert(adult);
    context().save();
    return maya;
  }

  // The main window with every view the app registers, on the people screen (the setup done: its
  // sheet would cover the screens).
  PeopleScreen* openPeople(MainWindow& window) {
    return dynamic_cast<PeopleScreen*>(openScreen(window, SidebarItem::people));
  }
  // The same window on another screen.
  QWidget* openScreen(MainWindow& window, SidebarItem item) {
    app->services()->filterSync->settings().setOnboardingCompleted(true);
    auto* root = new RootView(environment(), registeredViews(), window.sheets());
    window.setContent(root);
    window.show();
    settle();
    root->model().setSelection(item);
    settle();
    return root->screen();
  }

  testsupport::AppRig rig;
  testsupport::FakeRouter router;
  std::unique_ptr<HearthwallApp> app;
  QWidget window;
  kit::SheetHost sheets{&window};
};

}  // namespace hearthwall::testsupport
