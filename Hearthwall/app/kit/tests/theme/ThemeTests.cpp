// The theme follows the desktop: a light desktop's palette gives a light window, a dark one a dark
// window, and in both every colour a view draws text in (primary, secondary, placeholder, links,
// the named status colours, the selection's text) keeps 4.5:1 against every ground it is drawn
// on, measured from the palette the application ends up with; a running app follows the desktop
// from one to the other, the colours the views set on their widgets with it.
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <string_view>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOption>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "Hearthwall/app/kit/StatusDot.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/kit/tests/support/DarkDesktop.h"

namespace hearthwall::kit {
namespace {

using testsupport::darkDesktop;

// The application's palette back as the desktop gave it, whatever a test did.
class ThemeTest : public testing::Test {
 protected:
  ~ThemeTest() override { applyTheme(*qApp); }
};

void expectReadable(const char* scheme) {
  const QPalette palette = QApplication::palette();
  const QColor grounds[] = {palette.color(QPalette::Window), palette.color(QPalette::Base),
                            palette.color(QPalette::AlternateBase)};
  struct Ink {
    const char* name;
    QColor colour;
  };
  std::vector<Ink> inks{{"primary", color(ColorRole::primaryText)},
                        {"secondary", color(ColorRole::secondaryText)},
                        {"placeholder", palette.color(QPalette::PlaceholderText)},
                        {"link", palette.color(QPalette::Link)}};
  const std::pair<const char*, NamedColor> named[] = {
      {"red", NamedColor::red},     {"orange", NamedColor::orange}, {"yellow", NamedColor::yellow},
      {"green", NamedColor::green}, {"mint", NamedColor::mint},     {"teal", NamedColor::teal},
      {"blue", NamedColor::blue},   {"indigo", NamedColor::indigo}, {"purple", NamedColor::purple},
      {"pink", NamedColor::pink},   {"gray", NamedColor::gray}};
  for (const auto& [name, colour] : named) inks.push_back({name, color(colour)});
  for (const Ink& ink : inks) {
    EXPECT_EQ(ink.colour.alpha(), 255) << scheme << " " << ink.name << ": text is opaque, its contrast as measured";
    for (const QColor& ground : grounds) {
      EXPECT_GE(contrastRatio(ink.colour, ground), minimumTextContrast)
          << scheme << " " << ink.name << " " << ink.colour.name().toStdString() << " on "
          << ground.name().toStdString();
    }
  }
  // The selection: its text on the accent fill.
  EXPECT_GE(contrastRatio(palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight)),
            minimumTextContrast)
      << scheme;
}

TEST_F(ThemeTest, EveryTextColourReadsOnALightDesktop) {
  applyTheme(*qApp);
  EXPECT_FALSE(isDark(QApplication::palette()));
  expectReadable("light");
}

TEST_F(ThemeTest, ADarkDesktopGetsADarkWindowWithReadableText) {
  applyTheme(*qApp, darkDesktop());
  const QPalette palette = QApplication::palette();
  EXPECT_TRUE(isDark(palette));
  EXPECT_EQ(palette.color(QPalette::Window), QColor(0x2B, 0x2B, 0x2E)) << "the desktop's own ground";
  EXPECT_EQ(color(ColorRole::groupBackground), QColor(0x1E, 0x1E, 0x20));
  expectReadable("dark");
  // The status colours were lightened, not swapped: red stays reddish, green greenish.
  const QColor red = color(NamedColor::red);
  const QColor green = color(NamedColor::green);
  EXPECT_GT(red.red(), red.green());
  EXPECT_GT(green.green(), green.red());
}

TEST_F(ThemeTest, ARunningAppFollowsTheDesktopBetweenLightAndDark) {
  applyTheme(*qApp);
  // A caption in the secondary colour, a status in red, white text on an accent fill, and a
  // colour of the view's own making.
  QLabel caption(QStringLiteral("3 devices"));
  setTextStyle(&caption, FontRole::caption, color(ColorRole::secondaryText));
  QLabel status(QStringLiteral("Blocked"));
  setTextStyle(&status, FontRole::body, color(NamedColor::red));
  QLabel chosen(QStringLiteral("Mia"));
  setTextStyle(&chosen, FontRole::body, Qt::white);
  const QColor own(0x12, 0x34, 0x56);
  QLabel mine(QStringLiteral("own"));
  setTextStyle(&mine, FontRole::body, own);
  QListWidget list;
  auto* header = new QListWidgetItem(QStringLiteral("Network"), &list);
  header->setForeground(color(ColorRole::secondaryText));

  // The desktop switches: Qt hands the application the dark desktop's palette.
  QApplication::setPalette(darkDesktop());
  EXPECT_TRUE(isDark(QApplication::palette()));
  expectReadable("switched to dark");
  EXPECT_EQ(caption.palette().color(QPalette::WindowText), color(ColorRole::secondaryText));
  EXPECT_EQ(status.palette().color(QPalette::WindowText), color(NamedColor::red));
  EXPECT_EQ(header->foreground().color(), color(ColorRole::secondaryText));
  EXPECT_EQ(chosen.palette().color(QPalette::WindowText), QColor(Qt::white)) << "the selection's text stays white";
  EXPECT_EQ(mine.palette().color(QPalette::WindowText), own);
  for (const QLabel* label : {&caption, &status}) {
    EXPECT_GE(
        contrastRatio(label->palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::Window)),
        minimumTextContrast);
  }

