// A person's schedules and the schedule editor: the summary texts (days, times, all day, the next
// morning), the templates, the time pickers' minutes, the editor's save (a store error shown, a
// declined lock silent, success closing), and the section's list order and its two saves (a new
// rule from a template, an edited rule keeping its id and on/off state).
#include <gtest/gtest.h>

// Before any Qt header: a fake of the rig has a member named like Qt's emit macro.
#include "support/Household.h"

#include "Hearthwall/viewmodels/people/ProfileSchedulesViewModel.h"
#include "HearthwallData/DeviceRepository.h"
#include "HearthwallData/Rule.h"
#include "HearthwallData/Schedule.h"

namespace hearthwall {
namespace {

// Schedules are checked at three levels: the summary and template functions alone, the editor with
// a scripted save, and the section that writes the editor's drafts to the store. Days run from 1
// for Sunday to 7 for Saturday, and times are minutes after midnight. An end before the start
// falls on the next morning, and an end equal to the start means all day. The editor hands its
// draft to a save function and closes or shows an error depending on the outcome that comes back.
// Saves through the section need settle() before the result is read.
const QLocale british(QLocale::English, QLocale::UnitedKingdom);  // 24-hour short times
const QLocale american(QLocale::English, QLocale::UnitedStates);

TEST(ScheduleSummaryTest, DaysTimesAndActionJoinedWithMiddleDots) {
  struct Case {
    // A set sorts the days, so {7, 2} is written as "Mon, Sat" whatever order they were given in.
    std::set<int> days;
    int start, end;
    ScheduleAction action;
    const char* expected;
  };
  // The times are hours times sixty: 1260 is 21:00, 420 is 07:00 and 1350 is 22:30. Equal times
  // read "all day", while 0 to 1439 is still written as a range. Without any days the text begins
  // with the separator, which the editor's test also relies on.
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, 1260, 420, ScheduleAction::block, "Sun–Thu nights · 21:00–07:00 · no internet"},
      {{2, 3, 4, 5, 6}, 480, 900, ScheduleAction::block, "Weekdays · 08:00–15:00 · no internet"},
      {{1, 7}, 600, 600, ScheduleAction::block, "Weekends · all day · no internet"},
      {{6, 7}, 1350, 480, ScheduleAction::block, "Fri & Sat nights · 22:30–08:00 · no internet"},
      {{1, 2, 3, 4, 5, 6, 7}, 960, 1140, ScheduleAction::allow, "Every day · 16:00–19:00 · internet only then"},
      {{1, 3}, 0, 1439, ScheduleAction::block, "Sun, Tue · 00:00–23:59 · no internet"},
      {{7, 2}, 0, 0, ScheduleAction::allow, "Mon, Sat · all day · internet only then"},
      {{}, 60, 120, ScheduleAction::block, " · 01:00–02:00 · no internet"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scheduleSummary(c.days, c.start, c.end, c.action, british), QString::fromUtf8(c.expected));
  }
  // The locale decides the clock: twelve hours in the United States.
  const QString us = scheduleSummary({1}, 1260, 420, ScheduleAction::block, american);
  // The check covers the start of the text and the PM mark separately, which leaves the character
  // between the digits and "PM" open.
  EXPECT_TRUE(us.startsWith(QStringLiteral("Sun · 9:00"))) << us.toStdString();
  EXPECT_TRUE(us.contains(QStringLiteral("PM"))) << us.toStdString();
}

TEST(ScheduleSummaryTest, TimePickersRoundTripTheFirstAndLastMinute) {
  // The values sit on the edges: both ends of the day, either side of the first full hour, and
  // 719, the last minute before noon.
  for (const int minutes : {0, 1, 59, 60, 719, 1260, 1439}) {
    EXPECT_EQ(minutesOfTime(timeOfMinutes(minutes)), minutes);
  }
  EXPECT_EQ(minutesOfTime(QTime(0, 0)), 0);
  // The seconds are cut off, not rounded. Rounding up would give 1440, which is past the last
  // minute of the day.
  EXPECT_EQ(minutesOfTime(QTime(23, 59, 59)), 1439) << "seconds are not minutes";
}

