// Sheets and alerts inside the window: what Escape, Return, Tab, close and clicks do.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/Accessibility.h"
#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "support/KitTestSupport.h"
#include "testing/QtTests.h"

namespace hearthwall::kit {
namespace {

// A window with a button of its own, and a sheet of a field and two buttons ("Done" the default).
struct SheetFixture : testing::Test {
  SheetFixture() : window(makeActiveWindow()), host(window.get()) {
    behind = new QPushButton(QStringLiteral("Behind"), window.get());
    behind->setGeometry(10, 10, 120, 30);
    behind->show();
    QObject::connect(behind, &QPushButton::clicked, [this] { ++behindClicks; });
    behind->setFocus();
  }

  QWidget* makeSheet() {
    auto* sheet = new QWidget;
    auto* layout = new QVBoxLayout(sheet);
    field = new QLineEdit;
    other = new QPushButton(QStringLiteral("Other"));
    done = new QPushButton(QStringLiteral("Done"));
    done->setDefault(true);
    layout->addWidget(field);
    layout->addWidget(other);
    layout->addWidget(done);
    QObject::connect(done, &QPushButton::clicked, [this] { ++doneClicks; });
    return sheet;
  }

  std::unique_ptr<QWidget> window;
  SheetHost host;
  QPushButton* behind = nullptr;
  QLineEdit* field = nullptr;
  QPushButton* other = nullptr;
  QPushButton* done = nullptr;
  int behindClicks = 0;
  int doneClicks = 0;
  int dismissed = 0;
};

TEST_F(SheetFixture, ANonDismissableSheetIgnoresEscapeAndCloseAndEndsOnlyByItsOwnHand) {
  QWidget* sheet = makeSheet();
  host.present(sheet, {.dismissable = false, .onDismiss = [this] { ++dismissed; }});
  EXPECT_EQ(QApplication::focusWidget(), field) << "the focus moves into the sheet";

  pressKey(Qt::Key_Escape);
  EXPECT_FALSE(sheet->close());
  QApplication::processEvents();
  EXPECT_TRUE(host.isPresented(sheet));
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(dismissed, 0);

  EXPECT_TRUE(host.dismiss(sheet));
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(host.isPresented(sheet));
  EXPECT_FALSE(host.dismiss(sheet)) << "ends once";
  EXPECT_EQ(QApplication::focusWidget(), behind) << "the focus returns to where it was";
}

TEST_F(SheetFixture, ADismissableSheetEndsOnEscapeAndOnClose) {
  QWidget* first = makeSheet();
  host.present(first, {.dismissable = true, .onDismiss = [this] { ++dismissed; }});
  pressKey(Qt::Key_Escape);
  EXPECT_FALSE(host.isPresented(first));
  EXPECT_EQ(dismissed, 1);

  QWidget* second = makeSheet();
  host.present(second, {.dismissable = true, .onDismiss = [this] { ++dismissed; }});
  second->close();
  EXPECT_FALSE(host.isPresented(second));
  EXPECT_EQ(dismissed, 2);
}

TEST_F(SheetFixture, ReturnPressesTheDefaultButtonEvenFromATextField) {
  host.present(makeSheet(), {.dismissable = false});
  ASSERT_EQ(QApplication::focusWidget(), field);
  pressKey(Qt::Key_Return);
  EXPECT_EQ(doneClicks, 1);
  pressKey(Qt::Key_Enter);
  EXPECT_EQ(doneClicks, 2);
  done->setEnabled(false);
  pressKey(Qt::Key_Return);
  EXPECT_EQ(doneClicks, 2) << "a disabled default button is not pressed";
}

TEST_F(SheetFixture, TabCyclesInsideTheSheetAndNothingBehindItIsReached) {
  host.present(makeSheet(), {.dismissable = false});
  std::vector<QWidget*> visited;
  for (int i = 0; i < 4; ++i) {
    pressKey(Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(visited, (std::vector<QWidget*>{other, done, field, other}));
  pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), field);

  // A click where the window's own button stands lands on the dimmed layer, not the button.
  QWidget* under = window->childAt(behind->geometry().center());
  EXPECT_NE(under, behind);
  if (under) click(under, under->mapFrom(window.get(), behind->geometry().center()));
  EXPECT_EQ(behindClicks, 0);
  pressKey(Qt::Key_Space);
  EXPECT_EQ(behindClicks, 0);
}

TEST_F(SheetFixture, SheetsStackAndFollowTheWindowsSize) {
  QWidget* lower = makeSheet();
  host.present(lower, {.dismissable = true});
  QWidget* upper = makeSheet();
  host.present(upper, {.dismissable = true});
  EXPECT_EQ(host.count(), 2);
  EXPECT_EQ(host.topSheet(), upper);
  pressKey(Qt::Key_Escape);
  EXPECT_EQ(host.topSheet(), lower) << "Escape ends the sheet on top only";
  EXPECT_TRUE(lower->isAncestorOf(QApplication::focusWidget()));

  window->resize(1000, 700);
  QApplication::processEvents();
  const QWidget* layer = lower;
  while (layer->parentWidget() != window.get()) layer = layer->parentWidget();
  EXPECT_EQ(layer->geometry(), window->rect()) << "the dimmed layer covers the whole window";
  EXPECT_TRUE(window->rect().contains(lower->mapTo(window.get(), lower->rect().center())));
}

TEST_F(SheetFixture, AnAlertsCancelButtonAnswersEscapeAndItsDefaultAnswersReturn) {
  std::vector<QString> pressed;
  auto* alert = new AlertSheet(QStringLiteral("Delete “Mia”?"), QStringLiteral("Her rules go with her."));
  alert->addButton(QStringLiteral("Cancel"), ButtonRole::cancel, [&] { pressed.push_back("Cancel"); });
  alert->addButton(QStringLiteral("Delete"), ButtonRole::destructive, [&] { pressed.push_back("Delete"); });
  alert->present(host, [this] { ++dismissed; });
  pressKey(Qt::Key_Escape);
  EXPECT_EQ(pressed, std::vector<QString>{"Cancel"});
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(host.count(), 0);

  // Return on a confirmation of something destructive is Cancel: a stray Return deletes nothing.
  auto* second = new AlertSheet(QStringLiteral("Delete “Mia”?"));
  second->addButton(QStringLiteral("Cancel"), ButtonRole::cancel, [&] { pressed.push_back("Cancel"); });
  second->addButton(QStringLiteral("Delete"), ButtonRole::destructive, [&] { pressed.push_back("Delete"); });
  second->present(host, [this] { ++dismissed; });
  pressKey(Qt::Key_Return);
  EXPECT_EQ(pressed, (std::vector<QString>{"Cancel", "Cancel"}));
  EXPECT_EQ(dismissed, 2);

  // A plain button is the default beside Cancel; a destructive one alone is the default.
  const std::vector<std::pair<std::vector<std::pair<QString, ButtonRole>>, QString>> cases{
      {{{"Cancel", ButtonRole::cancel}, {"Save", ButtonRole::normal}}, "Save"},
      {{{"Cancel", ButtonRole::cancel}, {"Delete", ButtonRole::destructive}, {"Keep", ButtonRole::normal}}, "Keep"},
      {{{"Delete", ButtonRole::destructive}}, "Delete"},
  };
  for (const auto& [buttons, expected] : cases) {
    pressed.clear();
    auto* alert = new AlertSheet(QStringLiteral("Choose"));
    for (const auto& [title, role] : buttons) {
      alert->addButton(title, role, [&pressed, title = title] { pressed.push_back(title); });
    }
    alert->present(host);
    pressKey(Qt::Key_Return);
    EXPECT_EQ(pressed, std::vector<QString>{expected});
  }
}

TEST_F(SheetFixture, AnAlertWithOnlyOkEndsOnReturnOrEscapeAndItsMessageMayChange) {
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    auto* alert = new AlertSheet(QStringLiteral("Couldn't save the change"), QStringLiteral("disk full"));
    alert->addButton(QStringLiteral("OK"), ButtonRole::cancel);
    alert->present(host, [this] { ++dismissed; });
    alert->setMessage(QStringLiteral("<b>database is locked</b>"));
    EXPECT_EQ(alert->message(), QStringLiteral("<b>database is locked</b>"));
    pressKey(key);
    EXPECT_EQ(host.count(), 0) << key;
  }
  EXPECT_EQ(dismissed, 2);
}

TEST_F(SheetFixture, AnAlertWithoutACancelButtonIgnoresEscape) {
  auto* alert = new AlertSheet(QStringLiteral("Setup needed"));
  alert->addButton(QStringLiteral("Continue"));
  alert->present(host);
  pressKey(Qt::Key_Escape);
  EXPECT_EQ(host.count(), 1);
  pressKey(Qt::Key_Return);
  EXPECT_EQ(host.count(), 0);
}

// The nearest dialog above `widget`, as a screen reader climbs from the focused control.
QAccessibleInterface* dialogAbove(QWidget* widget) {
  for (QAccessibleInterface* at = QAccessible::queryAccessibleInterface(widget); at; at = at->parent()) {
    if (at->role() == QAccessible::Dialog) return at;
  }
  return nullptr;
}

TEST_F(SheetFixture, AScreenReaderHearsAnAlertAsADialogWithItsQuestion) {
  auto* alert = new AlertSheet(QStringLiteral("Delete “Ann”?"), QStringLiteral("Her rules and schedules go with her."));
  QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), ButtonRole::cancel);
  alert->addButton(QStringLiteral("Delete"), ButtonRole::destructive);
  alert->present(host);
  // The focus is on the sheet's first control, inside a modal dialog named by the title and
  // described by the message: a screen reader reads the question before "Cancel, push button".
  ASSERT_EQ(QApplication::focusWidget(), cancel);
  QAccessibleInterface* dialog = dialogAbove(cancel);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->text(QAccessible::Name), QStringLiteral("Delete “Ann”?"));
  EXPECT_EQ(dialog->text(QAccessible::Description), QStringLiteral("Her rules and schedules go with her."));
  EXPECT_TRUE(dialog->state().modal);
  alert->setMessage(QStringLiteral("She has 2 devices."));
  EXPECT_EQ(dialog->text(QAccessible::Description), QStringLiteral("She has 2 devices."));

  // Any sheet is named by its window title; the dimmed layer around it is no Tab stop.
  QWidget* sheet = makeSheet();
  sheet->setWindowTitle(QStringLiteral("New Person"));
  host.present(sheet, {.dismissable = true});
  ASSERT_EQ(QApplication::focusWidget(), field);
  ASSERT_NE(dialogAbove(field), nullptr);
  EXPECT_EQ(dialogAbove(field)->text(QAccessible::Name), QStringLiteral("New Person"));
  for (QWidget* above = field->parentWidget(); above && above != window.get(); above = above->parentWidget()) {
    EXPECT_EQ(above->focusPolicy(), Qt::NoFocus) << above->metaObject()->className();
  }
}

