// The rest of the window's frame: the sidebar's sections, rows and symbols in order; the
// store-error view's heading, message and Quit; the tray icon's presence and symbol.
#include <gtest/gtest.h>

#include <stdexcept>


#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/viewmodels/frame/Sidebar.h"
#include "Hearthwall/viewmodels/frame/StoreErrorViewModel.h"
#include "Hearthwall/viewmodels/tray/MenuBarExtraViewModel.h"
#include "HearthwallData/StoreError.h"

namespace hearthwall {
namespace {

TEST(Sidebar, ListsTheSixScreensInThreeSectionsWithTheirSymbols) {
  struct Row {
    SidebarItem item;
    const char* title;
    const char* symbol;
  };
  struct Section {
    SidebarSection section;
    const char* header;
    std::vector<Row> rows;
  };
  const std::vector<Section> expected = {
      {SidebarSection::network,
       "Network",
       {{SidebarItem::map, "Network Map", "point.3.connected.trianglepath.dotted"},
        {SidebarItem::devices, "Devices", "laptopcomputer.and.iphone"},
        {SidebarItem::people, "People", "person.2"}}},
      {SidebarSection::filtering,
       "Filtering",
       {{SidebarItem::blocklists, "Categories", "list.bullet.rectangle"},
        {SidebarItem::activity, "Activity", "clock.arrow.circlepath"}}},
      {SidebarSection::system, "System", {{SidebarItem::settings, "Settings", "gearshape"}}},
  };
  const auto sections = Sidebar::sections();
  ASSERT_EQ(sections.size(), expected.size());
  for (std::size_t s = 0; s < expected.size(); ++s) {
    SCOPED_TRACE(expected[s].header);
    EXPECT_EQ(sections[s].section, expected[s].section);
    EXPECT_EQ(sections[s].header, expected[s].header);
    ASSERT_EQ(sections[s].rows.size(), expected[s].rows.size());
    for (std::size_t r = 0; r < expected[s].rows.size(); ++r) {
      EXPECT_EQ(sections[s].rows[r].item, expected[s].rows[r].item);
      EXPECT_EQ(sections[s].rows[r].title, expected[s].rows[r].title);
      EXPECT_EQ(sections[s].rows[r].symbol, expected[s].rows[r].symbol);
    }
  }
  EXPECT_STREQ(Sidebar::navigationTitle, "Hearthwall");
}

TEST(StoreErrorViewModel, SaysWhatFailedInTheStoresOwnWordsAndQuits) {
  int quits = 0;
  const StoreErrorViewModel model(
      std::make_exception_ptr(StoreError(StoreErrorKind::open, "Couldn't open the household store: disk I/O error")),
      [&] { ++quits; });
  EXPECT_STREQ(StoreErrorViewModel::heading, "Couldn't open Hearthwall's database");
  EXPECT_STREQ(StoreErrorViewModel::symbol, "externaldrive.badge.exclamationmark");
  EXPECT_STREQ(StoreErrorViewModel::quitTitle, "Quit");
  EXPECT_EQ(model.description(), QStringLiteral("Couldn't open the household store: disk I/O error"));
  EXPECT_EQ(quits, 0);
  model.quit();
  EXPECT_EQ(quits, 1);

  // Any error's message, unchanged: no markup is made of it here either.
  const StoreErrorViewModel other(std::make_exception_ptr(std::runtime_error("<b>locked</b> by another program")));
  EXPECT_EQ(other.description(), QStringLiteral("<b>locked</b> by another program"));
}

TEST(MenuBarExtraViewModel, FollowsTheTrayChoiceAndTheDaemonsState) {
  testsupport::AppRig rig;
  const auto app = rig.make();
  MenuBarExtraViewModel tray(*app);
  int presence = 0;
  QObject::connect(&tray, &MenuBarExtraViewModel::presenceChanged, [&] { ++presence; });
  int symbol = 0;
  QObject::connect(&tray, &MenuBarExtraViewModel::symbolChanged, [&] { ++symbol; });
  EXPECT_TRUE(tray.isPresent()) << "shown unless switched off";
  EXPECT_EQ(tray.symbolName(), "exclamationmark.shield") << "not known to run yet";

  tray.setPresent(false);
  EXPECT_FALSE(tray.isPresent());
  EXPECT_EQ(presence, 1);
  EXPECT_EQ(rig.defaults->object("app.showInMenuBar"), Json(false));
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

TEST(MenuBarExtraViewModel, IsNeverPresentWithoutTheStore) {
  testsupport::AppRig rig;
  rig.storeFailure = "Couldn't open the household store: disk I/O error";
  rig.defaults->set("app.showInMenuBar", true);
  const auto app = rig.make();
  MenuBarExtraViewModel tray(*app);
  EXPECT_FALSE(tray.isPresent());
  tray.setPresent(true);
  EXPECT_FALSE(tray.isPresent()) << "the choice cannot be made";
  EXPECT_EQ(tray.symbolName(), "exclamationmark.shield");
}

}  // namespace
}  // namespace hearthwall