TEST(ScheduleSummaryTest, TemplatesInMenuOrder) {
  struct Case {
    ScheduleTemplate kind;
    const char* title;
    ScheduleDraft draft;
  };
  const std::set<int> everyDay{1, 2, 3, 4, 5, 6, 7};
  // The rows must stay in the order of the enum's cases, because the loop compares them by index.
  // The menu title and the draft's name are separate texts: "Bedtime (weekends)" starts a schedule
  // called "Weekend bedtime".
  const Case cases[] = {
      {ScheduleTemplate::bedtime,
       "Bedtime (school nights)",
       {"Bedtime", {1, 2, 3, 4, 5}, 1260, 420, ScheduleAction::block}},
      {ScheduleTemplate::weekendBedtime,
       "Bedtime (weekends)",
       {"Weekend bedtime", {6, 7}, 1350, 480, ScheduleAction::block}},
      {ScheduleTemplate::schoolHours,
       "School hours",
       {"School hours", {2, 3, 4, 5, 6}, 480, 900, ScheduleAction::block}},
      {ScheduleTemplate::onlineTimeOnly,
       "Online time only (4–7 pm)",
       {"Online time", everyDay, 960, 1140, ScheduleAction::allow}},
      {ScheduleTemplate::custom, "Custom…", {"", everyDay, 1200, 420, ScheduleAction::block}},
  };
  // Stops the test if a template is added without a row here, before the loop can index past the
  // shorter list.
  ASSERT_EQ(allCases<ScheduleTemplate>().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(allCases<ScheduleTemplate>()[i], cases[i].kind);
    EXPECT_EQ(ScheduleTemplates::title(cases[i].kind), QString::fromUtf8(cases[i].title));
    EXPECT_EQ(ScheduleTemplates::initialDraft(cases[i].kind), cases[i].draft) << cases[i].title;
  }
}

TEST(ScheduleEditorTest, TheSummaryLineTellsOfTheNextMorningAndSaveNeedsADay) {
  // The save function is left empty because this test never calls save().
  ScheduleEditorViewModel editor(ScheduleTemplates::initialDraft(ScheduleTemplate::bedtime), {}, british);
  EXPECT_EQ(editor.summaryLine(),
            QString::fromUtf8("Sun–Thu nights · 21:00–07:00 · no internet (ends the next morning)"));

  // With the start at 20:00, three ends show the boundary: 19:59 is the next morning, 20:01 is the
  // same evening, and 20:00 is all day with no remark about the morning.
  editor.setStart(QTime(20, 0));
  editor.setEnd(QTime(19, 59));
  EXPECT_TRUE(editor.summaryLine().endsWith(QStringLiteral("(ends the next morning)")));
  editor.setEnd(QTime(20, 1));
  EXPECT_FALSE(editor.summaryLine().contains(QStringLiteral("next morning")));
  editor.setEnd(QTime(20, 0));
  EXPECT_EQ(editor.summaryLine(), QString::fromUtf8("Sun–Thu nights · all day · no internet"));

  editor.setAction(ScheduleAction::allow);
  EXPECT_TRUE(editor.summaryLine().endsWith(QStringLiteral("internet only then")));

  // The bedtime template starts with exactly these days, so toggling each one once removes them
  // all.
  for (const int day : {1, 2, 3, 4, 5}) editor.toggleDay(day);
  EXPECT_TRUE(editor.draft().days.empty());
  EXPECT_FALSE(editor.canSave());
  EXPECT_TRUE(editor.summaryLine().startsWith(QString::fromUtf8(" · ")));
  editor.toggleDay(7);
  EXPECT_TRUE(editor.canSave());
  EXPECT_EQ(editor.draft().days, std::set<int>{7});
}