  // And back to light.
  applyTheme(*qApp);
  EXPECT_FALSE(isDark(QApplication::palette()));
  expectReadable("switched back to light");
  EXPECT_EQ(caption.palette().color(QPalette::WindowText), color(ColorRole::secondaryText));
  EXPECT_EQ(header->foreground().color(), color(ColorRole::secondaryText));
}

// The symbols a view colours (the green check of an allowed website, the warning triangle, the
// daemon's status dot) follow a switch as text does: drawn in the old scheme's colour they read at
// under 2:1 on the new ground.
TEST_F(ThemeTest, SymbolsAndStatusDotsFollowASwitchBetweenLightAndDark) {
  applyTheme(*qApp, darkDesktop());
  SymbolView check(QStringLiteral("checkmark.circle"), 32);
  check.setColor(color(NamedColor::green));
  SymbolView warning(QStringLiteral("exclamationmark.triangle.fill"), 32);
  warning.setColor(color(NamedColor::orange));
  StatusDot dot(12);
  dot.setColor(tintColor(StatusTint::green));

  // The colour drawn farthest from the ground, as the eye picks the symbol out.
  const auto drawn = [](QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    const QColor ground = QApplication::palette().color(QPalette::Window);
    image.fill(ground);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QColor farthest = ground;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (contrastRatio(pixel, ground) > contrastRatio(farthest, ground)) farthest = pixel;
      }
    }
    return farthest;
  };
  for (const char* scheme : {"light", "dark", "light again"}) {
    if (std::string_view(scheme) == "dark") {
      QApplication::setPalette(darkDesktop());
    } else {
      applyTheme(*qApp);
    }
    const QColor ground = QApplication::palette().color(QPalette::Window);
    const std::pair<QWidget*, QColor> expected[] = {
        {&check, color(NamedColor::green)}, {&warning, color(NamedColor::orange)}, {&dot, color(NamedColor::green)}};
    for (const auto& [widget, colour] : expected) {
      const QColor ink = drawn(*widget);
      EXPECT_EQ(ink.rgb(), colour.rgb()) << scheme << " " << widget->metaObject()->className();
      EXPECT_GE(contrastRatio(ink, ground), 3.0) << scheme << " " << ink.name().toStdString();
      std::cout << scheme << " " << widget->metaObject()->className() << " " << ink.name().toStdString() << " on "
                << ground.name().toStdString() << ": " << contrastRatio(ink, ground) << ":1\n";
    }
  }
}

