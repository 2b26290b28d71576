// The people screen and one person's detail: subtitles, the first selection and the empty states,
// a deleted selection; the level picker with and without "Custom" and its captions, the
// allow-list warning following the stored value, the list sizes, the devices in code point order,
// Pause All and Resume All, the rename's three endings, and the delete.
#include <gtest/gtest.h>

// Before any Qt header: a fake of the rig has a member named like Qt's emit macro.
#include "support/Household.h"

#include "Hearthwall/viewmodels/people/PeopleViewModel.h"
#include "Hearthwall/viewmodels/people/ProfileDetailViewModel.h"
#include "HearthwallData/Blocklist.h"
#include "HearthwallData/DeviceRepository.h"
#include "core/BlocklistSources.h"

namespace hearthwall {
namespace {

// The tests store a small household with person() and device(), drive the people list and one
// person's detail over it, and read back both the shown texts and the stored records. A record
// changed directly is saved to the context before a view model is asked about it. An edit made
// through a view model can meet an authentication prompt, so its outcome is read after settle().
// The fixed US locale keeps the digit grouping in the list sizes the same on every machine.
const QLocale american(QLocale::English, QLocale::UnitedStates);

class PeopleTest : public testsupport::ViewModelTest {
 protected:
  // Each call builds a separate view model over the same store and clock. The value is returned
  // straight from the constructor call, so C++17 creates it in the caller's variable with no copy
  // or move.
  ProfileDetailViewModel detail(const std::shared_ptr<Profile>& profile) {
    return ProfileDetailViewModel(environment(), profile, clock);
  }
  // This reads the rig's clock, so a pause is set and checked against the same time. The
  // zero-offset calendar and the named locale keep the machine's own zone and region out of the
  // texts.
  ViewClock clock{&rig.clock, [] { return std::make_shared<FixedOffsetCalendar>(0); }, american};
  // Scripts a single refusal, so it must run before the edit it is meant for. The edit after that
  // one goes through again without further setup.
  void refuseNextPrompt() {
    rig.authenticator->answerNext(AuthenticationResult::Kind::failed, "Authentication failed");
  }
};

TEST_F(PeopleTest, SubtitlesCountDevicesAndNameTheLevel) {
  auto one = person("One", FilterLevel::moderate);
  device("Phone", one.get());
  auto none = person("None", FilterLevel::off);
  auto three = person("Three", FilterLevel::custom);
  // Three devices, one and none cover the count's wording: just the single device drops the
  // plural, and zero reads "0 devices".
  for (const char* name : {"a", "b", "c"}) device(name, three.get());
  auto odd = person("Odd");
  odd->filterLevelRaw = "Strict";  // not a level: letter case counts
  context().save();

  EXPECT_EQ(PeopleViewModel::subtitle(*one), QString::fromUtf8("1 device · Moderate"));
  EXPECT_EQ(PeopleViewModel::subtitle(*none), QString::fromUtf8("0 devices · Off"));
  EXPECT_EQ(PeopleViewModel::subtitle(*three), QString::fromUtf8("3 devices · Custom"));
  // The stored text matches no level, so the subtitle falls back to Moderate instead of failing or
  // showing the raw text.
  EXPECT_EQ(PeopleViewModel::subtitle(*odd), QString::fromUtf8("0 devices · Moderate"));
}

TEST_F(PeopleTest, TheFirstPersonByNameIsSelectedAndADeletedOneLeavesAChoice) {
  // This one appears while the store is empty, so there is nobody it could select.
  PeopleViewModel people(environment());
  people.appear();
  EXPECT_FALSE(people.selection()) << "no people, nothing to select";
  EXPECT_EQ(people.emptyTitle(), "No people yet");

  auto zoe = person("Zoe");
  auto adam = person("Adam");
  auto ben = person("ben");
  // These rows come from the view model that appeared before anyone existed, so rows() has to pick
  // up people added later without another appear().
  const auto rows = people.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Adam");
  // The order is by code point: "Z" is 0x5A and "b" is 0x62, so Zoe comes before ben although an
  // alphabetical list would put ben first.
  EXPECT_EQ(rows[1].name, "Zoe") << "upper case sorts before lower case";
  EXPECT_EQ(rows[2].name, "ben");

  // A new view model is needed to see the first selection made with people present. It takes Adam,
  // the first row, although Zoe was created first.
  PeopleViewModel fresh(environment());
  fresh.appear();
  EXPECT_EQ(fresh.selection(), adam->id());
  fresh.setSelection(ben->id());
  // Appearing again must not run the first selection over a choice already made; otherwise this
  // would jump back to Adam.
  fresh.appear();
  EXPECT_EQ(fresh.selection(), ben->id()) << "a chosen person stays chosen";

  // Deleting the chosen person keeps the selection and shows the choice, not a neighbour.
  ProfileDetailViewModel benDetail = detail(ben);
  // The delete goes through a different view model, so the list learns of it from the shared store
  // and not from a call of its own.
  benDetail.confirmDelete();
  settle();
  EXPECT_EQ(fresh.selection(), ben->id());
  // The selection is just an id and may outlive its person. Code that needs the person has to go
  // through selectedProfile() and handle null.
  EXPECT_EQ(fresh.selectedProfile(), nullptr);
  // Adam and Zoe are still there, so the empty state asks for a choice where the empty store said
  // "No people yet".
  EXPECT_EQ(fresh.emptyTitle(), "Select a person");

  // A newly created person replaces the selection, here a stale id that no longer leads to anyone.
  fresh.personCreated(zoe->id());
  EXPECT_EQ(fresh.selectedProfile(), zoe);
}

TEST_F(PeopleTest, TheLevelPickerOffersCustomOnlyWhileStored) {
  auto sam = person("Sam", FilterLevel::moderate);
  auto view = detail(sam);
  // Asks the view model anew on each call, so the same helper shows the picker before and after an
  // edit.
  auto titles = [&] {
    QStringList list;
    for (const auto& entry : view.levelEntries()) list << entry.title;
    return list.join(',');
  };
  EXPECT_EQ(titles(), "Off,Light,Moderate,Strict");

  struct Case {
    FilterLevel level;
    const char* caption;
  };
  // The order matters: starting from Moderate, the steps go Off, Light, Strict, Moderate, so each
  // one really changes the level. Ending on Moderate also sets up the category switch below.
  const Case cases[] = {
      {FilterLevel::off, "No categories blocked."},
      {FilterLevel::light, "Blocks adult content and search engines without SafeSearch."},
      {FilterLevel::strict, "Adds social media and games."},
      {FilterLevel::moderate, "Adds gambling and bypass protection (encrypted DNS, Private Relay, VPNs)."},
  };
  for (const auto& c : cases) {
    view.chooseLevel(c.level);
    settle();
    EXPECT_EQ(view.level(), c.level);
    EXPECT_EQ(view.levelCaption(), c.caption);
  }

  // A category switched by hand makes the mix custom; the picker grows the entry.
  view.setCategory(BlockCategory::social, true);
  settle();
  // Strict adds both social media and games to Moderate. Moderate with social media alone
  // therefore equals no preset, and the level becomes Custom.
  EXPECT_EQ(view.level(), FilterLevel::custom);
  EXPECT_EQ(titles(), "Off,Light,Moderate,Strict,Custom");
  EXPECT_EQ(view.levelCaption(), "Your own mix of categories.");
  const auto rows = view.blockCategoryRows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].title, "Social media");
  EXPECT_EQ(rows[2].symbol, "bubble.left.and.bubble.right");
  EXPECT_TRUE(rows[2].on);
  EXPECT_EQ(view.bypassCategoryRows().size(), 3u);

