// The main window on a dark desktop (switched to one while open, and from dark to light and back)
// and at a large text scale or a large scale factor, over the small household: every screen
// pictured (build/screenshots/accessibility/dark-<item>.png, switched-dark-<item>.png,
// round-<scheme>-<item>.png, large-<item>.png, fit-<room>-<item>.png), every label's and table
// cell's text readable on its ground in each scheme, and at 150 % on a 1400 x 900 screen, or at a
// scale factor of 2 on 1280 x 720, the window fits the screen's free area and no screen scrolls
// sideways (fit-<room>-<item>-field.png: a field with its buttons scrolled into view).
#include "support/PeopleViewsFixture.h"  // first: the rig's fake has a member named like Qt's emit

#include <algorithm>
#include <iostream>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>

#include "Hearthwall/app/devices/DevicesScreen.h"
#include "Hearthwall/app/kit/Accessibility.h"
#include "Hearthwall/app/kit/AvatarView.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/ViewParts.h"
#include "Hearthwall/app/kit/tests/support/DarkDesktop.h"
#include "Hearthwall/app/people/ScheduleViews.h"
#include "Hearthwall/viewmodels/frame/Sidebar.h"

namespace hearthwall {
namespace {

using testsupport::darkDesktop;

QString itemName(SidebarItem item) {
  const auto raw = toStored(item);
  return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

QString picture(const QString& name) {
  return QStringLiteral(HEARTHWALL_SCREENSHOTS "/accessibility/") + name + QStringLiteral(".png");
}

class AppearanceTest : public testsupport::PeopleViewsTest {
 protected:
  ~AppearanceTest() override {
    QApplication::setFont(font_);
    kit::applyTheme(*qApp);
  }

  // The application's text `scale` times as large, the theme's fonts following.
  void largerText(double scale) {
    QFont large = font_;
    large.setPointSizeF(font_.pointSizeF() * scale);
    QApplication::setFont(large);
    kit::applyTheme(*qApp);
  }

  RootView* open(MainWindow& window, QSize size) {
    auto maya = household();
    DeviceRepository(context()).addDomainRule(RuleKind::blockDomain, "games.example", *maya);
    context().save();
    window.resize(size);
    openPeople(window);
    return dynamic_cast<RootView*>(window.centralWidget());
  }

  void show(RootView& root, SidebarItem item) {
    root.model().setSelection(item);
    if (item == SidebarItem::map || item == SidebarItem::devices) {
      for (const auto& device : context().fetch<Device>()) {
        if (device->customName == "School laptop") root.model().setSelectedDeviceID(device->id());
      }
    }
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
  }

  QFont font_ = QApplication::font();
};

// The labels (and table cells) whose text is darker or lighter than their ground allows, with
// their colours.
std::vector<std::string> unreadableLabels(QWidget& window) {
  std::vector<std::string> found;
  const QPalette app = QApplication::palette();
  for (auto* table : window.findChildren<QTableWidget*>()) {
    if (!table->isVisibleTo(&window)) continue;
    const QColor ground = table->palette().color(QPalette::Base);
    for (int row = 0; row < table->rowCount(); ++row) {
      for (int column = 0; column < table->columnCount(); ++column) {
        const QTableWidgetItem* item = table->item(row, column);
        if (!item || item->text().isEmpty() || item->isSelected()) continue;
        const QVariant ink = item->data(Qt::ForegroundRole);
        const QColor colour = ink.canConvert<QBrush>() ? ink.value<QBrush>().color()
                                                       : table->palette().color(QPalette::Text);
        if (kit::contrastRatio(colour, ground) < kit::minimumTextContrast) {
          found.push_back(item->text().left(40).toStdString() + " (cell): " + colour.name().toStdString() + " on " +
                          ground.name().toStdString());
        }
      }
    }
  }
  for (auto* label : window.findChildren<QLabel*>()) {
    if (!label->isVisibleTo(&window) || label->text().isEmpty()) continue;
    const QColor ink = label->palette().color(label->foregroundRole());
    // A chosen row's text stands on the selection's fill.
    const std::vector<QColor> grounds = label->foregroundRole() == QPalette::HighlightedText
                                            ? std::vector<QColor>{label->palette().color(QPalette::Highlight)}
                                            : std::vector<QColor>{label->palette().color(QPalette::Window),
                                                                  app.color(QPalette::Base)};
    for (const QColor& ground : grounds) {
      if (kit::contrastRatio(ink, ground) < kit::minimumTextContrast) {
        found.push_back(label->text().left(40).toStdString() + ": " + ink.name().toStdString() + " on " +
                        ground.name().toStdString());
      }
    }
  }
  return found;
}

TEST_F(AppearanceTest, ADarkDesktopGetsADarkWindowWhoseTextReadsOnEveryScreen) {
  kit::applyTheme(*qApp, darkDesktop());
  MainWindow window;
  RootView* root = open(window, MainWindow::defaultSize);
  ASSERT_NE(root, nullptr);
  for (const auto item : allCases<SidebarItem>()) {
    show(*root, item);
    EXPECT_TRUE(kit::saveScreenshot(window, picture(QStringLiteral("dark-") + itemName(item)), window.size()));
    const auto unreadable = unreadableLabels(window);
    std::string lines;
    for (const auto& line : unreadable) lines += line + "\n";
    EXPECT_EQ(lines, "") << itemName(item).toStdString();
  }
}

// The chosen person's row: its name and subtitle on the selection's fill, in both schemes.
TEST_F(AppearanceTest, TheChosenPersonsRowReadsOnTheSelectionInBothSchemes) {
  kit::applyTheme(*qApp);
  MainWindow window;
  RootView* root = open(window, MainWindow::defaultSize);
  ASSERT_NE(root, nullptr);
  show(*root, SidebarItem::people);
  for (const bool dark : {false, true}) {
    if (dark) kit::applyTheme(*qApp, darkDesktop());
    settle();
    QListWidget* people = nullptr;
    for (auto* list : window.findChildren<QListWidget*>()) {
      if (list->accessibleName() == QStringLiteral("People")) people = list;
    }
    ASSERT_NE(people, nullptr);
    ASSERT_EQ(people->selectedItems().size(), 1);
    const QColor fill = people->palette().color(QPalette::Highlight);
    const auto labels = people->itemWidget(people->selectedItems().front())->findChildren<QLabel*>();
    ASSERT_GE(labels.size(), 2);
    for (const QLabel* label : labels) {
      if (label->text().isEmpty()) continue;
      const QColor ink = label->palette().color(label->foregroundRole());
      EXPECT_GE(kit::contrastRatio(ink, fill), kit::minimumTextContrast)
          << (dark ? "dark " : "light ") << label->text().toStdString() << ": " << ink.name().toStdString() << " on "
          << fill.name().toStdString();
    }
    // A symbol avatar is a picture drawn in the row's ink; it reads on the fill like the text.
    const auto* avatar = people->itemWidget(people->selectedItems().front())->findChild<kit::AvatarView*>();
    ASSERT_NE(avatar, nullptr);
    const QColor avatarInk = avatar->palette().color(avatar->foregroundRole());
    EXPECT_GE(kit::contrastRatio(avatarInk, fill), kit::minimumTextContrast)
        << (dark ? "dark " : "light ") << "avatar: " << avatarInk.name().toStdString() << " on "
        << fill.name().toStdString();
  }
}

// An open schedule editor follows the desktop to dark: its day buttons, drawn by style sheets,
// take the new scheme's ink and accent.
TEST_F(AppearanceTest, TheOpenScheduleEditorFollowsTheDesktopToDark) {
  kit::applyTheme(*qApp);
  auto maya = household();
  ProfileSchedulesViewModel schedules(environment(), maya, QLocale());
  ScheduleEditorSheet sheet(schedules.makeEditor(ScheduleTemplate::bedtime, nullptr), sheets);
  sheet.show();
  settle();
  const QString lightInk = kit::color(kit::ColorRole::primaryText).name();
  QApplication::setPalette(darkDesktop());
  settle();
  ASSERT_TRUE(kit::isDark(QApplication::palette()));
  const QString darkInk = kit::color(kit::ColorRole::primaryText).name();
  const QString accent = kit::color(kit::ColorRole::accent).name().mid(1);  // written with its alpha
  ASSERT_NE(lightInk, darkInk);
  int days = 0;
  for (QPushButton* button : sheet.findChildren<QPushButton*>()) {
    if (!button->isCheckable()) continue;
    if (button->width() > 40) {
      // A segment: the one not chosen is drawn as a plain button of the new scheme.
      if (!button->isChecked()) {
        EXPECT_EQ(button->palette().color(QPalette::Button).name().toStdString(),
                  QApplication::palette().color(QPalette::Button).name().toStdString())
            << button->text().toStdString();
      }
      continue;
    }
    ++days;
    const QString style = button->styleSheet();
    if (button->isChecked()) {
      EXPECT_TRUE(style.contains(accent)) << button->text().toStdString() << ": " << style.toStdString();
    } else {
      EXPECT_TRUE(style.contains(darkInk)) << button->text().toStdString() << ": " << style.toStdString();
    }
  }
  EXPECT_EQ(days, 7);
  EXPECT_TRUE(kit::saveScreenshot(sheet, picture(QStringLiteral("schedule-editor-switched-dark"))));
}

// The desktop switches to dark while the app runs: the open screen and the sidebar follow.
TEST_F(AppearanceTest, TheOpenWindowFollowsTheDesktopToDark) {
  kit::applyTheme(*qApp);
  MainWindow window;
  RootView* root = open(window, MainWindow::defaultSize);
  ASSERT_NE(root, nullptr);
  for (const auto item : {SidebarItem::people, SidebarItem::devices, SidebarItem::settings}) {
    kit::applyTheme(*qApp);
    show(*root, item);
    QApplication::setPalette(darkDesktop());
    settle();
    EXPECT_TRUE(kit::isDark(QApplication::palette()));
    EXPECT_TRUE(kit::saveScreenshot(window, picture(QStringLiteral("switched-dark-") + itemName(item)), window.size()));
    std::string lines;
    for (const auto& line : unreadableLabels(window)) lines += line + "\n";
    EXPECT_EQ(lines, "") << itemName(item).toStdString();
  }
}

// A light desktop whose button fill is the dark desktop's text, as Breeze Light's is Breeze
// Dark's: a switch that kept every colour the new scheme also has left white text on white.
QPalette lightDesktop() {
  QPalette light = QApplication::style()->standardPalette();
  light.setColor(QPalette::Button, darkDesktop().color(QPalette::WindowText));
  return light;
}

// Dark, then light, then dark again while the window is open: every screen's text reads on its
// ground after each switch (build/screenshots/accessibility/round-<scheme>-<item>.png).
TEST_F(AppearanceTest, TheOpenWindowFollowsTheDesktopDarkToLightToDark) {
  kit::applyTheme(*qApp, darkDesktop());
  MainWindow window;
  RootView* root = open(window, MainWindow::defaultSize);
  ASSERT_NE(root, nullptr);
  for (const auto item : allCases<SidebarItem>()) {
    kit::applyTheme(*qApp, darkDesktop());
    show(*root, item);
    for (const bool dark : {false, true}) {
      QApplication::setPalette(dark ? darkDesktop() : lightDesktop());
      settle();
      ASSERT_EQ(kit::isDark(QApplication::palette()), dark);
      EXPECT_TRUE(kit::saveScreenshot(
          window, picture(QStringLiteral("round-%1-").arg(dark ? "dark" : "light") + itemName(item)), window.size()));
      std::string lines;
      for (const auto& line : unreadableLabels(window)) lines += line + "\n";
      EXPECT_EQ(lines, "") << (dark ? "back to dark " : "to light ") << itemName(item).toStdString();
    }
  }
}

TEST_F(AppearanceTest, AtOneAndAHalfTimesTheWindowFitsA1400By900Screen) {
  // 150 %: a 1400 x 900 screen is 933 x 600 device-independent pixels, a panel takes some of it;
  // the text is half as large again.
  const QRect room(0, 0, 933, 572);
  largerText(1.5);
  const QSize fitted = MainWindow::fittedSize(MainWindow::defaultSize, room);
  EXPECT_LE(fitted.width(), room.width());
  EXPECT_LE(fitted.height(), room.height());
  MainWindow window;
  RootView* root = open(window, fitted);
  ASSERT_NE(root, nullptr);
  for (const auto item : allCases<SidebarItem>()) {
    show(*root, item);
    EXPECT_TRUE(kit::saveScreenshot(window, picture(QStringLiteral("large-") + itemName(item)), window.size()));
    // No screen asks for more width than the screen has: the window would grow past its edge
    // when it is shown (the activity bar's pickers did).
    EXPECT_LE(window.minimumSizeHint().width(), room.width()) << itemName(item).toStdString();
    // The toolbar's buttons (lock, inspector) stay inside the window.
    for (auto* button : window.findChildren<QToolButton*>()) {
      if (!button->isVisibleTo(&window) || button->window() != &window) continue;
      const QRect place(button->mapTo(&window, QPoint(0, 0)), button->size());
      if (button->objectName() == QStringLiteral("lock")) {
        EXPECT_TRUE(QRect(QPoint(0, 0), window.size()).contains(place)) << itemName(item).toStdString();
      }
    }
  }
}

// What scrolls sideways in `window`: each shown scroll area whose content is wider than its view
// (by how much, in a view how wide), with the innermost widgets that ask for more width than the
// view has.
std::string sidewaysScrolls(QWidget& window) {
  std::string found;
  for (auto* area : window.findChildren<QAbstractScrollArea*>()) {
    if (!area->isVisibleTo(&window) || area->horizontalScrollBar()->maximum() == 0) continue;
    const int room = area->viewport()->width();
    found += std::string(area->metaObject()->className()) + "#" + area->objectName().toStdString() + " scrolls " +
             std::to_string(area->horizontalScrollBar()->maximum()) + " px in " + std::to_string(room);
    auto* scroll = qobject_cast<QScrollArea*>(area);
    const auto tooWide = [&](QWidget* widget) {
      return widget->isVisibleTo(scroll->widget()) && widget->minimumSizeHint().width() > room - 40;
    };
    for (auto* part : scroll && scroll->widget() ? scroll->widget()->findChildren<QWidget*>() : QList<QWidget*>{}) {
      if (!tooWide(part)) continue;
      const auto inner = part->findChildren<QWidget*>();
      if (std::any_of(inner.begin(), inner.end(), tooWide)) continue;
      QString words;
      if (auto* label = qobject_cast<QLabel*>(part)) words = label->text().left(30);
      if (auto* button = qobject_cast<QAbstractButton*>(part)) words = button->text().left(30);
      // A row of parts none too wide alone: what it holds, by their words or names.
      for (auto* inner : part->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!inner->isVisibleTo(part)) continue;
        QString said = inner->accessibleName();
        if (auto* label = qobject_cast<QLabel*>(inner)) said = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(inner)) said = button->text();
        words += QStringLiteral("%1 %2 %3|")
                     .arg(QString::fromLatin1(inner->metaObject()->className()),
                          QString::number(inner->minimumSizeHint().width()), said.left(20));
      }
      found += " " + std::string(part->metaObject()->className()) + "(" +
               std::to_string(part->minimumSizeHint().width()) + " \"" + words.toStdString() + "\")";
    }
    found += "\n";
  }
  return found;
}

// QT_SCALE_FACTOR=2 on a 1280 x 720 screen, and 1.5 and 2 on 1400 x 900: the screen is half (or
// two thirds) as many device-independent pixels, the text as it was. The window fits the screen
// (its frame and title bar beside it) on every screen: the inspector stands under the screen,
// the toolbar's texts are cut, rows wrap and columns give way, so nothing scrolls sideways.
TEST_F(AppearanceTest, AtTwiceTheScaleTheWindowFitsAndNoScreenScrollsSideways) {
  MainWindow window;
  RootView* root = open(window, MainWindow::defaultSize);
  ASSERT_NE(root, nullptr);
  {
    // A person on the light level with a schedule and no devices.
    DeviceRepository repository(context());
    auto ann = repository.createProfile("Ann", "person.fill");
    repository.applyLevel(FilterLevel::light, *ann);
    repository.addSchedule("Bedtime", {1, 2, 3, 4, 5}, TimeOfDay{1260}, TimeOfDay{420}, ScheduleAction::block,
                           ann.get(), nullptr);
    context().save();
    settle();
  }
  for (const QRect room :
       {QRect(0, 0, 640, 360), QRect(0, 0, 700, 450), QRect(0, 0, 853, 480), QRect(0, 0, 933, 600)}) {
    const QSize fitted = MainWindow::fittedSize(MainWindow::defaultSize, room);
    const std::string where = std::to_string(room.width()) + "x" + std::to_string(room.height()) + " ";
    for (const auto item : allCases<SidebarItem>()) {
      show(*root, item);
      window.resize(fitted);
      settle();
      const QString name = QStringLiteral("fit-%1x%2-").arg(room.width()).arg(room.height()) + itemName(item);
      EXPECT_TRUE(kit::saveScreenshot(window, picture(name), window.size()));
      EXPECT_LE(window.minimumSizeHint().width(), fitted.width())
          << where << itemName(item).toStdString() << ": the toolbar wants "
          << root->findChild<QWidget*>(QStringLiteral("toolbar"))->minimumSizeHint().width() << ", the screen "
          << root->screen()->minimumSizeHint().width() << ", the inspector "
          << (root->inspectorPanel()->isVisible() ? root->inspectorPanel()->minimumSizeHint().width() : 0);
      EXPECT_LE(window.minimumSizeHint().height(), fitted.height())
          << where << itemName(item).toStdString() << " screen " << root->screen()->minimumSizeHint().height()
          << " inspector " << root->inspectorPanel()->minimumSizeHint().height() << " toolbar "
          << root->findChild<QWidget*>(QStringLiteral("toolbar"))->minimumSizeHint().height();
      // Inside the screen as it stands, not only as it could be made.
      EXPECT_LE(window.width(), fitted.width()) << where << itemName(item).toStdString();
      EXPECT_LE(window.height(), fitted.height()) << where << itemName(item).toStdString();
      // Rows wrap and columns give way: nothing on the screen scrolls sideways (on the people
      // screen, with each person chosen: Maya's devices, schedules and rules make the longest form).
      EXPECT_EQ(sidewaysScrolls(window), "") << where << itemName(item).toStdString();
      if (auto* people = dynamic_cast<PeopleScreen*>(root->screen())) {
        for (int row = 0; row < people->list()->count(); ++row) {
          people->list()->setCurrentRow(row);
          settle();
          EXPECT_EQ(sidewaysScrolls(window), "")
              << where << "people, " << people->list()->item(row)->text().toStdString();
        }
      }
      // A field with its buttons (a list's address, the domain tester) scrolled into view, pictured.
      for (auto* form : window.findChildren<QScrollArea*>()) {
        QList<FieldWithButtons*> fields;  // no meta-object of its own: findChildren would take any widget
        for (auto* widget : form->findChildren<QWidget*>()) {
          if (auto* field = dynamic_cast<FieldWithButtons*>(widget); field && field->isVisibleTo(&window))
            fields += field;
        }
        if (!form->isVisibleTo(&window) || fields.isEmpty()) continue;
        form->ensureWidgetVisible(fields.front(), 0, 120);
        settle();
        EXPECT_TRUE(kit::saveScreenshot(window, picture(name + QStringLiteral("-field")), window.size()));
        EXPECT_TRUE(fields.front()->buttonsUnder() || room.width() > 640) << where << itemName(item).toStdString();
      }
      // The inspector is whole inside the window, beside the screen or under it.
      if (QWidget* inspector = root->inspectorPanel(); inspector->isVisible()) {
        const QRect place(inspector->mapTo(&window, QPoint(0, 0)), inspector->size());
        EXPECT_TRUE(QRect(QPoint(0, 0), window.size()).contains(place))
            << where << itemName(item).toStdString() << ": the inspector at " << place.x() << "," << place.y() << " "
            << place.width() << "x" << place.height();
      }
    }
  }
}

// A scale factor of 2 on 1280 x 720, and the window's own 1200 x 780: the toolbar's title is whole
// (its buttons give up their words first), and a screen with its own title (people, settings) has
// it in the toolbar rather than under an empty bar. The device list shows three rows or more above
// the inspector (the number is printed).
TEST_F(AppearanceTest, TheToolbarKeepsItsTitleWholeAndNoBarStandsEmpty) {
  MainWindow window;
  RootView* root = open(window, MainWindow::defaultSize);
  ASSERT_NE(root, nullptr);
  auto* toolbar = root->findChild<QWidget*>(QStringLiteral("toolbar"));
  ASSERT_NE(toolbar, nullptr);
  for (const QSize size :
       {MainWindow::fittedSize(MainWindow::defaultSize, QRect(0, 0, 640, 360)), MainWindow::defaultSize}) {
    const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height());
    window.resize(size);
    settle();
    for (const auto item : {SidebarItem::map, SidebarItem::devices}) {
      show(*root, item);
      EXPECT_TRUE(kit::saveScreenshot(
          window, picture(QStringLiteral("rows-%1-").arg(QString::fromStdString(where)) + itemName(item)),
          window.size()));
      for (auto* title : toolbar->findChildren<kit::ElidedLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (title->isVisibleTo(toolbar)) {
          EXPECT_EQ(title->shownText(), title->text()) << where;
        }
      }
      if (auto* devices = dynamic_cast<DevicesScreen*>(root->screen()); devices && devices->table()->rowCount() > 0) {
        QTableWidget* table = devices->table();
        const double rows = double(table->viewport()->height()) / table->rowHeight(0);
        std::cout << where << ": " << rows << " device rows shown above the inspector\n";
        EXPECT_GE(rows, 3) << where << ": the inspector under the list leaves it three rows or more";
      }
    }
    // The screen's own title stands in the toolbar, beside the lock, not under an empty bar.
    for (const auto item : {SidebarItem::people, SidebarItem::settings}) {
      show(*root, item);
      EXPECT_TRUE(kit::saveScreenshot(
          window, picture(QStringLiteral("rows-%1-").arg(QString::fromStdString(where)) + itemName(item)),
          window.size()));
      auto* own = root->screen()->findChild<QLabel*>(QStringLiteral("screenTitle"));
      ASSERT_NE(own, nullptr);
      EXPECT_FALSE(own->isVisible());
      const auto titles = toolbar->findChildren<kit::ElidedLabel*>(QString(), Qt::FindDirectChildrenOnly);
      ASSERT_FALSE(titles.isEmpty());
      EXPECT_EQ(titles.front()->text(), own->text()) << where;
      EXPECT_TRUE(titles.front()->isVisible()) << where;
    }
  }
}