// A text field shows its edge in both schemes: at 3:1 or more against its own fill and against the
// window around it (Fusion's frame, a shade of the window, vanished on a dark one).
TEST_F(ThemeTest, ATextFieldShowsItsEdgeInBothSchemes) {
  for (const bool dark : {false, true}) {
    if (dark) {
      applyTheme(*qApp, darkDesktop());
    } else {
      applyTheme(*qApp);
    }
    QLineEdit field;
    field.resize(200, 30);
    const QColor window = QApplication::palette().color(QPalette::Window);
    QImage image(field.size(), QImage::Format_ARGB32);
    image.fill(window);
    field.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor fill = image.pixelColor(field.width() / 2, field.height() / 2);
    double edge = 0;
    for (int x = 0; x < 3; ++x) {
      const QColor pixel = image.pixelColor(x, field.height() / 2);
      edge = std::max(edge, std::min(contrastRatio(pixel, fill), contrastRatio(pixel, window)));
    }
    EXPECT_GE(edge, 3.0) << (dark ? "dark" : "light");
    std::cout << "text field edge, " << (dark ? "dark" : "light") << ": " << edge
              << ":1 against its fill and the window\n";
  }
}

// A focused check box is ringed round its box and label together, the ring clear of the letters
// (Fusion's ring, drawn inside the label's own rectangle, ran through "Run the DNS filter").
TEST_F(ThemeTest, ACheckBoxsFocusRingGoesRoundItsLabel) {
  applyTheme(*qApp);
  QCheckBox box(QStringLiteral("Run the DNS filter"));
  box.resize(box.sizeHint());
  QStyleOptionButton option;
  option.initFrom(&box);
  option.text = box.text();
  option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange | QStyle::State_Off;
  const QColor ground = QApplication::palette().color(QPalette::Window);
  QImage image(box.size(), QImage::Format_ARGB32);
  image.fill(ground);
  QPainter painter(&image);
  box.style()->drawControl(QStyle::CE_CheckBox, &option, &painter, &box);
  painter.end();
  const QRect label = box.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &box);
  const QRect text = option.fontMetrics.boundingRect(label, Qt::AlignLeft | Qt::AlignVCenter, option.text);
  const QColor ring = QApplication::palette().color(QPalette::Highlight);
  int ringed = 0;
  int onText = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != ring) continue;
      ++ringed;
      if (text.contains(x, y)) ++onText;
    }
  }
  image.save(QStringLiteral(HEARTHWALL_SCREENSHOTS "/kit/checkbox-focus-ring.png"));
  EXPECT_GT(ringed, 0) << "the ring is drawn";
  EXPECT_EQ(onText, 0) << "no ring pixel on the label's letters";
  EXPECT_GE(text.top(), 2) << "room above the label for the ring";
}

// Breeze Light's button fill is Breeze Dark's text: a text set in the dark scheme's primary colour
// must become the light scheme's text, not stay as the light scheme's (white) fill, and a ground
// must not take a text's colour; both ways, and again.
TEST_F(ThemeTest, ASwitchRecoloursByTheColoursRoleWhereTheSchemesShareAValue) {
  const QPalette dark = darkDesktop();
  QPalette light = QApplication::style()->standardPalette();
  light.setColor(QPalette::Button, dark.color(QPalette::WindowText));
  light.setColor(QPalette::Base, dark.color(QPalette::WindowText));
  applyTheme(*qApp, dark);
  QLabel address(QStringLiteral("192.168.1.20"));
  setTextStyle(&address, FontRole::body, color(ColorRole::primaryText));
  QLabel status(QStringLiteral("Allowed"));
  setTextStyle(&status, FontRole::body, color(NamedColor::green));
  QWidget field;
  QPalette ground = field.palette();
  ground.setColor(QPalette::Window, QApplication::palette().color(QPalette::Base));
  field.setPalette(ground);
  for (const char* scheme : {"light", "dark", "light again", "dark again"}) {
    QApplication::setPalette(std::string_view(scheme).starts_with("light") ? light : dark);
    EXPECT_EQ(address.palette().color(QPalette::WindowText).name().toStdString(),
              color(ColorRole::primaryText).name().toStdString())
        << scheme;
    EXPECT_EQ(status.palette().color(QPalette::WindowText), color(NamedColor::green)) << scheme;
    EXPECT_EQ(field.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Base)) << scheme;
    EXPECT_GE(contrastRatio(address.palette().color(QPalette::WindowText), field.palette().color(QPalette::Window)),
              minimumTextContrast)
        << scheme;
  }
}

