// The people and schedule views over the whole app on fakes: what they show and pass on (the
// detail of the chosen person, the editor's days), and their pictures under
// build/screenshots/people/.
#include "support/PeopleViewsFixture.h"  // first: a fake of the rig has a member named like Qt's emit
#include "support/Pointer.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimeEdit>

#include "Hearthwall/app/devices/NewPersonSheet.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/people/PeopleScreen.h"
#include "Hearthwall/app/people/ScheduleViews.h"
#include "Hearthwall/viewmodels/kit/WebsiteRulesEditorViewModel.h"
#include "Hearthwall/viewmodels/people/ProfileDetailViewModel.h"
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

// A name longer than the list is cut with "…" inside the row (at any window width: the list keeps
// its width), the whole name the row's tooltip and what a screen reader hears.
TEST_F(PeopleViewsTest, ALongNameIsCutWithAnEllipsisInTheList) {
  household();
  DeviceRepository(context()).createProfile("Hana-Marie Constance-Whitfield", "person.fill");
  context().save();
  PeopleScreen screen(environment(), sheets);
  screen.resize(1920, 700);
  screen.show();
  settle();
  QListWidget* list = screen.list();
  QListWidgetItem* hana = nullptr;
  for (int row = 0; row < list->count(); ++row) {
    if (list->item(row)->data(Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("Hana-Marie")))
      hana = list->item(row);
  }
  ASSERT_NE(hana, nullptr);
  QWidget* row = list->itemWidget(hana);
  ASSERT_NE(row, nullptr);
  EXPECT_LE(row->width(), list->viewport()->width()) << "the row stays inside the list";
  bool cut = false;
  for (auto* label : row->findChildren<kit::ElidedLabel*>()) {
    if (label->text().startsWith(QStringLiteral("Hana-Marie"))) {
      cut = label->shownText().endsWith(QChar(0x2026));
      EXPECT_LE(label->mapTo(row, QPoint(label->width(), 0)).x(), row->width());
    }
  }
  EXPECT_TRUE(cut) << "the name ends in an ellipsis";
  EXPECT_TRUE(hana->toolTip().contains(QStringLiteral("Hana-Marie Constance-Whitfield")));
  EXPECT_TRUE(kit::saveScreenshot(screen, picture("people-long-name.png"), QSize(1920, 700)));
}

