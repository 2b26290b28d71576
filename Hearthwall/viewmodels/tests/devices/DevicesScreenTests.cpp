// The device list over the whole app on fakes: the search (trimmed, lower-cased, the first MAC
// text only, the person's name), the offline switch and its setting, the four sort keys and their
// reversal, the two empty states, each cell's text and tone, the context menu, and the minute
// clock that moves access states on while no record changes.
#include <gtest/gtest.h>

// First: the fakes name a member emit(), which Qt's keyword macros would rewrite.
#include "support/DeviceViewsFixture.h"

#include "Hearthwall/viewmodels/devices/DevicesScreenViewModel.h"

namespace hearthwall {
namespace {

using testsupport::addProfile;
using testsupport::plain;
using Tone = DevicesScreenViewModel::Tone;
using SortKey = DevicesScreenViewModel::SortKey;

// Adds to the device fixture what the list needs: screens that share one selection, one settings
// store and one clock, and devices whose row names are known in advance.
class DevicesScreenTest : public testsupport::DeviceViewsTest {
 protected:
  // Each call makes a new screen over the same settings, so a second one can show what the first
  // has saved. The binding captures this, so a screen must not outlive the fixture; the tests hold
  // theirs in locals.
  std::unique_ptr<DevicesScreenViewModel> screen() {
    Binding<std::optional<UUID>> selection{[this] { return selected; },
                                           [this](std::optional<UUID> id) { selected = id; }};
    return std::make_unique<DevicesScreenViewModel>(environment(), selection, rig.defaults, clock);
  }
  // Keeps the order of the rows, so the result serves for checks of sorting as well as of
  // filtering.
  static std::vector<std::string> names(const DevicesScreenViewModel& screen) {
    std::vector<std::string> names;
    for (const auto& row : screen.rows()) names.push_back(row.name.toStdString());
    return names;
  }
  // Makes a device with a fixed custom name. Devices made without an address list share the same
  // default MAC, so a test that depends on the address has to pass its own; an empty list gives a
  // device without any.
  std::shared_ptr<Device> named(const char* name, const std::function<void(Device&)>& adjust = {},
                                std::vector<std::string> macs = {"a4:83:e7:11:22:33"}) {
    return device(
        [&](Device& d) {
          d.customName = name;
          // The check is needed because calling an empty std::function throws. Running after the
          // name is set, adjust could also replace it.
          if (adjust) adjust(d);
        },
        std::move(macs));
  }