// The pixels of `widget` drawn in the accent (the focus ring's colour), give or take anti-aliasing.
int accentPixels(QWidget& widget) {
  const QColor accent = QApplication::palette().color(QPalette::Highlight);
  const QImage image = widget.grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      count += std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green()) +
                   std::abs(pixel.blue() - accent.blue()) <=
               24;
    }
  }
  return count;
}

// A text field, a spin box (the schedule's times) and a combo box show the focus as plainly as a
// button does: an accent ring two pixels wide round the control, in both schemes.
TEST_F(ThemeTest, AFocusedTextFieldSpinBoxOrComboBoxIsRinged) {
  for (const bool dark : {false, true}) {
    if (dark) {
      applyTheme(*qApp, darkDesktop());
    } else {
      applyTheme(*qApp);
    }
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(QStringLiteral("games.example"));
    auto* time = new QTimeEdit;
    auto* choice = new QComboBox;
    choice->addItems({QStringLiteral("Strict"), QStringLiteral("Moderate")});
    for (QWidget* control : std::initializer_list<QWidget*>{field, time, choice}) {
      control->setFixedSize(160, 28);
      layout->addWidget(control);
    }
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    for (QWidget* control : std::initializer_list<QWidget*>{field, time, choice}) {
      const char* name = control->metaObject()->className();
      window.setFocus();
      QApplication::processEvents();
      const int unfocused = accentPixels(*control);
      control->setFocus(Qt::TabFocusReason);
      QApplication::processEvents();
      ASSERT_TRUE(control->hasFocus()) << name;
      const int focused = accentPixels(*control);
      // Two pixels round a 160 × 28 control, less its rounded corners.
      EXPECT_GE(focused - unfocused, 2 * (160 + 28)) << (dark ? "dark " : "light ") << name;
    }
  }
}

TEST(Contrast, MeasuresAsTheUsualFormulaAndMovesOnlyWhatFails) {
  EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
  EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 0.001);
  // The figures the light window drew before: orange 2.5:1, green 3.1:1 on white.
  EXPECT_LT(contrastRatio(QColor(0xF0, 0x8A, 0x00), Qt::white), 2.6);
  EXPECT_LT(contrastRatio(QColor(0x2F, 0xA8, 0x4F), Qt::white), 3.2);
  const QColor orange = readableOn(QColor(0xF0, 0x8A, 0x00), {QColor(Qt::white), QColor(0xEF, 0xEF, 0xEF)});
  EXPECT_GE(contrastRatio(orange, QColor(0xEF, 0xEF, 0xEF)), minimumTextContrast);
  EXPECT_NEAR(orange.hslHueF(), QColor(0xF0, 0x8A, 0x00).hslHueF(), 0.02) << "the same hue, darker";
  // A colour that already reads stays as it is; a half-transparent one is made opaque.
  EXPECT_EQ(readableOn(Qt::black, {QColor(Qt::white)}), QColor(Qt::black));
  EXPECT_EQ(flattened(QColor(0, 0, 0, 128), Qt::white).red(), 127);
}

}  // namespace
}  // namespace hearthwall::kit