// Return presses the focused button, as in every desktop dialog, outside a sheet and on one; an
// alert opens on its default button, so only a Return the keyboard moved to "Delete" deletes.
TEST_F(SheetFixture, ReturnPressesTheFocusedButtonOutsideASheetAndOnOne) {
  installAccessibility(*qApp);
  ASSERT_EQ(QApplication::focusWidget(), behind);
  pressKey(Qt::Key_Return);
  pressKey(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(behindClicks, 2);
  pressKey(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(behindClicks, 2) << "a modified Return is someone else's";

  std::vector<QString> pressed;
  const auto deleteAlert = [&] {
    auto* alert = new AlertSheet(QStringLiteral("Delete “Grandpa Joe”?"));
    QPushButton* destroy = alert->addButton(QStringLiteral("Delete"), ButtonRole::destructive,
                                            [&] { pressed.push_back("Delete"); });
    QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), ButtonRole::cancel,
                                           [&] { pressed.push_back("Cancel"); });
    alert->present(host);
    return std::pair{cancel, destroy};
  };
  // Tab goes through the buttons as they stand (Cancel first, though added last) and back.
  auto [cancel, destroy] = deleteAlert();
  EXPECT_EQ(QApplication::focusWidget(), cancel) << "the alert opens on its default, Cancel";
  pressKey(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), destroy);
  pressKey(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), cancel);
  pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), destroy);
  pressKey(Qt::Key_Return);
  EXPECT_EQ(pressed, std::vector<QString>{"Delete"}) << "Return on the focused Delete deletes";

  deleteAlert();
  pressKey(Qt::Key_Return);
  EXPECT_EQ(pressed, (std::vector<QString>{"Delete", "Cancel"})) << "an untouched Return cancels";

  // On any sheet, the focused button rather than the default one.
  host.present(makeSheet(), {.dismissable = true});
  other->setFocus();
  int otherClicks = 0;
  QObject::connect(other, &QPushButton::clicked, [&] { ++otherClicks; });
  pressKey(Qt::Key_Return);
  EXPECT_EQ(otherClicks, 1);
  EXPECT_EQ(doneClicks, 0);
  EXPECT_EQ(behindClicks, 2);
}