// The parts of `sheet` given less height than they need to be read whole (a wrapped text cut, a
// field squeezed), by their words.
std::string squeezedParts(QWidget& sheet) {
  std::string found;
  for (auto* part : sheet.findChildren<QWidget*>()) {
    // The parts a control lays out itself (a time field's text) are its own affair.
    if (!part->isVisibleTo(&sheet) || !part->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty() ||
        qobject_cast<QAbstractSpinBox*>(part->parentWidget())) {
      continue;
    }
    const int needed = part->hasHeightForWidth() ? part->heightForWidth(part->width())
                                                 : part->minimumSizeHint().height();
    if (part->height() >= needed) continue;
    QString words = part->accessibleName();
    if (auto* label = qobject_cast<QLabel*>(part)) words = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(part)) words = button->text();
    found += std::string(part->metaObject()->className()) + " \"" + words.left(30).toStdString() + "\" " +
             std::to_string(part->height()) + " of " + std::to_string(needed) + "; ";
  }
  return found;
}

// At twice the scale on a 1280 x 720 screen a sheet is lower than its content: nothing in it is
// squeezed, it scrolls up and down inside its card (never sideways), and a control the keyboard
// moves to is brought into view.
TEST_F(AppearanceTest, AtTwiceTheScaleASheetScrollsAndNothingInItIsCut) {
  MainWindow window;
  RootView* root = open(window, MainWindow::fittedSize(MainWindow::defaultSize, QRect(0, 0, 640, 360)));
  ASSERT_NE(root, nullptr);
  QApplication::setActiveWindow(&window);
  std::shared_ptr<Profile> maya;
  for (const auto& profile : context().fetch<Profile>()) {
    if (profile->name == "Maya") maya = profile;
  }
  ASSERT_NE(maya, nullptr);
  ProfileSchedulesViewModel schedules(environment(), maya, QLocale());
  auto* sheet = new ScheduleEditorSheet(schedules.makeEditor(ScheduleTemplate::bedtime, nullptr), window.sheets());
  window.sheets().present(sheet);
  settle();
  EXPECT_TRUE(kit::saveScreenshot(window, picture(QStringLiteral("fit-640x360-schedule-editor")), window.size()));
  EXPECT_EQ(squeezedParts(*sheet), "");
  EXPECT_EQ(sidewaysScrolls(window), "");
  auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("sheetScroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the editor is higher than the window has room for";
  const QRect card(scroll->parentWidget()->mapTo(&window, QPoint(0, 0)), scroll->parentWidget()->size());
  EXPECT_TRUE(window.rect().contains(card));
  // Shift-Tab from the first control reaches the last, Save, which comes into view.
  auto* save = [&]() -> QPushButton* {
    for (auto* button : sheet->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("Save")) return button;
    }
    return nullptr;
  }();
  ASSERT_NE(save, nullptr);
  for (int press = 0; press < 40 && QApplication::focusWidget() != save; ++press) {
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &back);
  }
  ASSERT_EQ(QApplication::focusWidget(), save);
  const QRect shown(save->mapTo(scroll->viewport(), QPoint(0, 0)), save->size());
  EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
      << "Save at " << shown.y() << ".." << shown.bottom() << " in a view " << scroll->viewport()->height() << " high";
  EXPECT_TRUE(kit::saveScreenshot(window, picture(QStringLiteral("fit-640x360-schedule-editor-save")), window.size()));
}

