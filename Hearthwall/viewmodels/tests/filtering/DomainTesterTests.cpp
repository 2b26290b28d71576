// The domain tester: the verdict texts, and the verdicts of the real filter engine over a
// household in the store (a person's website rule, a blocked and a paused device, allow-list
// mode, SafeSearch for unassigned devices, category-only blocks that the app cannot see).
// The engine before any Qt header (its tables name a member "slots").
#include "core/FilterEngine.h"

#include <gtest/gtest.h>

#include "Hearthwall/testing/AppRig.h"
#include "Hearthwall/viewmodels/filtering/DomainTesterViewModel.h"
#include "HearthwallData/DeviceRepository.h"

namespace hearthwall {
namespace {

using Action = FilterVerdict::Action;
using Reason = FilterVerdict::Reason;

TEST(DomainTesterText, OneLinePerVerdict) {
  const QString domain = QStringLiteral("example.com");
  struct Case {
    Action action;
    Reason reason;
    const char* text;
  };
  const std::vector<Case> cases{
      {Action::allow(), Reason::domainRule(), "\u2705 example.com is allowed."},
      {Action::rewrite("forcesafesearch.google.com"), Reason::safeSearch(),
       "\U0001F501 example.com is redirected to forcesafesearch.google.com (SafeSearch / Restricted Mode)."},
      {Action::block(), Reason::deviceBlocked(), "\u26D4\uFE0F Everything is blocked for this device."},
      {Action::block(), Reason::devicePaused(), "\u23F8 This device is paused."},
      {Action::block(), Reason::domainRule(), "\u26D4\uFE0F example.com is blocked by a website rule."},
      {Action::block(), Reason::allowListMode(), "\u26D4\uFE0F example.com isn't on this person's allowed list."},
      {Action::block(), Reason::category(BlockCategory::privateRelay),
       "\u26D4\uFE0F example.com is blocked by the privateRelay category."},
      {Action::block(), Reason::schedule("Bedtime"), "\u26D4\uFE0F example.com is blocked."},
      {Action::block(), Reason::none(), "\u26D4\uFE0F example.com is blocked."},
      {Action::block(), Reason::filterUnavailable(), "\u26D4\uFE0F example.com is blocked."},
  };
  for (const auto& c : cases) {
    FilterVerdict verdict;
    verdict.action = c.action;
    verdict.reason = c.reason;
    EXPECT_EQ(DomainTesterViewModel::verdictText(verdict, domain).toStdString(), c.text);
  }
}

class DomainTesterTest : public testing::Test {
 protected:
  DomainTesterTest() {
    DeviceRepository repository(context());
    ann = repository.createProfile("Ann", "person.fill");
    repository.replaceCategoryRules({BlockCategory::social}, *ann);
    repository.addDomainRule(RuleKind::blockDomain, "tiktok.com", *ann);
    bob = repository.createProfile("Bob", "person.fill");
    repository.updateProfile(*bob, std::nullopt, std::nullopt, true);
    repository.addDomainRule(RuleKind::allowDomain, "khanacademy.org", *bob);
    annPhone = device("Ann's phone", {"not a mac", "aa:bb:cc:00:00:01", "aa:bb:cc:00:00:02"}, 10);
    repository.assign(*annPhone, ann.get());
    bobTablet = device("Bob's tablet", {"aa:bb:cc:00:00:03"}, 20);
    repository.assign(*bobTablet, bob.get());
    blocked = device("Console", {"aa:bb:cc:00:00:04"}, 30);
    repository.setBlocked(*blocked, true);
    paused = device("Laptop", {"aa:bb:cc:00:00:05"}, 40);
    repository.pause(*paused, rig.clock.now().adding(600));
    context().save();
  }
  ModelContext& context() { return app->services()->container->mainContext(); }
  ViewEnvironment environment() { return {*app->services(), app->helperManager()}; }
  std::shared_ptr<Device> device(const std::string& name, const std::vector<std::string>& macs, double firstSeen) {
    auto record = std::make_shared<Device>(UUID::random(), std::vector<MACAddress>{}, std::nullopt, std::nullopt, name,
                                           std::nullopt, DeviceType::unknown, Moment{firstSeen}, Moment{firstSeen},
                                           true, false, std::nullopt);
    record->macAddresses = macs;
    context().insert(record);
    return record;
  }
  std::string test(DomainTesterViewModel& tester, std::optional<UUID> device, const char* domain) {
    tester.setDeviceID(device);
    tester.setDomain(QString::fromUtf8(domain));
    tester.runTest();
    return tester.result()->toStdString();
  }

