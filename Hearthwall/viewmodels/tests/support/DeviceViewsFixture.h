#pragma once
// What the device views' tests stand on: the whole app over fakes (an OpenWrt stand-in router
// that the test can make fail), its store's main context, and a view clock on the rig's fake clock
// (2023-03-08 20:26:40 GMT, a Wednesday) in a fixed zone with US English.
#include <atomic>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/testing/Household.h"
#include "Hearthwall/viewmodels/kit/ViewClock.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "router/RouterAdapter.h"
#include "router/RouterError.h"

namespace hearthwall::testsupport {

// ICU writes a narrow no-break space before "AM"/"PM"; tables read better with a plain one.
inline QString plain(QString text) { return text.replace(QChar(0x202F), QLatin1Char(' ')); }

// An OpenWrt router that answers, and whose pushes fail while `failing` is set.
class StandInRouter final : public RouterAdapter {
 public:
  RouterAdapterType adapterType() const override { return RouterAdapterType::openWrt; }
  bool canEnforceBlocks() const override { return true; }
  GatewayInfo routerInfo() override { return GatewayInfo{"192.168.1.1", {}, "OpenWrt", "Archer C7", "23.05"}; }
  void sync(const RouterBlockSet&) override {
    if (failing) throw RouterError::unreachable("connection refused");
  }
  std::atomic<bool> failing = false;
};

class DeviceViewsTest : public testing::Test {
 protected:
  DeviceViewsTest() {
    auto environment = rig.environment();
    environment.makeRouterAdapter = [this](const OpenWrtCredentials&) -> std::shared_ptr<RouterAdapter> {
      return router;
    };
    app = std::make_unique<HearthwallApp>(environment);
  }

  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  const AppServices& services() const { return *app->services(); }
  ModelContext& context() { return app->services()->container->mainContext(); }
  Moment now() const { return rig.clock.now(); }
  // The minute of the day now (20:26).
  static constexpr int minuteNow = 20 * 60 + 26;

  std::shared_ptr<Device> device(const std::function<void(Device&)>& adjust = {},
                                 std::vector<std::string> macs = {"a4:83:e7:11:22:33"}) {
    return addDevice(context(), std::move(macs), now(), adjust);
  }

  void daemonAnswers(const HelperStatus& status) {
    rig.daemon->answerStatus(status);
    app->helperManager()->refresh();
    rig.settle();
  }

  AppRig rig;
  std::shared_ptr<StandInRouter> router = std::make_shared<StandInRouter>();
  std::unique_ptr<HearthwallApp> app;
  std::shared_ptr<const Calendar> calendar = std::make_shared<FixedOffsetCalendar>(0);
  ViewClock clock{&rig.clock, [this] { return calendar; }, QLocale(QLocale::English, QLocale::UnitedStates)};
};

}  // namespace hearthwall::testsupport
