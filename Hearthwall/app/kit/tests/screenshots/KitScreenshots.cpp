// Pictures of the kit for review, written under build/screenshots/kit/: a grouped form, an empty
// state, a sheet and an alert over a window, avatars, and every symbol of the catalog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/app/kit/AvatarView.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/Theme.h"
#include "support/KitTestSupport.h"

namespace hearthwall::kit {
namespace {

class KitScreenshots : public testing::Test {
 protected:
  // Runs once before the suite's first test, so the widgets of every picture are built under the
  // theme. qApp must already exist by then.
  static void SetUpTestSuite() { applyTheme(*qApp); }

  // A failed save is a non-fatal failure that prints the picture's name, so a test with two
  // pictures still tries the second. Without a size, saveScreenshot() receives an invalid QSize,
  // as for the avatars.
  static void save(QWidget& widget, const char* name, QSize size = {}) {
    EXPECT_TRUE(saveScreenshot(widget, screenshotPath(QStringLiteral("kit"), QString::fromLatin1(name)), size)) << name;
  }
};

// A window with some content to dim, standing in for the main window.
std::unique_ptr<QWidget> windowWithContent() {
  // The layout belongs to the window and gives the form its parent, so the returned pointer owns
  // the whole tree.
  auto window = std::make_unique<QWidget>();
  auto* layout = new QHBoxLayout(window.get());
  auto* form = new GroupedForm;
  FormSection* section = form->addSection(QStringLiteral("Devices"));
  section->addRow(QStringLiteral("Kid's iPad"), new PlainTextLabel(QStringLiteral("192.168.1.23")),
                  QStringLiteral("ipad"));
  section->addRow(QStringLiteral("Living room TV"), new PlainTextLabel(QStringLiteral("192.168.1.40")),
                  QStringLiteral("tv"));
  layout->addWidget(form);
  // The sheet and alert tests pass window->size() on to save(), so this also sets the size of
  // their pictures.
  window->resize(720, 480);
  return window;
}

TEST_F(KitScreenshots, GroupedForm) {
  GroupedForm form;
  FormSection* person = form.addSection(QStringLiteral("Person"));
  auto* name = new QLineEdit(QStringLiteral("Mia"));
  name->setMinimumWidth(220);
  person->addRow(QStringLiteral("Name"), name);
  auto* level = new QComboBox;
  level->addItems({QStringLiteral("Off"), QStringLiteral("Light"), QStringLiteral("Moderate"), QStringLiteral("Strict"),
                   QStringLiteral("Custom")});
  // Index 2 is "Moderate", so the closed picker shows a choice other than its first entry.
  level->setCurrentIndex(2);
  person->addRow(QStringLiteral("Filter level"), level, QStringLiteral("shield.lefthalf.filled"));
  FormSection* categories = form.addSection(QStringLiteral("Categories"),
                                            QStringLiteral("Blocked categories apply to every device of this person."));
  // The last entry is off and the others on, so one picture shows both states of the check box.
  for (const auto& [title, symbol, on] :
       {std::tuple{"Adult content", "eye.slash", true}, std::tuple{"Gambling", "dice", true},
        std::tuple{"Social media", "bubble.left.and.bubble.right", false}}) {
    auto* toggle = new QCheckBox;
    toggle->setChecked(on);
    categories->addRow(QString::fromUtf8(title), toggle, QString::fromLatin1(symbol));
  }
  form.addSection(QStringLiteral("Website rules"))->addRow(new QPushButton(QStringLiteral("Add Website Rule")));
  save(form, "grouped-form", QSize(560, 520));
}

TEST_F(KitScreenshots, EmptyState) {
  // The angle brackets are part of the message: a label that read it as rich text would take them
  // for a tag and drop the words inside, which the picture would show.
  EmptyStatePanel panel(
      QStringLiteral("externaldrive.badge.exclamationmark"), QStringLiteral("Couldn't open Hearthwall's database"),
      QStringLiteral("The file “Hearthwall.store” couldn't be opened: <database disk image is malformed>"));
  panel.descriptionLabel()->setSelectable(true);
  panel.addAction(QStringLiteral("Quit"));
  save(panel, "empty-state", QSize(600, 400));
}

TEST_F(KitScreenshots, SheetOverTheWindow) {
  auto window = windowWithContent();
  // Declared after the window it points to, so the host is destroyed first when the test ends.
  SheetHost host(window.get());
  auto* sheet = new QWidget;
  auto* layout = new QVBoxLayout(sheet);
  auto* title = new PlainTextLabel(QStringLiteral("New Person"));
  setTextStyle(title, FontRole::title3);
  layout->addWidget(title);
  auto* name = new QLineEdit;
  name->setPlaceholderText(QStringLiteral("Name"));
  name->setMinimumWidth(280);
  layout->addWidget(name);
  auto* avatars = new QHBoxLayout;
  // Three symbol names and one emoji, the two kinds of avatar text, go through the same
  // constructor. fromUtf8() is needed for the emoji, which is several bytes long.
  for (const char* avatar : {"person.fill", "figure.child", "star.fill", "\U0001F9D2"}) {
    avatars->addWidget(new AvatarView(QString::fromUtf8(avatar), 20));
  }
  // Takes up the spare width, so the avatars stay together at the left instead of spreading over
  // the sheet.
  avatars->addStretch(1);
  layout->addLayout(avatars);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(new QPushButton(QStringLiteral("Cancel")));
  auto* create = new QPushButton(QStringLiteral("Create"));
  create->setDefault(true);
  buttons->addWidget(create);
  layout->addLayout(buttons);
  host.present(sheet, {.dismissable = false});
  // Saves the window rather than the sheet, so the content behind it is in the picture too.
  save(*window, "sheet", window->size());
}

TEST_F(KitScreenshots, Alert) {
  auto window = windowWithContent();
  SheetHost host(window.get());
  auto* alert = new AlertSheet(
      QStringLiteral("Couldn't save the change"),
      QStringLiteral("The database file is locked by another program. Quit it and try again."));
  alert->addButton(QStringLiteral("OK"), ButtonRole::cancel);
  alert->present(host);
  save(*window, "alert", window->size());

  auto* question = new AlertSheet(QStringLiteral("Delete “Mia”?"),
                                  QStringLiteral("Her rules and schedules go with her."));
  question->addButton(QStringLiteral("Cancel"), ButtonRole::cancel);
  question->addButton(QStringLiteral("Delete"), ButtonRole::destructive);
  // Sheets stack in a host, so the first alert has to end before the second is presented, or it
  // would still lie beneath it in the second picture.
  host.dismiss(alert);
  question->present(host);
  save(*window, "alert-with-choice", window->size());
}

TEST_F(KitScreenshots, Avatars) {
  QWidget sheet;
  auto* grid = new QGridLayout(&sheet);
  const char* avatars[] = {"person.fill",
                           "figure.child",
                           "figure.and.child.holdinghands",
                           "graduationcap.fill",
                           "gamecontroller.fill",
                           "star.fill",
                           "heart.fill",
                           "house.fill",
                           "\U0001F9D2",
                           "\U0001F467",
                           "\U0001F466",
                           "\U0001F9D1",
                           "tray",
                           "K"};
  // The first grid column of the current size's block: 0 for size 20 and 7 for size 30, which puts
  // the two blocks side by side.
  int column = 0;
  for (int size : {20, 30}) {
    // Counts avatars, not grid rows. The 14 avatars fill two rows of seven: number 9 lands in row
    // 1, column 2 at size 20, and in row 1, column 9 at size 30.
    int row = 0;
    for (const char* avatar : avatars) {
      auto* view = new AvatarView(QString::fromUtf8(avatar), size);
      // The accent colour is set on a copy of the view's own palette, so its other colour roles
      // stay as they were.
      QPalette palette = view->palette();
      palette.setColor(QPalette::WindowText, color(ColorRole::accent));
      view->setPalette(palette);
      grid->addWidget(view, row / 7, column + row % 7, Qt::AlignCenter);
      ++row;
    }
    column += 7;
  }
  grid->setSpacing(14);
  save(sheet, "avatars");
}

// Every symbol with its name, and the placeholder an unknown name draws, on a grid.
class SymbolSheet final : public QWidget {
 public:
  // The unknown name is appended to this widget's own list, so it takes the last cell and the
  // shared catalog isn't changed.
  SymbolSheet() : names_(SymbolCatalog::shared().names()) {
    names_.append(QStringLiteral("unknown.name"));
    setAutoFillBackground(true);
    // Rounds the row count up so that a partly filled last row gets its full height: 9 names give
    // (9 + 3) / 4 = 3 rows, 144 pixels high, while 8 names give 2. The width is always 4 * 260 =
    // 1040.
    resize(columns * cellWidth, ((names_.size() + columns - 1) / columns) * cellHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    QFont small = font();
    // A size in pixels, like the cells, so the names keep their proportion to the fixed grid
    // whatever the font's point size or the screen's resolution.
    small.setPixelSize(10);
    painter.setFont(small);
    for (int i = 0; i < names_.size(); ++i) {
      // Cells fill from left to right, then down: name 5 is in column 1 of row 1, with its corner
      // at (260, 48).
      const QRect cell((i % columns) * cellWidth, (i / columns) * cellHeight, cellWidth, cellHeight);
      const bool known = SymbolCatalog::shared().contains(names_[i]);
      // The 8 pixel inset above and below the 32 pixel symbol adds up to cellHeight, so a larger
      // symbol needs a taller cell. A name the catalog doesn't contain is painted in red to stand
      // out from the black ones.
      SymbolCatalog::shared().paint(painter, QRectF(cell.x() + 8, cell.y() + 8, 32, 32), names_[i],
                                    known ? QColor(Qt::black) : color(NamedColor::red));
      painter.setPen(Qt::darkGray);
      // The text starts 48 pixels in, clear of the symbol, and is 208 wide, which leaves 4 pixels
      // before the next cell. Longer names wrap inside that width.
      painter.drawText(QRect(cell.x() + 48, cell.y(), cellWidth - 52, cellHeight), Qt::AlignVCenter | Qt::TextWordWrap,
                       names_[i]);
    }
  }

 private:
  static constexpr int columns = 4;
  static constexpr int cellWidth = 260;
  static constexpr int cellHeight = 48;
  QStringList names_;
};

TEST_F(KitScreenshots, EverySymbol) {
  SymbolSheet sheet;
  // The size comes from the constructor's row count, so the picture grows with the catalog and no
  // symbol is cut off.
  save(sheet, "symbols", sheet.size());
}

}  // namespace
}  // namespace hearthwall::kit
