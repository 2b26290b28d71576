// The rest of the window's frame: the sidebar's sections, rows and symbols in order; the
// store-error view's heading, message and Quit.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Hearthwall/viewmodels/frame/Sidebar.h"
#include "Hearthwall/viewmodels/frame/StoreErrorViewModel.h"
#include "HearthwallData/StoreError.h"

namespace hearthwall {
namespace {

// Both tests pin fixed text and order that the window shows, with no store, daemon or rig behind
// them. The sidebar test walks a nested table in step with what Sidebar::sections() returns,
// comparing by position, so a reordered row fails just as a renamed one does. The store-error test
// builds the model from an exception pointer and a quit callback, then reads the text back and
// counts the calls.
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
  // An assertion that ends the test, because the loop indexes sections by the expected count and
  // would read past the end of a shorter list.
  ASSERT_EQ(sections.size(), expected.size());
  for (std::size_t s = 0; s < expected.size(); ++s) {
    SCOPED_TRACE(expected[s].header);
    EXPECT_EQ(sections[s].section, expected[s].section);
    EXPECT_EQ(sections[s].header, expected[s].header);
    // The same guard for the rows; a mismatch here also leaves the later sections unchecked.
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
  // Declared before the model, whose callback holds it by reference.
  int quits = 0;
  const StoreErrorViewModel model(
      std::make_exception_ptr(StoreError(StoreErrorKind::open, "Couldn't open the household store: disk I/O error")),
      [&] { ++quits; });
  EXPECT_STREQ(StoreErrorViewModel::heading, "Couldn't open Hearthwall's database");
  EXPECT_STREQ(StoreErrorViewModel::symbol, "externaldrive.badge.exclamationmark");
  EXPECT_STREQ(StoreErrorViewModel::quitTitle, "Quit");
  EXPECT_EQ(model.description(), QStringLiteral("Couldn't open the household store: disk I/O error"));
  // Building the model and reading its description must not quit by themselves; only the call
  // below may raise the count, from 0 to 1.
  EXPECT_EQ(quits, 0);
  model.quit();
  EXPECT_EQ(quits, 1);

  // Any error's message, unchanged: no markup is made of it here either.
  const StoreErrorViewModel other(std::make_exception_ptr(std::runtime_error("<b>locked</b> by another program")));
  // A plain runtime_error, not a StoreError, so the text can't depend on the store's own error
  // type.
  EXPECT_EQ(other.description(), QStringLiteral("<b>locked</b> by another program"));
}

}  // namespace
}  // namespace hearthwall