// Tab and Shift+Tab walk every control of a sheet and come round again: a time field hands its
// focus to its inner editor and back, and Tab from its minutes went back into the field for good.
TEST_F(SheetFixture, TabWalksThroughTimeFieldsToTheButtonsAndBack) {
  auto* sheet = new QWidget;
  auto* layout = new QVBoxLayout(sheet);
  auto* name = new QLineEdit;
  auto* from = new QTimeEdit;
  auto* to = new QTimeEdit;
  from->setDisplayFormat(QStringLiteral("HH:mm"));
  to->setDisplayFormat(QStringLiteral("HH:mm"));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  auto* save = new QPushButton(QStringLiteral("Save"));
  save->setDefault(true);
  for (QWidget* widget : std::initializer_list<QWidget*>{name, from, to, cancel, save}) layout->addWidget(widget);
  host.present(sheet, {.dismissable = true});
  ASSERT_EQ(QApplication::focusWidget(), name);

  const auto walk = [](int key, Qt::KeyboardModifiers modifiers, int presses) {
    std::vector<QWidget*> reached;
    for (int press = 0; press < presses; ++press) {
      pressKey(key, modifiers);
      if (reached.empty() || reached.back() != QApplication::focusWidget())
        reached.push_back(QApplication::focusWidget());
    }
    return reached;
  };
  // A time field takes two Tabs (hours, then minutes) before the focus leaves it.
  EXPECT_EQ(walk(Qt::Key_Tab, Qt::NoModifier, 7), (std::vector<QWidget*>{from, to, cancel, save, name}));
  EXPECT_EQ(walk(Qt::Key_Backtab, Qt::ShiftModifier, 7), (std::vector<QWidget*>{save, cancel, to, from, name}));
}

// With nothing to go back to (the setup on the first start), the focus goes to the window's first
// control when the last sheet ends: the keyboard is never left with nothing.
TEST_F(SheetFixture, TheFocusGoesToTheWindowsFirstControlWhenNothingHadItBefore) {
  behind->clearFocus();
  ASSERT_EQ(QApplication::focusWidget(), nullptr);
  QWidget* sheet = makeSheet();
  host.present(sheet, {.dismissable = false});
  ASSERT_EQ(QApplication::focusWidget(), field);
  host.dismiss(sheet);
  EXPECT_EQ(QApplication::focusWidget(), behind);
}

}  // namespace
}  // namespace hearthwall::kit