  // Choosing a preset replaces the hand-made mix, and the Custom entry goes away with it.
  view.chooseLevel(FilterLevel::strict);
  settle();
  EXPECT_EQ(titles(), "Off,Light,Moderate,Strict");
}

TEST_F(PeopleTest, TheAllowListWarningFollowsTheStoredValue) {
  auto sam = person("Sam");
  auto view = detail(sam);
  EXPECT_FALSE(view.allowListWarning());

  // The refusal is used up by the first edit, which lets the identical edit below succeed.
  refuseNextPrompt();
  view.setAllowListMode(true);
  settle();
  EXPECT_FALSE(view.allowListMode()) << "a refused edit leaves the switch as stored";
  EXPECT_FALSE(view.allowListWarning());

  view.setAllowListMode(true);
  settle();
  // The warning is optional and the next line dereferences it, so the test must stop here if it is
  // absent.
  ASSERT_TRUE(view.allowListWarning());
  EXPECT_TRUE(view.allowListWarning()->startsWith("Everything not explicitly allowed below is blocked"));
}

TEST_F(PeopleTest, ListSizesAddTheBuiltInListToTheFirstEnabledDownload) {
  auto sam = person("Sam");
  auto view = detail(sam);
  // A category missing from the map counts as zero, the same as one with an empty set.
  const auto builtIn = [](BlockCategory category) -> long long {
    const auto& lists = Blocklists::builtInDomains();
    const auto found = lists.find(category);
    return found == lists.end() ? 0 : static_cast<long long>(found->second.size());
  };
  // A category without a built-in set, to see the downloaded count alone.
  std::optional<BlockCategory> bare;
  // The loop doesn't stop at the first match, so the last category without built-in domains is the
  // one used.
  for (const BlockCategory category : allCases<BlockCategory>()) {
    if (builtIn(category) == 0) bare = category;
  }
  ASSERT_TRUE(bare) << "every category has a built-in set; the fixture needs one without";
  EXPECT_EQ(view.listSummary(*bare), "List not downloaded yet");

  // The three lists hold 5000, 1 and 700 so that each wrong choice gives its own number: counting
  // the disabled list would show at least 5000, and adding the two enabled ones 701.
  auto off = std::make_shared<Blocklist>(UUID::random(), *bare, *URL::parse("https://lists.example/off.txt"),
                                         std::nullopt, 5000);
  off->enabled = false;
  auto one = std::make_shared<Blocklist>(UUID::random(), *bare, *URL::parse("https://lists.example/one.txt"),
                                         std::nullopt, 1);
  auto later = std::make_shared<Blocklist>(UUID::random(), *bare, *URL::parse("https://lists.example/two.txt"),
                                           std::nullopt, 700);
  context().insert(off);
  context().insert(one);
  context().insert(later);
  context().save();
  EXPECT_EQ(view.listSummary(*bare), "1 sites") << "the switched-off list is skipped; no singular";

  // The same view model must show the new count, so the summary can't be kept from the earlier
  // call. 12344 also brings in the locale's thousands separator.
  one->domainCount = 12344;
  context().save();
  EXPECT_EQ(view.listSummary(*bare), "12,344 sites");
  ASSERT_GT(builtIn(BlockCategory::games), 0);
  // The expected number is formatted without grouping, so it matches the US text as long as the
  // built-in games set stays below 1,000 domains.
  EXPECT_EQ(view.listSummary(BlockCategory::games), QString("%1 sites").arg(builtIn(BlockCategory::games)))
      << "a built-in set alone counts";
}

