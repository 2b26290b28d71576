// The categories screen and its sections over the whole service set on fakes: the eight sections
// in their order with the presence of the built-in and list rows, who blocks what, the daemon's
// list reports only while it runs, the refresh button's states and texts, and the list's toggle,
// source address and default through the app lock.
#include <gtest/gtest.h>

#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/viewmodels/filtering/CategoriesViewModel.h"
#include "HearthwallData/DeviceRepository.h"
#include "core/BlocklistSources.h"
#include "platform/HelperSocket.h"

namespace hearthwall {
namespace {

using testsupport::runningStatus;
using Kind = AuthenticationResult::Kind;

// Runs the categories screen over a whole app on fakes. Each test starts with the block lists
// seeded and with a running daemon whose status has already been read.
class CategoriesTest : public testing::Test {
 protected:
  CategoriesTest() {
    DeviceRepository(context()).seedBlocklists();
    rig.daemon->answerStatus(runningStatus());
    refresh();
  }
  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  ModelContext& context() { return app->services()->container->mainContext(); }
  // Swapping the fake daemon's answer changes nothing by itself: the helper manager has to ask
  // again and the rig has to finish the work before a screen can show the new state.
  void refresh() {
    app->helperManager()->refresh();
    rig.settle();
  }
  // Gives the first stored record of the category, or null when there is none, as for games. The
  // callers here dereference the result only for adult, which is seeded.
  std::shared_ptr<Blocklist> list(BlockCategory category) {
    for (const auto& list : context().fetch<Blocklist>()) {
      if (list->category() == category) return list;
    }
    return nullptr;
  }
  // The profile and its category rules are saved together, so a screen built afterwards finds the
  // person with the rules already in place.
  std::shared_ptr<Profile> person(const std::string& name, std::set<BlockCategory> categories) {
    DeviceRepository repository(context());
    auto profile = repository.createProfile(name, "person.fill");
    repository.replaceCategoryRules(categories, *profile);
    context().save();
    return profile;
  }
  // Returns a reference to one of the screen's own sections. Tests keep it across stored changes,
  // so it has to go on showing current values. A missing category throws, which ends the test
  // instead of passing on a null pointer.
  CategorySectionViewModel& section(CategoriesViewModel& screen, BlockCategory category) {
    for (auto* section : screen.sections()) {
      if (section->category() == category) return *section;
    }
    throw std::logic_error("no section");
  }