TEST_F(PeopleViewsTest, AFullProfileDetail) {
  auto maya = household();
  PeopleSlots none;
  ProfileDetailView view(environment(), maya, sheets, none,
                         ViewClock(
                             &rig.clock, [] { return std::make_shared<FixedOffsetCalendar>(0); }, QLocale()));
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

// The times read in hours and minutes in any locale: the C locale's short time has seconds.
TEST(ScheduleTimes, ShowHoursAndMinutesInEveryLocale) {
  for (const QLocale& locale : {QLocale::c(), QLocale(QStringLiteral("en_US")), QLocale(QStringLiteral("de_DE")),
                                QLocale(QStringLiteral("fi_FI")), QLocale(QStringLiteral("ko_KR"))}) {
    const QString format = hoursAndMinutesFormat(locale);
    EXPECT_FALSE(format.contains(QLatin1Char('s'))) << locale.name().toStdString() << ": " << format.toStdString();
    EXPECT_TRUE(format.contains(QLatin1String("mm"))) << locale.name().toStdString() << ": " << format.toStdString();
    EXPECT_EQ(QTime(21, 5).toString(format).contains(QLatin1String("05")), true) << locale.name().toStdString();
  }
  EXPECT_EQ(hoursAndMinutesFormat(QLocale::c()), QStringLiteral("HH:mm"));
}

// A screen reader hears each time field by its label, and a keyboard sees where it is on the
// chosen days and block-or-allow, whose fills would hide the theme's ring.
TEST_F(PeopleViewsTest, TheScheduleEditorsFieldsAreLabelledAndItsChosenButtonsShowTheFocus) {
  auto maya = household();
  ProfileSchedulesViewModel schedules(environment(), maya, QLocale());
  ScheduleEditorSheet sheet(schedules.makeEditor(ScheduleTemplate::bedtime, nullptr), sheets);
  sheet.show();
  QApplication::setActiveWindow(&sheet);
  settle();
  QStringList labels;
  for (auto* field : sheet.findChildren<QTimeEdit*>()) {
    auto* iface = QAccessible::queryAccessibleInterface(field);
    labels << iface->text(QAccessible::Name);
    const auto relations = iface->relations(QAccessible::Label);
    ASSERT_EQ(relations.size(), 1) << iface->text(QAccessible::Name).toStdString();
    EXPECT_EQ(relations.front().first->text(QAccessible::Name), iface->text(QAccessible::Name));
  }
  EXPECT_EQ(labels, (QStringList{QStringLiteral("From"), QStringLiteral("To")}));

  std::vector<QPushButton*> chosen;
  for (QPushButton* button : sheet.findChildren<QPushButton*>()) {
    if (button->isCheckable() && button->isChecked()) chosen.push_back(button);
  }
  ASSERT_GE(chosen.size(), 2u) << "a chosen segment and chosen days";
  for (QPushButton* button : chosen) {
    sheet.setFocus();
    settle();
    const QImage plain = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(button->hasFocus());
    EXPECT_NE(button->grab().toImage(), plain) << button->text().toStdString() << ": no ring when focused";
  }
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
    if (box->accessibleName() == QStringLiteral("Bedtime") && box->isChecked()) bedtime = box;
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

// Thirty people, more than the list shows: with the list scrolled, a click on any row chooses that
// person, highlights that very row where it was clicked (the list does not jump) and shows that
// person's form. A save refreshes the rows in place at their height, and a person added above
// leaves the chosen row under the pointer. (The list was rebuilt on every change: it jumped to the
// top and highlighted another child than the one whose rules were shown, and its rows shrank.)
TEST_F(PeopleViewsTest, TheChosenPersonIsTheOneHighlightedAndShownInAScrolledList) {
  {
    DeviceRepository repository(context());
    for (int i = 1; i <= 30; ++i) {
      repository.createProfile(QStringLiteral("Kid %1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "figure.child");
    }
  }
  MainWindow window;
  auto* screen = openPeople(window);
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(window.size(), QSize(1200, 780));
  QListWidget& list = *screen->list();
  QScrollBar& scroll = *list.verticalScrollBar();
  ASSERT_EQ(list.count(), 30);
  ASSERT_GT(scroll.maximum(), 0) << "more people than fit";

  const int lines = QFontMetrics(kit::font(kit::FontRole::body)).height() + 2 +
                    QFontMetrics(kit::font(kit::FontRole::caption)).height();
  const auto rowHeights = [&] {
    std::vector<int> heights;
    for (int row = 0; row < list.count(); ++row) heights.push_back(list.visualItemRect(list.item(row)).height());
    return heights;
  };
  const std::vector<int> heights = rowHeights();
  for (int height : heights) ASSERT_GE(height, lines + 4) << "a row holds its name and its subtitle";

  const auto nameOf = [&](QListWidgetItem* item) {
    const QString id = item->data(Qt::UserRole).toString();
    for (const auto& row : screen->model().rows()) {
      if (QString::fromStdString(row.id.description()) == id) return row.name;
    }
    return QString();
  };
  const auto shown = [&] { return screen->detail() ? screen->detail()->model().storedName() : QString(); };
  const auto click = [&](const QPoint& point) {
    testsupport::click(*list.viewport(), point);
    settle();
  };
  // Every row wholly in view at a scroll position: clicked, it is the one highlighted and shown.
  const auto clickEveryShownRow = [&](int at) {
    scroll.setValue(at);
    settle();
    const int scrolled = scroll.value();
    int clicked = 0;
    for (QListWidgetItem* item : testsupport::rowsInView(list)) {
      const QRect area = list.visualItemRect(item);
      ++clicked;
      click(area.center());
      SCOPED_TRACE(nameOf(item).toStdString());
      EXPECT_EQ(list.currentItem(), item);
      EXPECT_EQ(list.selectedItems(), QList<QListWidgetItem*>{item});
      EXPECT_EQ(shown(), nameOf(item));
      EXPECT_EQ(scroll.value(), scrolled) << "the list stays where it was";
      EXPECT_EQ(list.itemAt(area.center()), item) << "the chosen row is still under the pointer";
    }
    EXPECT_GT(clicked, 8);
  };
  clickEveryShownRow(scroll.maximum() / 2);
  clickEveryShownRow(scroll.maximum());

  // Kid 25, clicked in the scrolled list, then a save of her rules.
  scroll.setValue(scroll.maximum());
  settle();
  QListWidgetItem* kid = nullptr;
  for (int row = 0; row < list.count(); ++row) {
    if (nameOf(list.item(row)) == "Kid 25") kid = list.item(row);
  }
  ASSERT_NE(kid, nullptr);
  ASSERT_TRUE(list.viewport()->rect().contains(list.visualItemRect(kid))) << "in view at the bottom";
  const QPoint pointer = list.visualItemRect(kid).center();
  click(pointer);
  ASSERT_EQ(shown(), "Kid 25");
  const int scrolled = scroll.value();
  QPointer<ProfileDetailView> detail = screen->detail();
  detail->model().setSafeSearch(true);
  settle();
  ASSERT_TRUE(detail) << "the same person's form stays";
  EXPECT_TRUE(detail->model().safeSearch());
  EXPECT_EQ(rowHeights(), heights) << "rows keep their height through a save";
  EXPECT_EQ(list.currentItem(), kid);
  EXPECT_EQ(scroll.value(), scrolled);
  EXPECT_EQ(list.itemAt(pointer), kid);
  EXPECT_TRUE(kit::saveScreenshot(window, picture("window-people-scrolled.png"), window.size()));

  // Someone new sorts above: the chosen row keeps its place on screen.
  DeviceRepository(context()).createProfile("Aaron", "star.fill");
  settle();
  ASSERT_EQ(list.count(), 31);
  EXPECT_EQ(list.currentItem(), kid);
  EXPECT_EQ(shown(), "Kid 25");
  EXPECT_EQ(list.itemAt(pointer), kid) << "still under the pointer";
  EXPECT_EQ(nameOf(list.item(0)), "Aaron");
}

// A household of 32 in the window at 1200 x 780, the list scrolled to its top: a person created
// through the sheet sorts below the fold, and the list brings their row into view.
TEST_F(PeopleViewsTest, APersonCreatedWhileTheListIsScrolledIsScrolledIntoView) {
  {
    DeviceRepository repository(context());
    for (int i = 1; i <= 32; ++i) {
      repository.createProfile(QStringLiteral("Kid %1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "figure.child");
    }
  }
  MainWindow window;
  auto* screen = openPeople(window);
  ASSERT_NE(screen, nullptr);
  QListWidget& list = *screen->list();
  ASSERT_GT(list.verticalScrollBar()->maximum(), 0) << "more people than fit";
  EXPECT_TRUE(kit::saveScreenshot(window, picture("window-people-32.png"), window.size()));
  list.verticalScrollBar()->setValue(0);
  settle();

  QPushButton* add = nullptr;
  for (auto* button : window.findChildren<QPushButton*>()) {
    if (button->text() == QString::fromLatin1(PeopleViewModel::addPersonTitle) && button->isVisible()) add = button;
  }
  ASSERT_NE(add, nullptr);
  add->click();
  settle();
  auto* sheet = static_cast<NewPersonSheet*>(window.sheets().topSheet());
  ASSERT_NE(sheet, nullptr);
  sheet->nameField()->insert(QStringLiteral("Zoe"));
  sheet->createButton()->click();
  settle();
  ASSERT_NE(screen->detail(), nullptr);
  ASSERT_EQ(screen->detail()->model().storedName(), "Zoe");
  QListWidgetItem* zoe = list.currentItem();
  ASSERT_NE(zoe, nullptr);
  EXPECT_EQ(list.row(zoe), list.count() - 1) << "last by name";
  EXPECT_TRUE(list.viewport()->rect().contains(list.visualItemRect(zoe))) << "and in view";
}

}  // namespace
}  // namespace hearthwall