TEST_F(PeopleTest, DevicesInCodePointOrderAndPauseAllThenResumeAll) {
  auto sam = person("Sam");
  auto view = detail(sam);
  EXPECT_TRUE(view.deviceRows().empty());
  EXPECT_EQ(view.noDevicesText(),
            "No devices yet. Drag devices onto Sam on the Network Map, or pick Sam in a device's details.");

  auto apple = device("apple", sam.get());
  auto zebra = device("Zebra", sam.get(), false);
  // This device has no owner and must stay out of Sam's rows, which is why two rows are expected
  // from three devices.
  device("Elsewhere");
  const auto rows = view.deviceRows();
  ASSERT_EQ(rows.size(), 2u);
  // "Z" comes before "a" in code point order, so the later device is listed first.
  EXPECT_EQ(rows[0].name, "Zebra");
  EXPECT_FALSE(rows[0].online);
  EXPECT_EQ(rows[1].name, "apple");
  EXPECT_EQ(rows[1].symbol, "iphone");

  QStringList titles;
  for (const auto& choice : ProfileDetailViewModel::pauseChoices()) titles << choice.title;
  EXPECT_EQ(titles.join(','), "15 Minutes,30 Minutes,1 Hour,2 Hours,Until Tomorrow Morning");

  view.pauseAll(PausePreset::hour1);
  settle();
  ASSERT_TRUE(apple->pausedUntil);
  // The difference is exactly one hour because the rig's clock has not moved between the pause and
  // this check.
  EXPECT_DOUBLE_EQ(apple->pausedUntil->secondsSince(rig.clock.now()), 3600);
  // Zebra is offline, and Pause All still reaches it.
  EXPECT_TRUE(zebra->pausedUntil);
  view.resumeAll();
  settle();
  EXPECT_FALSE(apple->pausedUntil);
  EXPECT_FALSE(zebra->pausedUntil);
}