  // Declared before the app because the app's initializer calls it. Destruction runs the other way
  // round, so the app goes before the fakes it uses.
  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
};

TEST_F(CategoriesTest, EightSectionsInCategoryOrderWithTheRowsTheStoredListsGive) {
  CategoriesViewModel screen(environment());
  struct Row {
    BlockCategory category;
    const char* title;
    const char* symbol;
    bool builtIn;
    bool list;
  };
  // The last two flags tell which rows a section has. Social media and encrypted DNS have both,
  // games, search engines and private relay only the built-in one, and adult, gambling and VPNs
  // only the downloaded list.
  const std::vector<Row> table{
      {BlockCategory::adult, "Adult content", "eye.slash", false, true},
      {BlockCategory::gambling, "Gambling", "dice", false, true},
      {BlockCategory::social, "Social media", "bubble.left.and.bubble.right", true, true},
      {BlockCategory::games, "Games", "gamecontroller", true, false},
      {BlockCategory::unsafeSearch, "Search engines without SafeSearch", "magnifyingglass", true, false},
      {BlockCategory::doh, "Encrypted DNS (DoH)", "lock.shield", true, true},
      {BlockCategory::privateRelay, "iCloud Private Relay", "icloud", true, false},
      {BlockCategory::vpnProxy, "VPNs and proxies", "network.badge.shield.half.filled", false, true},
  };
  // Asserted, because the loop indexes the sections by the table's length.
  ASSERT_EQ(screen.sections().size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    const auto& section = *screen.sections()[i];
    // Names the category in any failure message, since all eight rows run through the same checks.
    SCOPED_TRACE(row.title);
    EXPECT_EQ(section.category(), row.category);
    EXPECT_EQ(section.title().toStdString(), row.title);
    EXPECT_EQ(section.symbol().toStdString(), row.symbol);
    EXPECT_EQ(section.builtInText().has_value(), row.builtIn);
    EXPECT_EQ(section.hasList(), row.list);
    EXPECT_EQ(section.usedByText().toStdString(), "Nobody");
  }
  // The expected count is taken from the built-in table itself, so adding a site there doesn't
  // break this test.
  const auto games = section(screen, BlockCategory::games).builtInText();
  EXPECT_EQ(games->toStdString(),
            std::to_string(Blocklists::builtInDomains().at(BlockCategory::games).size()) + " sites");
}

TEST_F(CategoriesTest, PeopleAreListedByNameAndOnlyUnderWhatTheyBlock) {
  // Added as Zoe, Ann, Mia, yet expected as "Ann, Mia, and Zoe", so the names have to be sorted.
  person("Zoe", {BlockCategory::adult, BlockCategory::games});
  person("Ann", {BlockCategory::adult});
  person("Mia", {BlockCategory::adult, BlockCategory::social});
  // A profile without rules must not turn up under any category. Encrypted DNS, which no one
  // blocks here, has to keep saying "Nobody".
  person("Nobody Blocks", {});
  CategoriesViewModel screen(environment());
  EXPECT_EQ(section(screen, BlockCategory::adult).usedByText().toStdString(), "Ann, Mia, and Zoe");
  EXPECT_EQ(section(screen, BlockCategory::games).usedByText().toStdString(), "Zoe");
  EXPECT_EQ(section(screen, BlockCategory::social).usedByText().toStdString(), "Mia");
  EXPECT_EQ(section(screen, BlockCategory::doh).usedByText().toStdString(), "Nobody");

  // A second record of a category and one naming no category are shown nowhere.
  auto second = std::make_shared<Blocklist>(UUID::random(), BlockCategory::adult,
                                            *URL::parse("https://aaa.example/adult.txt"), std::nullopt, 0);
  context().insert(second);
  auto unknown = std::make_shared<Blocklist>(UUID::random(), BlockCategory::adult,
                                             *URL::parse("https://unknown.example/list.txt"), std::nullopt, 0);
  // The constructor takes a known category, so the unknown one is written into the raw field
  // afterwards, before the record is saved.
  unknown->categoryRaw = "crypto";
  context().insert(unknown);
  context().save();
  for (const auto& data : screen.categories()) {
    // Categories without a stored list, such as games, carry a null pointer here and have nothing
    // to compare.
    if (data.blocklist) {
      EXPECT_NE(data.blocklist, second) << "inserted after the seeded adult list";
      EXPECT_NE(data.blocklist, unknown);
    }
  }
  // This compares pointers, not contents: the screen must hand out the same seeded record that a
  // fetch finds first.
  EXPECT_EQ(screen.categories()[0].blocklist, list(BlockCategory::adult));
}

TEST_F(CategoriesTest, TheDaemonsListReportsReachTheSectionsOnlyWhileItRuns) {
  auto status = runningStatus();
  BlocklistStatus adult;
  adult.category = BlockCategory::adult;
  // Taken from the stored list, so the report speaks of the same source that the section shows.
  adult.url = list(BlockCategory::adult)->sourceURL;
  adult.lastError = "HTTP 404";
  status.blocklists = std::vector<BlocklistStatus>{adult};
  rig.daemon->answerStatus(status);
  refresh();
  CategoriesViewModel screen(environment());
  EXPECT_TRUE(screen.helperRunning());
  EXPECT_TRUE(screen.refreshEnabled());
  EXPECT_EQ(section(screen, BlockCategory::adult).downloadError()->toStdString(), "HTTP 404");
  // Only adult has a report, so an error must not spill over to another category's section.
  EXPECT_FALSE(section(screen, BlockCategory::gambling).downloadError());

  // Out of date carries a status too, and still counts as not running.
  status.protocolVersion = 7;
  // The same status is sent again, adult report included, with only the version changed. The
  // error's disappearance is therefore due to the version alone.
  rig.daemon->answerStatus(status);
  refresh();
  EXPECT_FALSE(screen.helperRunning());
  EXPECT_FALSE(screen.refreshEnabled());
  EXPECT_FALSE(section(screen, BlockCategory::adult).downloadError());

  rig.daemon->goAway();
  refresh();
  EXPECT_FALSE(screen.refreshEnabled());
  // Called directly, past the disabled button, to show that the method makes the same check itself
  // and sends nothing.
  screen.refreshAll();
  rig.settle();
  EXPECT_EQ(rig.daemon->count(HelperOperation::refreshBlocklists), 0) << "nothing is sent while it isn't running";
}

TEST_F(CategoriesTest, ARefreshShowsItsProgressReReadsTheStateAndWordsItsFailure) {
  CategoriesViewModel screen(environment());
  // A refusal without a message.
  rig.daemon->answer([](HelperOperation operation, const HelperBlob&) {
    // Status calls still succeed, so the daemon goes on counting as running and the failure below
    // belongs to the refresh alone.
    if (operation == HelperOperation::getStatus) return HelperCoding::encode(runningStatus());
    return HelperCoding::encode(HelperReply{false, std::nullopt});
  });
  screen.refreshAll();
  // Checked before the rig settles: the progress starts within the call itself, which also
  // disables the button against a second press.
  EXPECT_TRUE(screen.isRefreshing());
  EXPECT_FALSE(screen.refreshEnabled());
  // Taken after the press but before the work runs, so it is the baseline both for the failure,
  // which adds no status call, and for the later success, which adds one.
  const int statusCalls = rig.daemon->count(HelperOperation::getStatus);
  rig.settle();
  EXPECT_FALSE(screen.isRefreshing());
  EXPECT_EQ(screen.refreshError()->toStdString(), "Couldn't refresh: Unknown error");
  EXPECT_EQ(rig.daemon->count(HelperOperation::getStatus), statusCalls) << "a failure re-reads nothing";
  EXPECT_TRUE(screen.refreshEnabled());

  // The next press clears the line at once; success re-reads the state before the progress ends.
  rig.daemon->answerStatus(runningStatus());
  bool readBeforeEnd = false;
  QObject::connect(&screen, &CategoriesViewModel::changed, [&] {
    // Looks only at signals sent while no refresh is in progress, and the latest one decides. By
    // then the count must be exactly one above the baseline; a status read after the progress
    // ended would leave this false.
    if (!screen.isRefreshing()) readBeforeEnd = rig.daemon->count(HelperOperation::getStatus) == statusCalls + 1;
  });
  screen.refreshAll();
  EXPECT_FALSE(screen.refreshError());
  rig.settle();
  EXPECT_FALSE(screen.isRefreshing());
  EXPECT_TRUE(readBeforeEnd);
  // One failed refresh and one successful refresh make two.
  EXPECT_EQ(rig.daemon->count(HelperOperation::refreshBlocklists), 2);
}

TEST_F(CategoriesTest, TheDownloadToggleChangesOnlyWhenTheLockAllows) {
  CategoriesViewModel screen(environment());
  auto& adult = section(screen, BlockCategory::adult);
  ASSERT_TRUE(adult.downloadEnabled());
  // There is no call to lock() here: nothing has unlocked the app yet in this test, so the first
  // change has to ask and meets this answer.
  rig.authenticator->answerNext(Kind::cancelled);
  adult.setDownloadEnabled(false);
  rig.settle();
  EXPECT_TRUE(adult.downloadEnabled()) << "refused: the toggle shows the stored value";
  EXPECT_TRUE(list(BlockCategory::adult)->enabled);

  // No answer is queued for this attempt, so the lock allows it, and both the section and the
  // stored record change.
  adult.setDownloadEnabled(false);
  rig.settle();
  EXPECT_FALSE(adult.downloadEnabled());
  EXPECT_FALSE(list(BlockCategory::adult)->enabled);
}

TEST_F(CategoriesTest, DownloadedRowShowsNotYetOrTheGroupedCountAndAge) {
  CategoriesViewModel screen(environment());
  auto& adult = section(screen, BlockCategory::adult);
  EXPECT_TRUE(adult.neverDownloaded());
  EXPECT_EQ(adult.downloadedText().toStdString(), "Not yet");
  auto stored = list(BlockCategory::adult);
  stored->domainCount = 1234567;
  // Counted back from the rig's clock, not the real one, so 300 seconds always read as "5 minutes
  // ago".
  stored->lastUpdated = rig.clock.now().adding(-300);
  context().save();
  EXPECT_EQ(adult.downloadedText().toStdString(), "1,234,567 sites · 5 minutes ago");
}

TEST_F(CategoriesTest, TheSourceAddressIsSavedThroughTheLockAndTheHttpsCheck) {
  CategoriesViewModel screen(environment());
  screen.appear();
  auto& adult = section(screen, BlockCategory::adult);
  // The reference for the rest of the test. As the seeded address of the category, it is also what
  // resetToDefault() has to bring back at the end.
  const auto stored = list(BlockCategory::adult)->sourceURL.absoluteString();
  EXPECT_EQ(adult.urlText().toStdString(), stored);
  EXPECT_FALSE(adult.saveEnabled());
  // One added space is enough to enable Save, because the field is compared exactly as typed.
  adult.setUrlText(QString::fromStdString(stored + " "));
  EXPECT_TRUE(adult.saveEnabled());

  // Not https: the message quotes the text as typed; nothing is stored.
  adult.setUrlText(QStringLiteral(" http://lists.example/adult.txt"));
  adult.save();
  rig.settle();
  EXPECT_EQ(adult.urlError()->toStdString(), "\u201C http://lists.example/adult.txt\u201D isn't an https:// address.");
  EXPECT_EQ(list(BlockCategory::adult)->sourceURL.absoluteString(), stored);

  // Refused: the field shows the stored address again, the earlier message stays.
  rig.authenticator->answerNext(Kind::cancelled);
  // An earlier save has already passed the lock, so it is locked again to make this one ask and
  // use up the queued refusal.
  app->services()->lock->lock();
  adult.setUrlText(QStringLiteral("https://lists.example/adult.txt"));
  adult.save();
  rig.settle();
  EXPECT_EQ(adult.urlText().toStdString(), stored);
  EXPECT_TRUE(adult.urlError());

  // Blanks around an https address: stored trimmed, the field keeps what was typed.
  adult.setUrlText(QStringLiteral("  https://lists.example/adult.txt "));
  adult.save();
  rig.settle();
  EXPECT_FALSE(adult.urlError());
  EXPECT_EQ(list(BlockCategory::adult)->sourceURL.absoluteString(), "https://lists.example/adult.txt");
  EXPECT_EQ(adult.urlText().toStdString(), "  https://lists.example/adult.txt ");
  // The field still has its blanks while the stored address has none, so the two differ and Save
  // stays enabled even after a successful save.
  EXPECT_TRUE(adult.saveEnabled());

  // Default: the category's own address, and Save is off again.
  adult.resetToDefault();
  rig.settle();
  EXPECT_EQ(adult.urlText().toStdString(), stored);
  EXPECT_FALSE(adult.saveEnabled());
  EXPECT_EQ(adult.downloadedText().toStdString(), "Not yet");
}

}  // namespace
}  // namespace hearthwall