  testsupport::AppRig rig;
  std::unique_ptr<HearthwallApp> app = rig.make();
  std::shared_ptr<Profile> ann, bob;
  std::shared_ptr<Device> annPhone, bobTablet, blocked, paused;
};

TEST_F(DomainTesterTest, TheRealEngineDecidesForTheChosenDevice) {
  DomainTesterViewModel tester(environment());
  const auto options = tester.deviceOptions();
  ASSERT_EQ(options.size(), 5u);
  EXPECT_EQ(options[0].label.toStdString(), "Unknown device (default rules)");
  EXPECT_FALSE(options[0].id);
  EXPECT_EQ(options[1].label.toStdString(), "Ann's phone");
  EXPECT_EQ(options[4].label.toStdString(), "Laptop");

  struct Case {
    std::optional<UUID> device;
    const char* domain;
    const char* text;
  };
  const std::vector<Case> cases{
      // Normalised: blanks, capitals, scheme, path and port go.
      {std::nullopt, "  HTTPS://Example.COM:443/path ", "\u2705 example.com is allowed."},
      // A person's website rule holds only for their devices; the second MAC text is the first that parses.
      {annPhone->id(), "tiktok.com", "\u26D4\uFE0F tiktok.com is blocked by a website rule."},
      {std::nullopt, "tiktok.com", "\u2705 tiktok.com is allowed."},
      // A category block is invisible here (no downloaded or built-in lists in the app).
      {annPhone->id(), "facebook.com", "\u2705 facebook.com is allowed."},
      {bobTablet->id(), "facebook.com", "\u26D4\uFE0F facebook.com isn't on this person's allowed list."},
      {bobTablet->id(), "khanacademy.org", "\u2705 khanacademy.org is allowed."},
      {blocked->id(), "khanacademy.org", "\u26D4\uFE0F Everything is blocked for this device."},
      {paused->id(), "example.com", "\u23F8 This device is paused."},
      // SafeSearch comes with the person's default level.
      {annPhone->id(), "www.google.com",
       "\U0001F501 www.google.com is redirected to forcesafesearch.google.com (SafeSearch / Restricted Mode)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(test(tester, c.device, c.domain), c.text);
  }

  // A pause that has ended does not count.
  rig.clock.advance(601);
  EXPECT_EQ(test(tester, paused->id(), "example.com"), "\u2705 example.com is allowed.");
  // A deleted device is tested like the unknown one.
  const auto annID = annPhone->id();
  context().deleteRecord(*annPhone);
  context().save();
  EXPECT_EQ(test(tester, annID, "tiktok.com"), "\u2705 tiktok.com is allowed.");
}

TEST_F(DomainTesterTest, TextThatIsNoDomainAndTheButton) {
  DomainTesterViewModel tester(environment());
  EXPECT_FALSE(tester.testEnabled());
  EXPECT_FALSE(tester.result());
  tester.runTest();  // Return in the empty field
  EXPECT_EQ(tester.result()->toStdString(), "That isn't a valid domain.");
  tester.setDomain(QStringLiteral("   "));
  EXPECT_TRUE(tester.testEnabled()) << "the text as typed, not trimmed";
  tester.runTest();
  EXPECT_EQ(tester.result()->toStdString(), "That isn't a valid domain.");

  // The result stays until the next test.
  EXPECT_EQ(test(tester, std::nullopt, "tiktok.com"), "\u2705 tiktok.com is allowed.");
  tester.setDeviceID(annPhone->id());
  EXPECT_EQ(tester.result()->toStdString(), "\u2705 tiktok.com is allowed.");
}

}  // namespace
}  // namespace hearthwall