TEST_F(AppearanceTest, AtTwiceTheSizeSettingsNeedsNoSidewaysScroll) {
  // 200 % on a 1920 x 1080 screen: 960 x 540 device-independent pixels, text twice as large.
  const QRect room(0, 0, 960, 512);
  largerText(2);
  MainWindow window;
  RootView* root = open(window, MainWindow::fittedSize(MainWindow::defaultSize, room));
  ASSERT_NE(root, nullptr);
  show(*root, SidebarItem::settings);
  EXPECT_TRUE(kit::saveScreenshot(window, picture(QStringLiteral("double-settings")), window.size()));
  auto* form = root->screen()->findChild<QScrollArea*>();
  ASSERT_NE(form, nullptr);
  // The rows too wide for the column, by their first words.
  std::string wide;
  for (auto* row : form->widget()->findChildren<QWidget*>()) {
    if (!row->property("formRow").toBool() || row->minimumSizeHint().width() <= form->viewport()->width() - 60)
      continue;
    QString words;
    for (auto* label : row->findChildren<QLabel*>()) words += label->text().left(30) + QLatin1Char('|');
    for (auto* part : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      words += QString::fromLatin1(part->metaObject()->className()) + QLatin1Char(':') +
               QString::number(part->minimumSizeHint().width()) + QLatin1Char(' ');
      if (auto* button = qobject_cast<QAbstractButton*>(part)) words += button->text() + QLatin1Char(' ');
      for (auto* inner : part->findChildren<QAbstractButton*>()) words += inner->text() + QLatin1Char(' ');
    }
    wide += std::to_string(row->minimumSizeHint().width()) + " " + words.toStdString() + "\n";
  }
  EXPECT_EQ(form->horizontalScrollBar()->maximum(), 0)
      << "the settings want " << form->widget()->minimumSizeHint().width() << " of " << form->viewport()->width()
      << ":\n"
      << wide;
}

}  // namespace
}  // namespace hearthwall
