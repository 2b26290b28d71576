// The tray icon's presence and symbol.
#include <gtest/gtest.h>

#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/viewmodels/tray/TrayIconViewModel.h"

namespace hearthwall {
namespace {

TEST(TrayIconViewModel, FollowsTheTrayChoiceAndTheDaemonsState) {
  testsupport::AppRig rig;
  const auto app = rig.make();
  TrayIconViewModel tray(*app);
  int presence = 0;
  QObject::connect(&tray, &TrayIconViewModel::presenceChanged, [&] { ++presence; });
  int symbol = 0;
  QObject::connect(&tray, &TrayIconViewModel::symbolChanged, [&] { ++symbol; });
  EXPECT_TRUE(tray.isPresent()) << "shown unless switched off";
  EXPECT_EQ(tray.symbolName(), "exclamationmark.shield") << "not known to run yet";

  tray.setPresent(false);
  EXPECT_FALSE(tray.isPresent());
  EXPECT_EQ(presence, 1);
  EXPECT_EQ(rig.defaults->object(NotificationService::showInTrayKey), Json(false));
  tray.setPresent(true);
  EXPECT_EQ(presence, 2);

  rig.daemon->answerStatus(testsupport::runningStatus());
  app->helperManager()->refresh();
  rig.settle();
  EXPECT_EQ(tray.symbolName(), "shield.lefthalf.filled");
  EXPECT_EQ(symbol, 1);
  auto busier = testsupport::runningStatus();
  busier.queriesAnswered = 10;
  rig.daemon->answerStatus(busier);
  app->helperManager()->refresh();
  rig.settle();
  EXPECT_EQ(symbol, 1) << "still running: the same symbol";
  rig.daemon->goAway();
  app->helperManager()->refresh();
  rig.settle();
  EXPECT_EQ(tray.symbolName(), "exclamationmark.shield");
  EXPECT_EQ(symbol, 2);
}

TEST(TrayIconViewModel, IsNeverPresentWithoutTheStore) {
  testsupport::AppRig rig;
  rig.storeFailure = "Couldn't open the household store: disk I/O error";
  rig.defaults->set(NotificationService::showInTrayKey, true);
  const auto app = rig.make();
  TrayIconViewModel tray(*app);
  EXPECT_FALSE(tray.isPresent());
  tray.setPresent(true);
  EXPECT_FALSE(tray.isPresent()) << "the choice cannot be made";
  EXPECT_EQ(tray.symbolName(), "exclamationmark.shield");
}

}  // namespace
}  // namespace hearthwall