TEST_F(PeopleTest, DeviceRowsNameTheirAccessStateInItsColour) {
  // The names start with A to D so that the sorted rows line up with the indexes used below.
  auto sam = person("Sam");
  auto open = device("A open", sam.get());
  auto blocked = device("B blocked", sam.get());
  blocked->isBlocked = true;
  auto paused = device("C paused", sam.get());
  paused->pausedUntil = rig.clock.now().adding(3600);
  auto ended = device("D pause ended", sam.get());
  // The ended pause stays in the record, one minute in the past, so the row has to compare it with
  // the clock and not just test whether it is set.
  ended->pausedUntil = rig.clock.now().adding(-60);
  context().save();
  const auto rows = detail(sam).deviceRows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows[0].stateLabel) << "an allowed device shows no words";
  EXPECT_EQ(rows[1].stateLabel, "Blocked");
  EXPECT_EQ(rows[1].stateTint, AccessTint::red);
  ASSERT_TRUE(rows[2].stateLabel);
  EXPECT_TRUE(rows[2].stateLabel->startsWith("Paused until ")) << rows[2].stateLabel->toStdString();
  EXPECT_EQ(rows[2].stateTint, AccessTint::orange);
  EXPECT_FALSE(rows[3].stateLabel) << "a pause that has ended counts for nothing";

  // A person's blocking schedule that runs now holds every device of theirs without one of its own.
  DeviceRepository(context()).addSchedule("Bedtime", {1, 2, 3, 4, 5, 6, 7}, TimeOfDay{0}, TimeOfDay{0},
                                          ScheduleAction::block, sam.get(), nullptr);
  // The schedule covers all seven days, and its equal start and end mean all day, so it is running
  // whatever time the rig's clock shows.
  const auto held = detail(sam).deviceRows();
  ASSERT_TRUE(held[0].stateLabel);
  EXPECT_TRUE(held[0].stateLabel->startsWith("Bedtime")) << held[0].stateLabel->toStdString();
  EXPECT_EQ(held[0].stateTint, AccessTint::indigo);
  EXPECT_EQ(held[1].stateLabel, "Blocked") << "a block wins";
}

TEST_F(PeopleTest, RenamingCommitsOnlyChangesAndEndsThreeWays) {
  auto sam = person("Sam");
  // Alex is here for the duplicate-name case further down.
  person("Alex");
  auto view = detail(sam);
  // appear() fills the name field from the stored person, so it has to run before the text is read
  // or changed.
  view.appear();
  EXPECT_EQ(view.nameText(), "Sam");

  view.commitName();
  settle();
  EXPECT_EQ(rig.authenticator->prompts(), 0u) << "an unchanged name asks nobody";

  refuseNextPrompt();
  view.setNameText("Samuel");
  view.commitName();
  settle();
  EXPECT_EQ(view.nameText(), "Sam") << "declined: the stored name comes back";
  EXPECT_FALSE(view.nameError());

  struct Case {
    const char* typed;
    const char* error;
  };
  // Three spaces trim to nothing and count as no name. " alex " is trimmed and compared without
  // regard to case, so it collides with Alex, and the message quotes the name as typed, less its
  // spaces.
  const Case failures[] = {{"   ", "Enter a name."}, {" alex ", "There's already a person called “alex”."}};
  for (const auto& c : failures) {
    view.setNameText(QString::fromUtf8(c.typed));
    view.commitName();
    settle();
    ASSERT_TRUE(view.nameError()) << c.typed;
    EXPECT_EQ(*view.nameError(), QString::fromUtf8(c.error));
    EXPECT_EQ(sam->name, "Sam");
  }

  view.setNameText("  Samantha ");
  view.commitName();
  settle();
  EXPECT_EQ(sam->name, "Samantha") << "the store trims";
  EXPECT_EQ(view.nameText(), "  Samantha ") << "the field keeps what was typed";
  EXPECT_FALSE(view.nameError()) << "success clears the error";
  // The button and the confirmation use the stored, trimmed name, not the text still in the field.
  EXPECT_EQ(view.deleteButtonTitle(), QString::fromUtf8("Delete Samantha…"));
  EXPECT_EQ(view.deleteConfirmTitle(), "Delete Samantha?");
}

TEST_F(PeopleTest, DeletingAPersonKeepsTheirDevicesWithNobody) {
  auto sam = person("Sam");
  auto phone = device("Phone", sam.get());
  // Gives Sam a rule of his own, so the rule count below shows that a person's rules are deleted
  // along with them.
  DeviceRepository(context()).addDomainRule(RuleKind::blockDomain, "example.com", *sam);
  auto view = detail(sam);
  view.confirmDelete();
  settle();
  EXPECT_EQ(context().fetchCount<Profile>(), 0u);
  EXPECT_EQ(context().fetchCount<Rule>(), 0u);
  ASSERT_EQ(context().fetchCount<Device>(), 1u);
  // The device record outlives its owner, and its link is cleared so that it doesn't point at a
  // deleted person.
  EXPECT_EQ(phone->profile(), nullptr);
}

}  // namespace
}  // namespace hearthwall
