// The device inspector and what it embeds, over the whole app on fakes: the website rules editor
// (its order, what it lists, blank fields, the store's and the lock's refusals), the new person
// sheet (Create's enabling, the store's messages, the lock's silence, the created person handed
// on), the filtering section's sentences, and the inspector's own rules: the empty state, the name
// commit, the person picker with "New Person…", the type always saved, the facts and "Found by".
#include <gtest/gtest.h>

// First: the fakes name a member emit(), which Qt's keyword macros would rewrite.
#include "support/DeviceViewsFixture.h"

#include "Hearthwall/viewmodels/devices/DeviceFilteringViewModel.h"
#include "Hearthwall/viewmodels/devices/DeviceInspectorViewModel.h"
#include "Hearthwall/viewmodels/devices/NewPersonViewModel.h"
#include "HearthwallData/DeviceRepository.h"
#include "HearthwallData/Profile.h"
#include "HearthwallData/Rule.h"

namespace hearthwall {
namespace {

using testsupport::addBlockWindow;
using testsupport::addProfile;
using testsupport::plain;

// The shared device fixture supplies the app, the rig of fakes, the clock and the device()
// factory. The helpers here arrange a lock refusal, read the shared error and flatten editor rows
// for comparison.
class InspectorTest : public testsupport::DeviceViewsTest {
 protected:
  // Locks first, so the next guarded action has to ask, then queues one failed answer. It covers a
  // single prompt: repeating the action afterwards without another call here goes through.
  void refuseNextPrompt() {
    app->services()->lock->lock();
    rig.authenticator->answerNext(AuthenticationResult::Kind::failed, "Authentication failed");
  }
  // This is the device actions' shared error, separate from the message that the rules editor or
  // the new person sheet keeps for itself.
  std::optional<std::string> lastError() const { return app->services()->devices->lastError().get(); }
  // Joins value, word and symbol with single spaces, so one comparison checks a row's site, its
  // verdict and its icon, and the vector's order checks the sorting.
  static std::vector<std::string> listed(const WebsiteRulesEditorViewModel& editor) {
    std::vector<std::string> rows;
    for (const auto& row : editor.rows()) {
      rows.push_back(row.value.toStdString() + " " + row.word.toStdString() + " " + row.symbol.toStdString());
    }
    return rows;
  }
};

TEST_F(InspectorTest, TheEditorListsWebsiteRulesAlphabeticallyAndNothingElse) {
  auto phone = device();
  DeviceRepository repository(context());
  repository.addDomainRule(RuleKind::blockDomain, "youtube.com", *phone);
  repository.addDomainRule(RuleKind::allowDomain, "wikipedia.org", *phone);
  // Entered with a capital Z but listed as zoo.example. The rules are added as youtube, wikipedia,
  // zoo, so the expected order can't come from insertion.
  repository.addDomainRule(RuleKind::blockDomain, "Zoo.example", *phone);
  // The schedule belongs to the same phone, so only its kind can keep it out of the editor's rows.
  addBlockWindow(context(), "Bedtime", 0, 60, nullptr, phone.get());
  DeviceFilteringViewModel section(environment(), phone->id());
  EXPECT_EQ(listed(section.rules()),
            (std::vector<std::string>{"wikipedia.org Allowed checkmark.circle", "youtube.com Blocked nosign",
                                      "zoo.example Blocked nosign"}))
      << "the schedule rule is not listed";
}

TEST_F(InspectorTest, AddingKeepsTheTextUntilItIsTakenAndShowsOnlyTheStoresRefusal) {
  auto phone = device();
  DeviceFilteringViewModel section(environment(), phone->id());
  auto& editor = section.rules();

  editor.setNewSite("  \t ");
  editor.add(RuleKind::blockDomain);
  editor.add(RuleKind::allowDomain);
  // Guarded work finishes only when the rig settles, so a prompt count read before this would
  // prove nothing.
  rig.settle();
  EXPECT_EQ(rig.authenticator->prompts(), 0u) << "blanks do nothing, not even ask";
  EXPECT_TRUE(editor.rows().empty());

  // This text passes the blank check and the lock, so the refusal comes from the store, and the
  // editor shows it in its own error.
  editor.setNewSite("not a website");
  editor.add(RuleKind::blockDomain);
  rig.settle();
  ASSERT_TRUE(editor.error());
  EXPECT_TRUE(editor.error()->contains("not a website")) << editor.error()->toStdString();
  EXPECT_EQ(editor.newSite(), "not a website") << "kept for correcting";

  refuseNextPrompt();
  // The blanks matter twice: the refused attempt must leave them in the field exactly as typed,
  // and the next attempt must store the site without them.
  editor.setNewSite(" example.org ");
  editor.add(RuleKind::blockDomain);
  rig.settle();
  EXPECT_TRUE(editor.rows().empty());
  EXPECT_EQ(editor.newSite(), " example.org ") << "the lock's refusal is silent";
  EXPECT_TRUE(editor.error()) << "and leaves the earlier message";
  EXPECT_FALSE(lastError());

  // The field still holds " example.org " and no refusal is queued, so this attempt succeeds. The
  // row reads example.org, and success clears both the field and the message left by "not a
  // website".
  editor.add(RuleKind::blockDomain);
  rig.settle();
  EXPECT_EQ(listed(editor), std::vector<std::string>{"example.org Blocked nosign"});
  EXPECT_EQ(editor.newSite(), "");
  EXPECT_FALSE(editor.error());

  // Allowing a blocked domain turns its row, it adds none.
  editor.setNewSite("example.org");
  editor.add(RuleKind::allowDomain);
  rig.settle();
  EXPECT_EQ(listed(editor), std::vector<std::string>{"example.org Allowed checkmark.circle"});
}

TEST_F(InspectorTest, DeletingARuleGoesThroughTheLockAndTheAlert) {
  auto phone = device();
  DeviceRepository(context()).addDomainRule(RuleKind::blockDomain, "example.org", *phone);
  DeviceFilteringViewModel section(environment(), phone->id());
  // Copied out before any removal, because both attempts below use the same id and the second one
  // leaves no rows to read it from.
  const UUID rule = section.rules().rows().front().id;

  // A refused removal differs from a refused add: the add stays silent, while this one leaves its
  // reason in the shared error until the next successful removal clears it.
  refuseNextPrompt();
  section.rules().remove(rule);
  rig.settle();
  EXPECT_EQ(section.rules().rows().size(), 1u);
  EXPECT_TRUE(lastError()) << "the lock's reason reaches the window's alert";

  section.rules().remove(rule);
  rig.settle();
  EXPECT_TRUE(section.rules().rows().empty());
  EXPECT_FALSE(lastError());
}

TEST_F(InspectorTest, TheFilteringSummary) {
  auto strict = addProfile(context(), "Chris");
  strict->setFilterLevel(FilterLevel::strict);
  // Only Chris gets SafeSearch. Agnes keeps what a new profile has, which her sentence below reads
  // as off.
  strict->safeSearch = true;
  auto off = addProfile(context(), "Agnes");
  off->setFilterLevel(FilterLevel::off);
  context().save();
  auto unassigned = device();
  auto chris = device([&](Device& d) { context().setProfile(d, strict.get()); });
  auto agnes = device([&](Device& d) { context().setProfile(d, off.get()); });

  DeviceFilteringViewModel section(environment(), unassigned->id());
  EXPECT_EQ(section.summary(), "Not assigned to a person, so the default rules apply. SafeSearch off.");
  int changes = 0;
  // Counting the signals pins the number as well as the fact: one change of the setting must bring
  // exactly one notification.
  QObject::connect(&section, &DeviceFilteringViewModel::changed, [&] { ++changes; });
  environment().settings().setSafeSearchForUnassigned(true);
  EXPECT_EQ(changes, 1) << "the setting changes the sentence at once";
  EXPECT_EQ(section.summary(), "Not assigned to a person, so the default rules apply. SafeSearch on.");

  // The static form takes the device and the unassigned setting as arguments. With true passed
  // both times, Chris's "on" could come from either source, but Agnes's "off" can come only from
  // her profile, so hers is the deciding case.
  EXPECT_EQ(DeviceFilteringViewModel::summary(*chris, true), "Follows Chris's rules (Strict). SafeSearch on.");
  EXPECT_EQ(DeviceFilteringViewModel::summary(*agnes, true), "Follows Agnes's rules (Off). SafeSearch off.")
      << "the person's own switch, not the setting for unassigned devices";
  EXPECT_STREQ(DeviceFilteringViewModel::footer,
               "Includes subdomains: blocking example.com also blocks www.example.com. Rules here override the "
               "person's rules.");
}

TEST_F(InspectorTest, TheNewPersonSheet) {
  // Needed for the duplicate check further down, where "anna" collides with this name.
  addProfile(context(), "Anna");
  std::vector<std::shared_ptr<Profile>> created;
  int dismissed = 0;
  // The sheet reports through two callbacks, one handing over the person and one for its
  // dismissal. Recording both shows at the end that the failed attempts ran neither and the
  // successful one ran each once.
  NewPersonViewModel sheet(
      environment(), [&](std::shared_ptr<Profile> person) { created.push_back(person); }, [&] { ++dismissed; });
  EXPECT_EQ(sheet.avatar(), "person.fill");
  EXPECT_FALSE(sheet.canCreate());
  // Asserted rather than expected, because the next lines index entries 3 and 11 and would read
  // past the end of a shorter list.
  ASSERT_EQ(avatarChoices().size(), 12u);
  EXPECT_EQ(avatarChoices()[3], "graduationcap.fill");
  EXPECT_EQ(avatarChoices()[11], QString::fromUtf8("\xF0\x9F\xA7\x91"));

  // A blank name is met twice: canCreate() stays false, and create() checks again and answers with
  // a message, so a caller that bypasses the button gets no nameless person.
  sheet.setName(" \t ");
  EXPECT_FALSE(sheet.canCreate()) << "blanks only";
  sheet.create();  // the field's submit creates anyway
  rig.settle();
  EXPECT_EQ(sheet.error(), QStringLiteral("Enter a name."));

  refuseNextPrompt();
  // Typing a usable name enables Create but doesn't clear the message from the blank attempt,
  // which is why that same text is still expected after the refusal.
  sheet.setName("  Ben ");
  EXPECT_TRUE(sheet.canCreate());
  sheet.create();
  rig.settle();
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(sheet.error(), QStringLiteral("Enter a name.")) << "the lock's refusal leaves the sheet as it was";
  EXPECT_EQ(dismissed, 0);

  // A lock that can't ask at all (its polkit action is missing) says why, in the sheet.
  app->services()->lock->lock();
  rig.authenticator->answerNext(AuthenticationResult::Kind::notInstalled, "com.velm.Hearthwall.authorize");
  sheet.create();
  rig.settle();
  EXPECT_TRUE(created.empty());
  // Both optionals are asserted before the comparison dereferences them.
  ASSERT_TRUE(app->services()->lock->lastError().get());
  ASSERT_TRUE(sheet.error());
  // Compared with the lock's own text instead of a literal, so the sheet has to pass the reason on
  // word for word.
  EXPECT_EQ(sheet.error()->toStdString(), *app->services()->lock->lastError().get());
  EXPECT_TRUE(sheet.error()->contains(QStringLiteral("polkit action")));

  // No answer is queued now, so the lock lets this through and the store decides. Its comparison
  // ignores case, and the message quotes the name as typed, not the stored "Anna".
  sheet.setName("anna");
  sheet.create();
  rig.settle();
  EXPECT_EQ(sheet.error(), QStringLiteral("There's already a person called \u201Canna\u201D."));

  sheet.setName("  Ben ");
  sheet.setAvatar(avatarChoices()[3]);
  sheet.create();
  rig.settle();
  ASSERT_EQ(created.size(), 1u);
  // "  Ben " was typed; the name is stored without the blanks.
  EXPECT_EQ(created.front()->name, "Ben");
  EXPECT_EQ(created.front()->avatar, "graduationcap.fill");
  EXPECT_EQ(dismissed, 1);
}

TEST_F(InspectorTest, NoSelectionAndAGoneDeviceShowTheEmptyState) {
  DeviceInspectorViewModel none(environment(), std::nullopt, clock);
  EXPECT_FALSE(none.device());
  // A random id matches no stored device and must give the same empty state as no id at all.
  DeviceInspectorViewModel unknown(environment(), UUID::random(), clock);
  EXPECT_FALSE(unknown.header());

  auto phone = device([](Device& d) { d.customName = "Phone"; });
  DeviceInspectorViewModel inspector(environment(), phone->id(), clock);
  EXPECT_EQ(inspector.header()->name, "Phone");
  // The test still holds the record, so the object stays alive and only its place in the store is
  // gone. The inspector was built while it existed, so header and facts have to be looked up again
  // on each read.
  context().deleteRecord(*phone);
  context().save();
  EXPECT_FALSE(inspector.header());
  EXPECT_TRUE(inspector.facts().empty());
}

TEST_F(InspectorTest, TheNameIsCommittedOnlyWhenItDiffersFromTheStoredOne) {
  // Both an mDNS name and a hostname are set, so the placeholder shows which one wins: the mDNS
  // name.
  auto tv = device([](Device& d) {
    d.mdnsName = "Living Room";
    d.hostname = "lgwebos";
  });
  DeviceInspectorViewModel inspector(environment(), tv->id(), clock);
  EXPECT_EQ(inspector.name(), "") << "no custom name";
  EXPECT_EQ(inspector.namePlaceholder(), "Living Room");

  // The planted error works as a probe. A successful save clears it, so its survival shows that
  // commitName() saved nothing.
  app->services()->devices->setLastError("an earlier failure");
  inspector.commitName();
  EXPECT_EQ(lastError(), "an earlier failure") << "unchanged: nothing saved, the error untouched";

  inspector.setName("  Big TV ");
  inspector.commitName();
  EXPECT_EQ(tv->customName, "Big TV") << "stored trimmed, and without the lock";
  EXPECT_EQ(rig.authenticator->prompts(), 0u);
  EXPECT_FALSE(lastError()) << "a success clears it";
  EXPECT_EQ(inspector.name(), "  Big TV ") << "the field keeps what was typed";
  app->services()->devices->setLastError("later");
  inspector.commitName();
  EXPECT_FALSE(lastError()) << "the untrimmed text differs from the stored one: saved again";

  inspector.setName("");
  inspector.commitName();
  EXPECT_FALSE(tv->customName) << "an empty field removes the custom name";
  EXPECT_EQ(inspector.header()->name, "Living Room") << "the header falls back";

  // With no name of any kind there is nothing to fall back on, and the placeholder is the plain
  // word "Name".
  auto bare = device();
  EXPECT_EQ(DeviceInspectorViewModel(environment(), bare->id(), clock).namePlaceholder(), "Name");
  auto hosted = device([](Device& d) { d.hostname = ""; });
  EXPECT_EQ(DeviceInspectorViewModel(environment(), hosted->id(), clock).namePlaceholder(), "")
      << "the first that is there, even empty";
}

TEST_F(InspectorTest, ThePersonPickerAndNewPerson) {
  // Ben is added before Anna, so the picker's order below shows sorting by name, not by insertion.
  auto ben = addProfile(context(), "Ben");
  auto anna = addProfile(context(), "Anna");
  auto phone = device([&](Device& d) { context().setProfile(d, ben.get()); });
  DeviceInspectorViewModel inspector(environment(), phone->id(), clock);
  using Entry = DeviceInspectorViewModel::PersonEntry;
  // The people stand between two fixed parts: "Unassigned" without an id at the top, then a
  // separator, which is the entry with an empty title and its last flag true, and "New Person…" at
  // the end.
  EXPECT_EQ(inspector.personEntries(),
            (std::vector<Entry>{{"Unassigned", std::nullopt, false},
                                {"Anna", anna->id(), false},
                                {"Ben", ben->id(), false},
                                {"", std::nullopt, true},
                                {"New Person\u2026", DeviceInspectorViewModel::newPersonTag(), false}}));
  // The tag is a reserved id that goes through the same selectPerson() call as real people. It
  // must open the sheet and never be stored as an assignment.
  EXPECT_EQ(DeviceInspectorViewModel::newPersonTag().description(), "00000000-0000-0000-0000-0000000000AA");
  EXPECT_EQ(inspector.personSelection(), ben->id());

  inspector.selectPerson(DeviceInspectorViewModel::newPersonTag());
  EXPECT_TRUE(inspector.showNewPerson());
  rig.settle();
  EXPECT_EQ(phone->profile(), ben.get()) << "the sheet changes nothing by itself";

  // The sheet creates a person: this device gets it.
  NewPersonViewModel sheet(
      environment(), [&](std::shared_ptr<Profile> person) { inspector.personCreated(person); },
      [&] { inspector.newPersonDismissed(); });
  // The sheet's callbacks lead back into the inspector, so this one create() has to end with Chris
  // assigned to the phone and the sheet's flag down.
  sheet.setName("Chris");
  sheet.create();
  rig.settle();
  EXPECT_FALSE(inspector.showNewPerson());
  ASSERT_TRUE(phone->profile());
  EXPECT_EQ(phone->profile()->name, "Chris");

  inspector.selectPerson(std::nullopt);
  rig.settle();
  EXPECT_EQ(phone->profile(), nullptr) << "Unassigned";
  EXPECT_EQ(inspector.personSelection(), std::nullopt);

  // The phone has no person at this point, so a refused choice of Anna must leave it at null, with
  // the reason in the shared error.
  refuseNextPrompt();
  inspector.selectPerson(anna->id());
  rig.settle();
  EXPECT_EQ(phone->profile(), nullptr) << "refused by the lock";
  EXPECT_TRUE(lastError());
}

TEST_F(InspectorTest, TheTypeIsAlwaysSavedAsTheUsersChoice) {
  auto phone = device([](Device& d) { d.setType(DeviceType::phone); });
  DeviceInspectorViewModel inspector(environment(), phone->id(), clock);
  const auto entries = DeviceInspectorViewModel::typeEntries();
  // The entries are checked by position, so their order is part of the expectation, and the size
  // is asserted before index 10 is read.
  ASSERT_EQ(entries.size(), 12u);
  EXPECT_EQ(entries[4].title, "TV");
  EXPECT_EQ(entries[10].title, "Smart home");
  EXPECT_EQ(entries[10].symbol, "sensor");
  EXPECT_EQ(entries[0].title, "Phone");

  // Setting the type directly leaves this flag false, so the true value checked below can come
  // only from selectType().
  ASSERT_FALSE(phone->typeIsUserSet);
  // Planted so that a save leaves a trace even though the type itself doesn't change: the success
  // clears it.
  app->services()->devices->setLastError("earlier");
  inspector.selectType(DeviceType::phone);
  EXPECT_TRUE(phone->typeIsUserSet) << "the same type still saves and marks it";
  EXPECT_FALSE(lastError());
  // The results are read without settling the rig, so the type has to be stored at once. The raw
  // value is "iot", while the picker's title for it is "Smart home".
  inspector.selectType(DeviceType::iot);
  EXPECT_EQ(phone->typeRaw, "iot");
  EXPECT_EQ(inspector.typeSelection(), DeviceType::iot);
}

TEST_F(InspectorTest, TheNetworkFactsInTheirOrder) {
  using Fact = DeviceInspectorViewModel::Fact;
  auto laptop = device(
      [&](Device& d) {
        d.currentIP = "192.168.1.24";
        // Present but empty, which must count as no vendor: no row is shown for it.
        d.vendor = "";
        d.hostname = "annas-mbp";
        d.model = "MacBookAir10,1";
        d.connection = "5 GHz Wi-Fi";
        // With the clock at Mar 8, 8:26 PM, three days back gives Mar 5, 8:26 PM, and the hour
        // taken off for the last sighting gives 7:26 PM.
        d.firstSeen = now().adding(-86400 * 3);
        d.lastSeen = now().adding(-3600);
        d.isOnline = false;
        // Given in a different order from the one the "Found by" row shows, so the row can't
        // simply repeat this list.
        d.setSources({DiscoverySource::thisComputer, DiscoverySource::ping, DiscoverySource::arp});
      },
      {"zz-not-a-mac", "da:a1:19:0e:5f:21", "a4:83:e7:11:22:33"});
  DeviceInspectorViewModel inspector(environment(), laptop->id(), clock);
  auto facts = inspector.facts();
  // The values go through plain() so that the formatted dates can be compared with the literals
  // below. Titles and flags are compared as they come.
  for (auto& fact : facts) fact.value = plain(fact.value);
  // The note depends on the first address that parses. "zz-not-a-mac" is passed over, and
  // da:a1:19:0e:5f:21 is locally administered, since 0xda has bit 0x02 set. The note therefore
  // appears, placed after the whole block of addresses.
  const std::vector<Fact> expected{
      {"IP address", "192.168.1.24"},
      {"MAC address", "zz-not-a-mac", true, true},
      {"MAC address", "da:a1:19:0e:5f:21", true, true},
      {"MAC address", "a4:83:e7:11:22:33", true, true},
      {"", DeviceInspectorViewModel::privateAddressNote, false, false, true},
      {"Hostname", "annas-mbp"},
      {"Model", "MacBookAir10,1"},
      {"Connection", "5 GHz Wi-Fi"},
      {"First seen", "Mar 5, 2023, 8:26 PM", false},
      {"Last seen", "Mar 8, 2023, 7:26 PM", false},
      {"Found by", "ARP table, Ping sweep, This computer"},
  };
  EXPECT_EQ(facts, expected) << "an empty vendor and no mDNS name leave their rows out; the note follows the "
                                "first parseable address";

  // Being online replaces the last sighting's time with "Now", although lastSeen itself is still
  // an hour old.
  laptop->isOnline = true;
  laptop->setSources({});
  context().save();
  facts = inspector.facts();
  EXPECT_EQ(facts.back().title, "Last seen") << "no sources: no \"Found by\" row";
  EXPECT_EQ(facts.back().value, "Now");

  const auto header = *inspector.header();
  // This laptop was never given a type, so the header uses the question mark symbol.
  EXPECT_EQ(header.typeSymbol, "questionmark.circle");
  EXPECT_EQ(header.onlineText, "Online");
}

}  // namespace
}  // namespace hearthwall