  // Stands in for the window's selection: select() writes here through the binding, and hiding a
  // row must leave it alone.
  std::optional<UUID> selected;
};

// Gives each searchable field its own device, so a hit shows which field was read.
TEST_F(DevicesScreenTest, TheSearchIsTrimmedLowerCasedAndReadsTheFirstMacOnly) {
  auto anna = addProfile(context(), "Anna Lindqvist");
  named("Tablet", [](Device& d) { d.hostname = "ipad-kitchen"; });
  named("Laptop", [&](Device& d) { context().setProfile(d, anna.get()); });
  named("Phone", {}, {"aa:bb:cc:00:00:01", "de:ad:be:ef:00:02"});
  named("Printer", [](Device& d) {
    d.currentIP = "192.168.1.50";
    d.vendor = "Brother Industries";
  });
  auto view = screen();

  struct Case {
    const char* search;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"", {"Tablet", "Laptop", "Phone", "Printer"}},
      {"  IPAD-K\t", {"Tablet"}},
      {"lindqvist", {"Laptop"}},
      {"AA:BB:CC", {"Phone"}},
      {"de:ad:be:ef", {}},
      {"168.1.5", {"Printer"}},
      {"brother", {"Printer"}},
      {"\nPhone", {}},
      {"   ", {"Tablet", "Laptop", "Phone", "Printer"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.search);
    view->setSearch(QString::fromUtf8(test.search));
    auto found = names(*view);
    // Both lists are sorted because only membership counts here; the screen's own order is the
    // subject of another test.
    std::sort(found.begin(), found.end());
    auto expected = test.found;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
  }
}

// An empty store outranks any search or filter. With devices stored, a list emptied by either the
// offline switch or the search counts as no results.
TEST_F(DevicesScreenTest, EmptyStoreAndNoResultsAreTwoStates) {
  auto view = screen();
  view->setSearch("phone");
  EXPECT_EQ(view->emptyState(), DevicesScreenViewModel::EmptyState::noDevices) << "whatever the search";

  named("Phone", [](Device& d) { d.isOnline = false; });
  view->setSearch("");
  EXPECT_EQ(view->emptyState(), DevicesScreenViewModel::EmptyState::none);
  view->setShowOffline(false);
  EXPECT_EQ(view->emptyState(), DevicesScreenViewModel::EmptyState::noResults) << "all offline, empty search";
  // Without a search text the title names none, even though it is the switch that emptied the
  // list.
  EXPECT_EQ(view->noResultsTitle(), "No Results");
  view->setShowOffline(true);
  view->setSearch(" watch\t");
  EXPECT_EQ(view->emptyState(), DevicesScreenViewModel::EmptyState::noResults);
  EXPECT_EQ(view->noResultsTitle(), "No Results for \u201Cwatch\u201D") << "named as searched for";
}

// Checks the switch from three sides: the rows, the stored setting, and a second screen built over
// the same settings.
TEST_F(DevicesScreenTest, TheOfflineSwitchIsKeptInTheSettings) {
  named("Online");
  named("Offline", [](Device& d) { d.isOnline = false; });
  auto view = screen();
  EXPECT_TRUE(view->showOffline()) << "missing key: offline devices are listed";
  EXPECT_EQ(names(*view).size(), 2u);
  view->setShowOffline(false);
  EXPECT_EQ(names(*view), std::vector<std::string>{"Online"});
  EXPECT_EQ(rig.defaults->boolean("devices.showOffline"), false);
  EXPECT_FALSE(screen()->showOffline()) << "a new screen reads it back";
}

// Choosing another key starts it ascending; choosing the current key again turns it round. The
// values are picked so that each key gives a different order.
TEST_F(DevicesScreenTest, TheFourSortKeysAndTheirReversal) {
  named("beta", [](Device& d) {
    d.setType(DeviceType::iot);
    d.currentIP = "192.168.1.20";
    d.lastSeen = Moment{300};
  });
  named("Alpha", [](Device& d) {
    d.setType(DeviceType::tv);
    d.currentIP = "192.168.1.3";
    d.lastSeen = Moment{100};
  });
  named("gamma", [](Device& d) {
    d.setType(DeviceType::console);
    d.lastSeen = Moment{200};
  });
  named("Delta", [](Device& d) {
    d.setType(DeviceType::tablet);
    d.currentIP = "192.168.1.256";
    d.lastSeen = Moment{400};
  });
  auto view = screen();
  // Addresses compare as numbers: .3 comes before .20, which plain text order would turn round.
  EXPECT_EQ(names(*view), (std::vector<std::string>{"Alpha", "beta", "gamma", "Delta"}))
      << "by address at first; none or unusable ones (a piece over 255) last, in store order";
  // The address is already the key, so this one call reverses it. The two devices without a usable
  // address move to the front but keep their store order, gamma before Delta, so the result is no
  // mirror image of the first.
  view->sortBy(SortKey::ipAddress);
  EXPECT_EQ(names(*view), (std::vector<std::string>{"gamma", "Delta", "beta", "Alpha"})) << "reversed: first";

  view->sortBy(SortKey::name);
  // Capital letters have lower code points than small ones, so "Delta" precedes "beta".
  EXPECT_EQ(names(*view), (std::vector<std::string>{"Alpha", "Delta", "beta", "gamma"}))
      << "code points: capitals first";
  view->sortBy(SortKey::type);
  EXPECT_EQ(names(*view), (std::vector<std::string>{"gamma", "beta", "Delta", "Alpha"}))
      << "console, iot (Smart home), tablet, tv: the stored text, not the shown one";
  view->sortBy(SortKey::lastSeen);
  // The first call switches to the key in ascending order, the second reverses it: 400, 300, 200,
  // 100. The comparator's false stands for that reversed direction.
  view->sortBy(SortKey::lastSeen);
  EXPECT_EQ(names(*view), (std::vector<std::string>{"Delta", "beta", "gamma", "Alpha"}));
  EXPECT_EQ(view->sortOrder().front(), (DevicesScreenViewModel::SortComparator{SortKey::lastSeen, false}));

  EXPECT_EQ(DevicesScreenViewModel::sortKey(0), SortKey::name);
  // These columns have no sort key, so the lookup gives an empty result for them.
  for (int column : {1, 2, 5, 6}) EXPECT_FALSE(DevicesScreenViewModel::sortKey(column)) << column;
}

// Reads the rows once into a map by name, then checks text and tone cell by cell. An absent value
// is a dash in the secondary tone, while a person or vendor that is known has the primary one.
TEST_F(DevicesScreenTest, TheCellsSayWhatTheRecordHolds) {
  auto home = testsupport::addSampleHousehold(context(), now());
  auto view = screen();
  std::map<std::string, DevicesScreenViewModel::Row> rows;
  // Taken by value, because the access text is rewritten before the row is stored.
  for (auto row : view->rows()) {
    row.access.text = plain(row.access.text);
    rows[row.name.toStdString()] = row;
  }
  // The map would merge rows of equal name, so ten entries also prove that the names used as keys
  // below are distinct.
  ASSERT_EQ(rows.size(), 10u);

  const auto& phone = rows.at("Anna's iPhone");
  EXPECT_EQ(phone.access, (DevicesScreenViewModel::Cell{"\u2014", Tone::secondary})) << "allowed shows a dash";
  EXPECT_EQ(phone.person, (DevicesScreenViewModel::Cell{"Anna", Tone::primary}));
  EXPECT_EQ(phone.type.text, "Phone");
  EXPECT_EQ(phone.typeSymbol, "iphone");
  EXPECT_EQ(phone.lastSeen, (DevicesScreenViewModel::Cell{"Online", Tone::green}));
  EXPECT_EQ(phone.connection, (DevicesScreenViewModel::Cell{"\u2014", Tone::secondary}));

  EXPECT_EQ(rows.at("Anna's MacBook").access, (DevicesScreenViewModel::Cell{"Paused until 8:56 PM", Tone::orange}));
  EXPECT_EQ(rows.at("Ben's iPad").access.tone, Tone::indigo);
  // Only the start is compared, which leaves the window's closing time to the sample data.
  EXPECT_TRUE(rows.at("Ben's iPad").access.text.startsWith("Bedtime until "));
  EXPECT_EQ(rows.at("Door Camera").access, (DevicesScreenViewModel::Cell{"Blocked", Tone::red}));
  const auto& tv = rows.at("Living Room TV");
  EXPECT_EQ(tv.type.text, "TV");
  EXPECT_EQ(tv.person, (DevicesScreenViewModel::Cell{"\u2014", Tone::secondary}));
  EXPECT_EQ(tv.lastSeen, (DevicesScreenViewModel::Cell{"2 hours ago", Tone::secondary}));
  EXPECT_EQ(rows.at("BRN001BA9AABBCC").address, (DevicesScreenViewModel::Cell{"\u2014", Tone::secondary}));
  // In a MAC address the bit worth 2 in the first byte marks a locally assigned one. It is set in
  // 0xda and clear in 0x00, the first byte of the "Global" device further down, which gets a dash
  // instead.
  EXPECT_EQ(rows.at("da:a1:19:0e:5f:21").vendor, (DevicesScreenViewModel::Cell{"Private address", Tone::secondary}));
  EXPECT_EQ(rows.at("Kitchen Speaker").vendor, (DevicesScreenViewModel::Cell{"Sonos, Inc.", Tone::primary}));
  EXPECT_TRUE(rows.at("hearth-desktop").isThisComputer) << "listed like any other, with its badge";
  EXPECT_FALSE(rows.at("Kitchen Speaker").isThisComputer);

  // A device without vendor whose address is globally unique, or that has none, shows a dash.
  auto bare = named("Bare", {}, {});
  auto global = named("Global", {}, {"00:1b:a9:00:00:01"});
  // The rows are asked for again, since the map above was filled before these two devices existed.
  for (const auto& row : view->rows()) {
    if (row.name == "Bare" || row.name == "Global") {
      EXPECT_EQ(row.vendor.text, "\u2014") << row.name.toStdString();
    }
  }
}

// The record stays as it is: its pause end is merely in the past once the clock has moved.
TEST_F(DevicesScreenTest, TheMinuteClockMovesAnEndedPauseOn) {
  named("Laptop", [&](Device& d) { d.pausedUntil = now().adding(30); });
  auto view = screen();
  int changes = 0;
  QObject::connect(view.get(), &DevicesScreenViewModel::changed, [&] { ++changes; });
  EXPECT_EQ(view->rows().front().access.tone, Tone::orange);
  // The pause runs for 30 s, so a step of 60 s leaves it behind. The cell is expected to follow
  // with the tick.
  rig.clock.advance(60);
  view->tick();
  EXPECT_EQ(changes, 1) << "the tick redraws";
  EXPECT_EQ(view->rows().front().access.text, "\u2014");
}

// The menu is built from the ids passed in, not from the rows on show, which is why the offline
// tablet still gets one while the switch hides it.
TEST_F(DevicesScreenTest, TheContextMenuNeedsExactlyOneStoredDevice) {
  auto phone = named("Phone");
  auto tablet = named("Tablet", [](Device& d) { d.isOnline = false; });
  auto view = screen();
  view->setShowOffline(false);
  EXPECT_TRUE(view->contextMenu({}).empty()) << "empty table space";
  EXPECT_TRUE(view->contextMenu({phone->id(), tablet->id()}).empty());
  EXPECT_TRUE(view->contextMenu({UUID::random()}).empty());
  // Two entries are what an allowed device has: the pause with its presets, and the block.
  EXPECT_EQ(view->contextMenu({tablet->id()}).size(), 2u) << "a hidden row's device is still found";

  view->performMenuAction(phone->id(), AccessAction::block());
  // The action finishes later, so the record and the new menu are read only after pending work has
  // run.
  rig.settle();
  EXPECT_TRUE(phone->isBlocked);
  EXPECT_EQ(view->contextMenu({phone->id()}).front().title, "Unblock");

  view->select(phone->id());
  EXPECT_EQ(selected, phone->id()) << "the window's selection";
  // No row matches this search, so the selected phone leaves the list while the selection still
  // holds its id.
  view->setSearch("nothing");
  EXPECT_EQ(selected, phone->id()) << "hiding the row keeps it";
}

}  // namespace
}  // namespace hearthwall
