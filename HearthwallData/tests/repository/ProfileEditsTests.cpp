// People, website rules, category rules and levels, schedules.
#include "support/RepositoryFixture.h"

namespace hearthwall {
namespace {

using ProfileEdits = RepositoryTest;

std::vector<std::string> categoryRuleValues(const Profile& profile) {
  std::vector<std::string> values;
  for (const auto* rule : profile.rules()) {
    if (rule->kindRaw == "blockCategory") values.push_back(rule->value + (rule->enabled ? "" : " (off)"));
  }
  return values;
}

TEST_F(ProfileEdits, ANewPersonHasTheModeratePresetInOrder) {
  const auto anna = repository.createProfile("  Anna \n", "star");
  EXPECT_EQ(takeSaves(), 1);
  EXPECT_EQ(anna->name, "Anna");
  EXPECT_EQ(anna->avatar, "star");
  EXPECT_EQ(anna->filterLevelRaw, "moderate");
  EXPECT_TRUE(anna->safeSearch);
  EXPECT_FALSE(anna->allowListMode);
  EXPECT_EQ(categoryRuleValues(*anna),
            (std::vector<std::string>{"adult", "doh", "gambling", "privateRelay", "unsafeSearch", "vpnProxy"}));
  EXPECT_EQ(context.fetch<Profile>(), std::vector<std::shared_ptr<Profile>>{anna});
}

TEST_F(ProfileEdits, NamesClashUnderCaseFoldingAndNormalisation) {
  auto anna = repository.createProfile("Anna", "star");
  auto sophie = repository.createProfile("Straße", "star");
  expectRefusal([&] { repository.createProfile("   ", "star"); }, RepositoryError::emptyName(), "Enter a name.");
  expectRefusal([&] { repository.renameProfile(*anna, "\n\t"); }, RepositoryError::emptyName(), "Enter a name.");
  expectRefusal([&] { repository.createProfile("  aNNA ", "star"); }, RepositoryError::duplicateName("aNNA"),
                "There's already a person called \u201CaNNA\u201D.");
  expectRefusal([&] { repository.renameProfile(*anna, "STRASSE"); }, RepositoryError::duplicateName("STRASSE"),
                "There's already a person called \u201CSTRASSE\u201D.");
  EXPECT_EQ(context.fetchCount<Profile>(), 2u);
  // A person may take its own name in other letter case.
  repository.renameProfile(*anna, " ANNA ");
  EXPECT_EQ(anna->name, "ANNA");
  EXPECT_EQ(takeSaves(), 1);
  repository.renameProfile(*sophie, "Sophie");
  EXPECT_EQ(sophie->name, "Sophie");
  // "é" typed as one character clashes with "e" and a combining accent, in any letter case.
  repository.createProfile("Zo\u00E9", "star");
  expectRefusal([&] { repository.createProfile("ZOE\u0301", "star"); }, RepositoryError::duplicateName("ZOE\u0301"),
                "There's already a person called \u201CZOE\u0301\u201D.");
  expectRefusal([&] { repository.renameProfile(*sophie, "zoe\u0301"); }, RepositoryError::duplicateName("zoe\u0301"),
                "There's already a person called \u201Czoe\u0301\u201D.");
}

TEST_F(ProfileEdits, WebsiteRules) {
  auto anna = profile("Anna");
  auto phone = device({"a8:00:00:00:00:01"});
  for (const auto kind : {RuleKind::blockCategory, RuleKind::blockSearchTerm, RuleKind::schedule}) {
    expectRefusal([&] { repository.addDomainRule(kind, "example.com", *anna); }, RepositoryError::unsupportedRule(),
                  "That kind of rule can't be added here.");
  }
  expectRefusal([&] { repository.addDomainRule(RuleKind::blockDomain, "  Not A Domain ", *phone); },
                RepositoryError::invalidDomain("  Not A Domain "),
                "\u201C  Not A Domain \u201D isn't a website address. Try something like example.com.");

  // An allow rule becomes a block rule when the domain is added again in capitals.
  const auto allow = repository.addDomainRule(RuleKind::allowDomain, "games.example", *anna);
  const auto block = repository.addDomainRule(RuleKind::blockDomain, "https://GAMES.example/path", *anna);
  EXPECT_EQ(block, allow);
  EXPECT_EQ(block->kindRaw, "blockDomain");
  EXPECT_EQ(anna->rules().size(), 1u);
  // A disabled rule is switched back on; an unknown kind text counts as a website rule.
  repository.setRuleEnabled(*block, false);
  block->kindRaw = "mystery";
  EXPECT_EQ(repository.addDomainRule(RuleKind::allowDomain, "games.example", *anna), block);
  EXPECT_TRUE(block->enabled);
  EXPECT_EQ(block->kindRaw, "allowDomain");
  // A category or schedule rule with the same value is passed over.
  auto category = std::make_shared<Rule>(UUID::random(), RuleKind::blockCategory, "adult.example", true);
  context.insert(category);
  context.setDevice(*category, phone.get());
  const auto site = repository.addDomainRule(RuleKind::blockDomain, "adult.example", *phone);
  EXPECT_NE(site, category);
  EXPECT_EQ(site->device(), phone.get());
  EXPECT_EQ(site->profile(), nullptr);
  EXPECT_EQ(site->value, "adult.example");
  EXPECT_EQ(phone->rules().size(), 2u);
}

TEST_F(ProfileEdits, LevelsAndCategories) {
  auto anna = repository.createProfile("Anna", "star");
  // Off deletes every category rule, disabled ones and ones naming no category included.
  auto odd = std::make_shared<Rule>(UUID::random(), RuleKind::blockCategory, "Adult", true);
  context.insert(odd);
  context.setProfile(*odd, anna.get());
  repository.setRuleEnabled(*anna->rules().front(), false);
  repository.addDomainRule(RuleKind::blockDomain, "example.com", *anna);
  takeSaves();
  repository.applyLevel(FilterLevel::off, *anna);
  EXPECT_TRUE(categoryRuleValues(*anna).empty());
  EXPECT_EQ(anna->filterLevelRaw, "off");
  EXPECT_EQ(anna->rules().size(), 1u);
  EXPECT_EQ(takeSaves(), 1);

  repository.applyLevel(FilterLevel::moderate, *anna);
  const auto moderateRules = anna->rules();
  repository.applyLevel(FilterLevel::strict, *anna);
  EXPECT_EQ(categoryRuleValues(*anna), (std::vector<std::string>{"adult", "doh", "gambling", "privateRelay",
                                                                 "unsafeSearch", "vpnProxy", "games", "social"}));
  EXPECT_TRUE(std::equal(moderateRules.begin(), moderateRules.end(), anna->rules().begin()));
  takeSaves();
  repository.applyLevel(FilterLevel::custom, *anna);
  EXPECT_EQ(anna->filterLevelRaw, "strict");
  EXPECT_EQ(takeSaves(), 0);

  repository.applyLevel(FilterLevel::moderate, *anna);
  repository.setCategory(BlockCategory::social, true, *anna);
  EXPECT_EQ(anna->filterLevel(), FilterLevel::custom);
  repository.setCategory(BlockCategory::games, true, *anna);
  EXPECT_EQ(anna->filterLevel(), FilterLevel::strict);
  // A switched-off category rule goes, unless its category is the one switched on.
  for (auto* rule : anna->rules()) {
    if (rule->value == "adult" || rule->value == "doh") rule->enabled = false;
  }
  repository.setCategory(BlockCategory::doh, true, *anna);
  EXPECT_EQ(anna->blockedCategories().contains(BlockCategory::adult), false);
  // social and games were switched on in that order.
  EXPECT_EQ(categoryRuleValues(*anna), (std::vector<std::string>{"doh", "gambling", "privateRelay", "unsafeSearch",
                                                                 "vpnProxy", "social", "games"}));
  EXPECT_EQ(anna->filterLevel(), FilterLevel::custom);
}

TEST_F(ProfileEdits, ReconcilingLevels) {
  auto stored = repository.createProfile("Stored strict", "star");
  auto unknown = repository.createProfile("Unknown level", "star");
  auto agreeing = repository.createProfile("Agreeing", "star");
  stored->filterLevelRaw = "strict";
  unknown->filterLevelRaw = "extreme";  // reads as moderate, which the rules match
  context.save();
  takeSaves();
  EXPECT_EQ(repository.reconcileFilterLevels(), std::vector<std::string>{"Stored strict"});
  EXPECT_EQ(stored->filterLevelRaw, "moderate");
  EXPECT_EQ(unknown->filterLevelRaw, "extreme");
  EXPECT_EQ(takeSaves(), 1);
  EXPECT_TRUE(repository.reconcileFilterLevels().empty());
  EXPECT_EQ(takeSaves(), 0);
}

TEST_F(ProfileEdits, Schedules) {
  auto anna = profile("Anna");
  auto phone = device({"a8:00:00:00:00:01"});
  const TimeOfDay start{1320}, end{420};
  const std::string noDays = "Choose at least one day.";
  const std::string wrongRule = "That kind of rule can't be added here.";
  expectRefusal([&] { repository.addSchedule("Night", {}, start, end, ScheduleAction::block, nullptr, nullptr); },
                RepositoryError::noDaysSelected(), noDays);
  // Days that are all outside 1-7 leave a schedule that could never fire: refused the same way.
  expectRefusal(
      [&] {
        repository.addSchedule("Night", {0, 8}, start, end, ScheduleAction::block, anna.get(), nullptr);
      },
      RepositoryError::noDaysSelected(), noDays);
  expectRefusal(
      [&] { repository.addSchedule("Night", {1}, start, end, ScheduleAction::block, anna.get(), phone.get()); },
      RepositoryError::unsupportedRule(), wrongRule);
  expectRefusal([&] { repository.addSchedule("Night", {1}, start, end, ScheduleAction::block, nullptr, nullptr); },
                RepositoryError::unsupportedRule(), wrongRule);
  EXPECT_EQ(context.fetchCount<Rule>(), 0u);

  const auto rule = repository.addSchedule("   ", {2, 0, 9, 6}, start, end, ScheduleAction::allow, nullptr,
                                           phone.get());
  EXPECT_EQ(takeSaves(), 1);
  EXPECT_EQ(rule->value, "Schedule");
  EXPECT_EQ(rule->kindRaw, "schedule");
  EXPECT_TRUE(rule->enabled);
  EXPECT_EQ(rule->device(), phone.get());
  ASSERT_TRUE(rule->schedule());
  EXPECT_EQ(rule->schedule()->days, (std::vector<int>{2, 6}));
  EXPECT_EQ(rule->schedule()->startMinutes, 1320);
  EXPECT_EQ(rule->schedule()->endMinutes, 420);
  EXPECT_EQ(rule->schedule()->actionRaw, "allow");

  const auto id = rule->id();
  repository.updateSchedule(*rule, " Homework ", {7, 3}, TimeOfDay{900}, TimeOfDay{1020}, ScheduleAction::block);
  EXPECT_EQ(rule->value, "Homework");
  EXPECT_EQ(rule->schedule()->days, (std::vector<int>{3, 7}));
  EXPECT_EQ(rule->schedule()->startMinutes, 900);
  EXPECT_EQ(rule->schedule()->actionRaw, "block");
  EXPECT_EQ(rule->id(), id);
  EXPECT_EQ(rule->device(), phone.get());
  expectRefusal(
      [&] {
        repository.updateSchedule(*rule, "x", {0, 8}, start, end, ScheduleAction::block);
      },
      RepositoryError::noDaysSelected(), noDays);
  EXPECT_EQ(rule->schedule()->days, (std::vector<int>{3, 7}));
  const auto site = repository.addDomainRule(RuleKind::blockDomain, "example.com", *anna);
  expectRefusal([&] { repository.updateSchedule(*site, "x", {}, start, end, ScheduleAction::block); },
                RepositoryError::unsupportedRule(), wrongRule);
}

TEST_F(ProfileEdits, DeletingARuleAndAPerson) {
  auto anna = repository.createProfile("Anna", "star");
  auto phone = device({"a8:00:00:00:00:01"});
  repository.assign(*phone, anna.get());
  const auto night = repository.addSchedule("Night", {1}, TimeOfDay{0}, TimeOfDay{60}, ScheduleAction::block,
                                            anna.get(), nullptr);
  takeSaves();
  repository.deleteRule(*night);
  EXPECT_EQ(context.fetchCount<Schedule>(), 0u);
  repository.updateProfile(*anna, std::nullopt, false, std::nullopt);
  EXPECT_FALSE(anna->safeSearch);
  EXPECT_EQ(anna->avatar, "star");
  repository.updateProfile(*anna, std::nullopt, std::nullopt, std::nullopt);
  repository.deleteProfile(*anna);
  EXPECT_EQ(takeSaves(), 4);
  EXPECT_EQ(context.fetchCount<Rule>(), 0u);
  EXPECT_EQ(phone->profile(), nullptr);
  EXPECT_FALSE(context.hasChanges());
}

}  // namespace
}  // namespace hearthwall