TEST(ScheduleEditorTest, AFailedSaveShowsItsMessageADeclinedLockNothingAndSuccessCloses) {
  // One answer for each save, in order. The save function takes the front one without checking, so
  // the number of save() calls must not exceed the answers.
  std::vector<Outcome<void>> answers;
  answers.push_back(Outcome<void>::failure(std::make_exception_ptr(RepositoryError::noDaysSelected())));
  answers.push_back(Outcome<void>::failure(std::make_exception_ptr(appLockNotAuthorized())));
  answers.push_back(Outcome<void>::success());
  std::vector<ScheduleDraft> saved;
  // The save function refers to the two vectors above by reference, so they have to be declared
  // before the editor and outlive it.
  ScheduleEditorViewModel editor(
      ScheduleTemplates::initialDraft(ScheduleTemplate::schoolHours),
      [&](const ScheduleDraft& draft, std::function<void(Outcome<void>)> done) {
        saved.push_back(draft);
        // Copies the answer before the erase, since a reference to the front element would no
        // longer be valid after it.
        auto answer = answers.front();
        answers.erase(answers.begin());
        // The outcome is reported before the function returns, which is why this test needs no
        // settle().
        done(answer);
      },
      british);
  int finished = 0;
  QObject::connect(&editor, &ScheduleEditorViewModel::finished, [&] { ++finished; });

  editor.setName(QStringLiteral("Homework"));
  editor.save();
  ASSERT_TRUE(editor.error());
  EXPECT_EQ(*editor.error(), QStringLiteral("Choose at least one day."));
  EXPECT_EQ(finished, 0);

  editor.save();
  // The text is left over from the first save: a declined lock neither sets a message nor clears
  // the one already showing.
  EXPECT_EQ(*editor.error(), QStringLiteral("Choose at least one day.")) << "the lock's refusal is silent";
  EXPECT_EQ(finished, 0);

  editor.save();
  EXPECT_EQ(finished, 1);
  // The draft was handed over on all three tries, so a failed save leaves the editor ready to try
  // again.
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved.back().name, QStringLiteral("Homework"));
}

class ProfileSchedulesTest : public testsupport::ViewModelTest {
 protected:
  // Stores a schedule for Monday from 01:00 to 02:00 directly through the repository, without the
  // section or its editor. Turning it off is a second step after it has been added.
  std::shared_ptr<Rule> schedule(Profile& owner, const std::string& name, bool enabled = true) {
    auto rule = DeviceRepository(context()).addSchedule(name, {2}, TimeOfDay{60}, TimeOfDay{120}, ScheduleAction::block,
                                                        &owner, nullptr);
    if (!enabled) DeviceRepository(context()).setRuleEnabled(*rule, false);
    return rule;
  }
  // Runs the editor's save to its end.
  void saveAndSettle(ScheduleEditorViewModel& editor) {
    editor.save();
    settle();
  }
};

TEST_F(ProfileSchedulesTest, ListsOnlyScheduleRulesInCodePointOrder) {
  auto sam = person("Sam");
  schedule(*sam, "b");
  schedule(*sam, "a", false);
  schedule(*sam, "B");
  // The domain rule and the category rule belong to Sam as well. Leaving them out of the rows is
  // what gives three rows from five rules.
  DeviceRepository(context()).addDomainRule(RuleKind::blockDomain, "example.com", *sam);
  DeviceRepository(context()).setCategory(BlockCategory::games, true, *sam);

  ProfileSchedulesViewModel section(environment(), sam, british);
  const auto rows = section.rows();
  ASSERT_EQ(rows.size(), 3u);
  // In code point order the capital "B" (0x42) comes before "a" (0x61) and "b" (0x62), unlike both
  // the order of creation and the alphabet.
  EXPECT_EQ(rows[0].name, "B");
  EXPECT_EQ(rows[1].name, "a");
  EXPECT_EQ(rows[2].name, "b");
  EXPECT_FALSE(rows[1].enabled) << "a disabled schedule is listed, cleared";
  EXPECT_EQ(rows[0].summary, QString::fromUtf8("Mon · 01:00–02:00 · no internet"));
  EXPECT_TRUE(
      section.footer().startsWith(QStringLiteral("Schedules cut all internet for Sam's devices, like a pause")));
}

