// The people and schedule views over the whole app on fakes: what they show and pass on (the
// detail of the chosen person, the editor's days), and their pictures under
// build/screenshots/people/.
#include "support/PeopleViewsFixture.h"  // first: a fake of the rig has a member named like Qt's emit

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>

#include "Hearthwall/app/devices/NewPersonSheet.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/people/PeopleScreen.h"
#include "Hearthwall/app/people/ScheduleViews.h"
#include "Hearthwall/viewmodels/people/ProfileDetailViewModel.h"
#include "Hearthwall/viewmodels/people/WebsiteRulesEditorViewModel.h"
#include "HearthwallData/Blocklist.h"
#include "HearthwallData/DeviceRepository.h"

namespace hearthwall {
namespace {

using testsupport::PeopleViewsTest;
using testsupport::picture;

TEST_F(PeopleViewsTest, PeopleWithoutAndWithPeople) {
  {
    PeopleScreen screen(environment(), sheets);
    screen.show();
    EXPECT_EQ(screen.detail(), nullptr) << "no people: the empty state";
    EXPECT_TRUE(kit::saveScreenshot(screen, picture("people-empty.png"), QSize(1000, 640)));
  }
  household();
  PeopleScreen screen(environment(), sheets);
  screen.show();
  settle();
  ASSERT_NE(screen.detail(), nullptr);
  EXPECT_EQ(screen.detail()->model().storedName(), "Leo") << "the first by name is chosen";
  EXPECT_TRUE(kit::saveScreenshot(screen, picture("people.png"), QSize(1000, 700)));
}

TEST_F(PeopleViewsTest, AFullProfileDetail) {
  auto maya = household();
  PeopleSlots none;
  ProfileDetailView view(environment(), maya, sheets, none,
                         ViewClock(&rig.clock, [] { return std::make_shared<FixedOffsetCalendar>(0); }, QLocale()));
  view.show();
  settle();
  auto* name = view.findChild<QLineEdit*>();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "Maya");
  EXPECT_TRUE(kit::saveScreenshot(view, picture("profile-detail.png"), QSize(760, 1280)));
}

TEST_F(PeopleViewsTest, TheScheduleEditorWithTheBedtimeTemplate) {
  auto maya = household();
  ProfileSchedulesViewModel schedules(environment(), maya, QLocale());
  ScheduleEditorSheet sheet(schedules.makeEditor(ScheduleTemplate::bedtime, nullptr), sheets);
  sheet.show();
  auto days = sheet.findChildren<QPushButton*>();
  int chosen = 0;
  for (QPushButton* button : days) chosen += button->isCheckable() && button->isChecked() && button->width() <= 40;
  EXPECT_EQ(chosen, 5) << "Sun to Thu";
  EXPECT_TRUE(kit::saveScreenshot(sheet, picture("schedule-editor-bedtime.png")));
}

// In the window, the people screen takes the device views' new person sheet and a person's
// website rules editor: Add Person raises the sheet in the window, and creating names the new
// person in the list.
TEST_F(PeopleViewsTest, TheWindowsPeopleScreenAddsPeopleAndEditsTheirWebsites) {
  household();
  MainWindow window;
  auto* screen = openPeople(window);
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(screen->detail(), nullptr);
  bool rulesField = false;
  for (auto* field : screen->detail()->findChildren<QLineEdit*>()) {
    rulesField |= field->placeholderText() == QString::fromLatin1(WebsiteRulesEditorViewModel::fieldPlaceholder);
  }
  EXPECT_TRUE(rulesField) << "the person's websites are editable";

  QPushButton* add = nullptr;
  for (auto* button : screen->findChildren<QPushButton*>()) {
    if (button->text() == QString::fromLatin1(PeopleViewModel::addPersonTitle)) add = button;
  }
  ASSERT_NE(add, nullptr);
  add->click();
  settle();
  ASSERT_EQ(window.sheets().count(), 1) << "Add Person raises the new person sheet in the window";
  // Every sheet the window presents is one of ours, so the static cast is sound.
  auto* sheet = static_cast<NewPersonSheet*>(window.sheets().topSheet());
  ASSERT_NE(sheet, nullptr);
  // As typed: the field passes on edits, not programmatic text.
  sheet->nameField()->insert(QStringLiteral("Nora"));
  ASSERT_TRUE(sheet->createButton()->isEnabled());
  sheet->createButton()->click();
  settle();
  EXPECT_EQ(window.sheets().count(), 0);
  ASSERT_NE(screen->detail(), nullptr);
  EXPECT_EQ(screen->detail()->model().storedName(), "Nora") << "the new person is chosen";
}

// A person's form changes in place under the parent's hands: ticking a category, adding a website
// with "Allow" or switching a schedule off keeps the form where it was scrolled to and the focus
// on the control just used, and the controls are the same widgets afterwards (a rebuilt section
// jumped the form and sent the next click to another control).
TEST_F(PeopleViewsTest, APersonsFormKeepsItsScrollAndFocusThroughEachSave) {
  auto maya = household();
  MainWindow window;
  auto* screen = openPeople(window);
  ASSERT_NE(screen, nullptr);
  screen->model().setSelection(maya->id());
  settle();
  ProfileDetailView* detail = screen->detail();
  ASSERT_NE(detail, nullptr);
  ASSERT_EQ(detail->model().storedName(), "Maya");
  // Focus goes only to the active window.
  QApplication::setActiveWindow(&window);
  QScrollBar& scroll = *detail->form().verticalScrollBar();
  ASSERT_GT(scroll.maximum(), 200) << "the form is taller than the window";

  const auto control = [&](const QString& accessibleName) -> QCheckBox* {
    for (auto* box : detail->findChildren<QCheckBox*>()) {
      if (box->accessibleName() == accessibleName) return box;
    }
    return nullptr;
  };
  const auto button = [&](const QString& text) -> QPushButton* {
    for (auto* push : detail->findChildren<QPushButton*>()) {
      if (push->text() == text) return push;
    }
    return nullptr;
  };

  // Ticking a category.
  QPointer<QCheckBox> games = control(QStringLiteral("Games"));
  ASSERT_TRUE(games);
  detail->form().ensureWidgetVisible(games);
  scroll.setValue(scroll.value() + 40);
  const int scrolled = scroll.value();
  games->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), games.data());
  EXPECT_FALSE(games->isChecked());
  games->click();
  settle();
  ASSERT_TRUE(games) << "the switch is the same widget after the save";
  EXPECT_TRUE(games->isChecked()) << "it shows the saved value";
  EXPECT_EQ(QApplication::focusWidget(), games.data());
  EXPECT_EQ(scroll.value(), scrolled);

  // Adding a website with Allow.
  QLineEdit* site = nullptr;
  for (auto* field : detail->findChildren<QLineEdit*>()) {
    if (field->placeholderText() == QString::fromLatin1(WebsiteRulesEditorViewModel::fieldPlaceholder)) site = field;
  }
  ASSERT_NE(site, nullptr);
  QPointer<QPushButton> allow;
  for (auto* push : site->parentWidget()->parentWidget()->findChildren<QPushButton*>()) {
    if (push->text() == QString::fromLatin1(WebsiteRulesEditorViewModel::allowTitle)) allow = push;
  }
  ASSERT_TRUE(allow);
  detail->form().ensureWidgetVisible(site);
  const int atWebsites = scroll.value();
  site->setFocus();
  site->insert(QStringLiteral("homework.example"));
  allow->setFocus();
  allow->click();
  settle();
  ASSERT_TRUE(allow);
  EXPECT_TRUE(site->text().isEmpty()) << "the rule was added";
  EXPECT_EQ(QApplication::focusWidget(), allow.data());
  EXPECT_EQ(scroll.value(), atWebsites);

  // Switching a schedule off.
  QPointer<QCheckBox> bedtime;
  for (auto* box : detail->findChildren<QCheckBox*>()) {
    if (box->accessibleName().isEmpty() && box->isChecked()) bedtime = box;
  }
  ASSERT_TRUE(bedtime) << "a schedule's switch";
  detail->form().ensureWidgetVisible(bedtime);
  const int atSchedules = scroll.value();
  bedtime->setFocus();
  bedtime->click();
  settle();
  ASSERT_TRUE(bedtime);
  EXPECT_FALSE(bedtime->isChecked());
  EXPECT_EQ(QApplication::focusWidget(), bedtime.data());
  EXPECT_EQ(scroll.value(), atSchedules);

  // Resume All, near the bottom: the device rows stay, the form stays.
  QPointer<QPushButton> resume = button(QString::fromLatin1(ProfileDetailViewModel::resumeAllTitle));
  ASSERT_TRUE(resume);
  scroll.setValue(scroll.maximum());
  const int atBottom = scroll.value();
  resume->setFocus();
  resume->click();
  settle();
  ASSERT_TRUE(resume);
  EXPECT_EQ(QApplication::focusWidget(), resume.data());
  EXPECT_EQ(scroll.value(), atBottom);
  EXPECT_TRUE(kit::saveScreenshot(window, picture("window-profile.png"), window.size()));
}

}  // namespace
}  // namespace hearthwall