TEST_F(ProfileSchedulesTest, ATemplateSavesANewRuleAndAnEditKeepsTheRulesIdAndState) {
  auto sam = person("Sam");
  ProfileSchedulesViewModel section(environment(), sam, british);
  int changes = 0;
  QObject::connect(&section, &ProfileSchedulesViewModel::changed, [&] { ++changes; });

  // The custom template has every day set but no name, so it can be saved untouched and shows what
  // becomes of an empty name. The unique_ptr owns the editor.
  std::unique_ptr<ScheduleEditorViewModel> custom(section.makeEditor(ScheduleTemplate::custom, nullptr));
  saveAndSettle(*custom);
  ASSERT_EQ(section.rows().size(), 1u);
  EXPECT_EQ(section.rows()[0].name, "Schedule") << "an empty name is stored as the default";
  // At least one signal is enough here; the test doesn't fix how many a single save sends.
  EXPECT_GE(changes, 1);
  EXPECT_EQ(rig.authenticator->reasons().back(), "make changes to Hearthwall");

  const UUID id = section.rows()[0].ruleID;
  // The rule is turned off before the edit, so that an edit which wrongly turned it on again would
  // be noticed below.
  section.setEnabled(id, false);
  settle();
  ASSERT_FALSE(section.rows()[0].enabled);

  // Given a rule's id instead of a template, makeEditor() fills the draft from the stored rule.
  std::unique_ptr<ScheduleEditorViewModel> edit(section.makeEditor(id, nullptr));
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->draft().days, (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
  edit->setName(QStringLiteral("Lights out"));
  edit->toggleDay(1);
  saveAndSettle(*edit);
  const auto rows = section.rows();
  ASSERT_EQ(rows.size(), 1u) << "no second rule";
  EXPECT_EQ(rows[0].ruleID, id);
  // The draft carries the name, days, times and action but no on/off state, so saving has to leave
  // the rule's own state alone.
  EXPECT_FALSE(rows[0].enabled);
  EXPECT_EQ(rows[0].name, "Lights out");
  // Toggling day 1 took Sunday out, and the stored record holds the remaining days in ascending
  // order.
  EXPECT_EQ(context().find<Rule>(id)->schedule()->days, (std::vector<int>{2, 3, 4, 5, 6, 7}));

  section.remove(id);
  settle();
  EXPECT_TRUE(section.rows().empty());
}

TEST_F(ProfileSchedulesTest, ADeclinedLockKeepsTheEditorOpenAndAStoreErrorShows) {
  auto sam = person("Sam");
  ProfileSchedulesViewModel section(environment(), sam, british);
  std::unique_ptr<ScheduleEditorViewModel> editor(section.makeEditor(ScheduleTemplate::bedtime, nullptr));
  int finished = 0;
  QObject::connect(editor.get(), &ScheduleEditorViewModel::finished, [&] { ++finished; });

  // Refuses the prompt that the save brings up, so nothing is stored and the editor stays open
  // without a message.
  rig.authenticator->answerNext(AuthenticationResult::Kind::failed, "Authentication failed");
  saveAndSettle(*editor);
  EXPECT_EQ(finished, 0);
  EXPECT_FALSE(editor->error());
  EXPECT_TRUE(section.rows().empty());

  // A schedule rule that lost its schedule record cannot be saved; the editor says why.
  auto rule = schedule(*sam, "Broken");
  // Deletes just the schedule record. The rule remains, so an editor can still be made for it, but
  // its draft has no days.
  context().deleteRecord(*rule->schedule());
  context().save();
  std::unique_ptr<ScheduleEditorViewModel> broken(section.makeEditor(rule->id(), nullptr));
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->draft().days.empty());
  // A day has to be chosen first, because the editor can't save without one and the store's own
  // error would not be reached.
  broken->toggleDay(3);
  saveAndSettle(*broken);
  ASSERT_TRUE(broken->error());
  EXPECT_EQ(*broken->error(), QStringLiteral("That kind of rule can't be added here."));
}

}  // namespace
}  // namespace hearthwall
