#include "Hearthwall/app/kit/Theme.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOption>
#include <QStyle>
#include <QStyleFactory>
#include <QTableWidget>
#include <QWidget>

namespace hearthwall::kit {

namespace {

struct FontStyle {
  double scale;  // of the body size
  QFont::Weight weight;
};

FontStyle styleOf(FontRole role) {
  switch (role) {
    case FontRole::largeTitle: return {2.0, QFont::Normal};
    case FontRole::title: return {1.7, QFont::Normal};
    case FontRole::title2: return {1.3, QFont::Normal};
    case FontRole::title3: return {1.15, QFont::Normal};
    case FontRole::headline: return {1.0, QFont::DemiBold};
    case FontRole::body: return {1.0, QFont::Normal};
    case FontRole::callout: return {0.92, QFont::Normal};
    case FontRole::subheadline: return {0.85, QFont::Normal};
    case FontRole::footnote: return {0.8, QFont::Normal};
    case FontRole::caption: return {0.8, QFont::Normal};
    case FontRole::caption2: return {0.75, QFont::Normal};
  }
  return {1.0, QFont::Normal};
}

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(alpha);
  return color;
}

}  // namespace

QFont font(FontRole role) {
  QFont font = QApplication::font();
  const FontStyle s = styleOf(role);
  if (font.pixelSize() > 0) {
    font.setPixelSize(qRound(font.pixelSize() * s.scale));
  } else {
    font.setPointSizeF(font.pointSizeF() * s.scale);
  }
  font.setWeight(s.weight);
  return font;
}

namespace {

// Relative luminance of an opaque colour (sRGB, as text contrast is judged).
double luminance(const QColor& colour) {
  const auto channel = [](double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = colour.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// Each named colour's hue as the app draws it on a light ground and on a dark one; readableOn()
// then moves it as far as the palette's grounds need.
QColor baseColor(NamedColor named, bool dark) {
  switch (named) {
    case NamedColor::red: return dark ? QColor(0xFF, 0x6B, 0x61) : QColor(0xE0, 0x3C, 0x31);
    case NamedColor::orange: return dark ? QColor(0xFF, 0xA3, 0x3A) : QColor(0xF0, 0x8A, 0x00);
    case NamedColor::yellow: return dark ? QColor(0xFF, 0xD6, 0x4A) : QColor(0xF2, 0xC1, 0x1B);
    case NamedColor::green: return dark ? QColor(0x4C, 0xD9, 0x64) : QColor(0x2F, 0xA8, 0x4F);
    case NamedColor::mint: return dark ? QColor(0x63, 0xE6, 0xE2) : QColor(0x2E, 0xBF, 0xAE);
    case NamedColor::teal: return dark ? QColor(0x6A, 0xC4, 0xDC) : QColor(0x2A, 0x9C, 0xB8);
    case NamedColor::blue: return dark ? QColor(0x5E, 0x9B, 0xFF) : QColor(0x2F, 0x6F, 0xDE);
    case NamedColor::indigo: return dark ? QColor(0x8E, 0x8B, 0xFF) : QColor(0x5B, 0x55, 0xD6);
    case NamedColor::purple: return dark ? QColor(0xC7, 0x8B, 0xF0) : QColor(0x9B, 0x4F, 0xD0);
    case NamedColor::pink: return dark ? QColor(0xFF, 0x6E, 0x9A) : QColor(0xE8, 0x3E, 0x6C);
    case NamedColor::gray: return dark ? QColor(0x98, 0x98, 0x9D) : QColor(0x8E, 0x8E, 0x93);
  }
  return dark ? Qt::white : Qt::black;
}

constexpr NamedColor allNamed[] = {NamedColor::red,    NamedColor::orange, NamedColor::yellow, NamedColor::green,
                                   NamedColor::mint,   NamedColor::teal,   NamedColor::blue,   NamedColor::indigo,
                                   NamedColor::purple, NamedColor::pink,   NamedColor::gray};

// The colours derived from one palette, made again only when the application's palette changes.
struct DerivedColors {
  qint64 paletteKey = -1;
  QColor secondaryText;
  QColor named[std::size(allNamed)];
};

// A little over the threshold, so rounding to 8-bit channels never lands under it.
constexpr double targetContrast = minimumTextContrast + 0.05;

double leastContrast(const QColor& colour, std::initializer_list<QColor> grounds) {
  double least = 21;
  for (const QColor& ground : grounds) least = std::min(least, contrastRatio(colour, ground));
  return least;
}

// The text colour of the ordinary secondary shade: the window text faded towards the window, but
// never below the contrast text needs on any of the window's grounds.
QColor secondaryOf(const QPalette& palette) {
  QColor faded = palette.color(QPalette::WindowText);
  faded.setAlphaF(0.55);
  return readableOn(
      flattened(faded, palette.color(QPalette::Window)),
      {palette.color(QPalette::Window), palette.color(QPalette::Base), palette.color(QPalette::AlternateBase)});
}

const DerivedColors& derived() {
  static DerivedColors colours;
  const QPalette palette = QApplication::palette();
  if (colours.paletteKey == palette.cacheKey()) return colours;
  colours.paletteKey = palette.cacheKey();
  colours.secondaryText = secondaryOf(palette);
  const bool dark = isDark(palette);
  for (std::size_t index = 0; index < std::size(allNamed); ++index) {
    colours.named[index] = readableOn(
        baseColor(allNamed[index], dark),
        {palette.color(QPalette::Window), palette.color(QPalette::Base), palette.color(QPalette::AlternateBase)});
  }
  return colours;
}

// Fusion, with a focus ring that can be seen: Fusion marks a focused button much as it marks
// the default one, a focused row with a faint frame, a focused text field, spin box or combo box
// with a one-pixel outline a shade off its unfocused one, and an auto-raised tool button not at
// all. Here whatever holds the keyboard focus gets a ring in the accent colour.
class FocusRingStyle final : public QProxyStyle {
 public:
  FocusRingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) {
      // On a selected row (an accent fill) the ring is drawn in the selection's text colour.
      drawFocusRing(
          painter, option->rect,
          option->palette.color((option->state & State_Selected) ? QPalette::HighlightedText : QPalette::Highlight));
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    // A text field's frame; a field inside a spin box or an editable combo box has none (their
    // own frame gets the ring below).
    if (element == PE_FrameLineEdit && (option->state & State_HasFocus)) {
      drawFocusRing(painter, option->rect, option->palette.color(QPalette::Highlight));
    } else if (element == PE_FrameLineEdit) {
      // Fusion's frame is a shade of the window, lost on a dark field (the inspector's Name) and
      // faint on a light one: drawn again in the secondary text colour, which stands out from
      // every ground, so the field shows where it is.
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(QPen(color(ColorRole::secondaryText), 1));
      painter->setBrush(Qt::NoBrush);
      painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
      painter->restore();
    }
    // Fusion outlines a box in a shade of the window, which on a dark window (and faintly on a
    // light one) leaves an unchecked box unseen: the outline is drawn again in the secondary text
    // colour, which stands out from every ground.
    if (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setPen(QPen(color(ColorRole::secondaryText), 1));
      painter->setBrush(Qt::NoBrush);
      const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
      if (element == PE_IndicatorRadioButton) {
        painter->drawEllipse(box);
      } else {
        painter->drawRoundedRect(box, 2, 2);
      }
      painter->restore();
    }
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    // A check box or radio button drawn inside the room kept round it, and its ring round the box
    // and label together (the base style rings the label's own rectangle, through its letters).
    if (element == CE_CheckBox || element == CE_RadioButton) {
      if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        QStyleOptionButton inner(*button);
        inner.rect = option->rect.adjusted(ringRoom, ringRoom, -ringRoom, -ringRoom);
        inner.state &= ~State_HasFocus;
        QProxyStyle::drawControl(element, &inner, painter, widget);
        if (button->state & State_HasFocus)
          drawFocusRing(painter, option->rect, option->palette.color(QPalette::Highlight));
        return;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_PushButtonBevel && (option->state & State_HasFocus)) {
      drawFocusRing(painter, option->rect, option->palette.color(QPalette::Highlight));
    }
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if ((control == CC_ToolButton || control == CC_SpinBox || control == CC_ComboBox) &&
        (option->state & State_HasFocus)) {
      drawFocusRing(painter, option->rect, option->palette.color(QPalette::Highlight));
    }
  }

  // The focused row's ring goes round the whole row (Fusion rings its text alone, which on a
  // selected row leaves the ring half on the fill, half beside it).
  // A check box's or radio button's ring goes round the box and its label together, in the room
  // sizeFromContents() leaves around them (Fusion rings the label's own rectangle, and a ring drawn
  // inside that runs through the letters).
  QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override {
    if (element == SE_ItemViewItemFocusRect) return option->rect;
    if (element == SE_CheckBoxFocusRect || element == SE_RadioButtonFocusRect) return option->rect;
    if (element == SE_CheckBoxIndicator || element == SE_RadioButtonIndicator || element == SE_CheckBoxContents ||
        element == SE_RadioButtonContents) {
      if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        QStyleOptionButton inset(*button);
        inset.rect = option->rect.adjusted(ringRoom, ringRoom, -ringRoom, -ringRoom);
        return QProxyStyle::subElementRect(element, &inset, widget);
      }
    }
    return QProxyStyle::subElementRect(element, option, widget);
  }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                         const QWidget* widget) const override {
    const QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
    if (type == CT_CheckBox || type == CT_RadioButton) return size + QSize(2 * ringRoom, 2 * ringRoom);
    return size;
  }

  // Check boxes and radio buttons grow with the text beside them: Fusion keeps them 14 pixels
  // whatever the font, a speck beside large text.
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    const int size = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight: {
        const QFont& text = widget ? widget->font() : QApplication::font();
        return std::max(size, qRound(QFontMetricsF(text).height() * indicatorToText));
      }
      default: return size;
    }
  }

 private:
  // The room kept round a check box or radio button and its label for the focus ring.
  static constexpr int ringRoom = focusRingWidth + 1;
  // An indicator's side over its text's line height, at which Fusion's 14 pixels sit beside the
  // usual 10-point text.
  static constexpr double indicatorToText = 0.8;
};

}  // namespace

void drawFocusRing(QPainter* painter, const QRect& rect, const QColor& colour) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(colour, focusRingWidth));
  painter->setBrush(Qt::NoBrush);
  const QRectF ring = QRectF(rect).adjusted(1, 1, -1, -1);
  painter->drawRoundedRect(ring, 4, 4);
  painter->restore();
}

double contrastRatio(const QColor& first, const QColor& second) {
  const double a = luminance(first);
  const double b = luminance(second);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor flattened(const QColor& colour, const QColor& ground) {
  const double alpha = colour.alphaF();
  const QColor top = colour.toRgb();
  const QColor under = ground.toRgb();
  return QColor::fromRgbF(float(top.redF() * alpha + under.redF() * (1 - alpha)),
                          float(top.greenF() * alpha + under.greenF() * (1 - alpha)),
                          float(top.blueF() * alpha + under.blueF() * (1 - alpha)));
}

QColor readableOn(const QColor& colour, std::initializer_list<QColor> grounds) {
  QColor opaque = colour.toRgb();
  opaque.setAlphaF(1);
  if (grounds.size() == 0 || leastContrast(opaque, grounds) >= targetContrast) return opaque;
  // Light grounds take darker text, dark grounds lighter text: judged by the ground that is
  // nearest to the middle, the one that limits how far the colour must move.
  double groundLuminance = 0;
  for (const QColor& ground : grounds) groundLuminance += luminance(ground) / double(grounds.size());
  const bool darken = contrastRatio(Qt::black, QColor::fromRgbF(float(groundLuminance), float(groundLuminance),
                                                                float(groundLuminance))) >=
                      contrastRatio(Qt::white, QColor::fromRgbF(float(groundLuminance), float(groundLuminance),
                                                                float(groundLuminance)));
  const QColor hsl = opaque.toHsl();
  const float hue = hsl.hslHueF();
  const float saturation = hsl.hslSaturationF();
  // The lightness nearest the colour's own that reads: found by halving, the contrast changing
  // steadily with the lightness.
  float readable = darken ? 0.0f : 1.0f;
  float unreadable = hsl.lightnessF();
  for (int step = 0; step < 24; ++step) {
    const float middle = (readable + unreadable) / 2;
    if (leastContrast(QColor::fromHslF(hue, saturation, middle), grounds) >= targetContrast) {
      readable = middle;
    } else {
      unreadable = middle;
    }
  }
  return QColor::fromHslF(hue, saturation, readable).toRgb();
}

bool isDark(const QPalette& palette) {
  return luminance(palette.color(QPalette::WindowText)) > luminance(palette.color(QPalette::Window));
}

QColor color(ColorRole role) {
  const QPalette palette = QApplication::palette();
  const QColor text = palette.color(QPalette::WindowText);
  switch (role) {
    case ColorRole::accent: return palette.color(QPalette::Highlight);
    case ColorRole::primaryText: return text;
    case ColorRole::secondaryText: return derived().secondaryText;
    case ColorRole::tertiaryText: return withAlpha(text, 0.3);
    case ColorRole::separator: return withAlpha(text, 0.12);
    case ColorRole::windowBackground: return palette.color(QPalette::Window);
    case ColorRole::groupedBackground: return palette.color(QPalette::Window);
    case ColorRole::groupBackground: return palette.color(QPalette::Base);
    case ColorRole::dimming: return QColor(0, 0, 0, isDark(palette) ? 120 : 70);
  }
  return text;
}

QColor color(NamedColor named) {
  const auto& colours = derived();
  for (std::size_t index = 0; index < std::size(allNamed); ++index) {
    if (allNamed[index] == named) return colours.named[index];
  }
  return color(ColorRole::primaryText);
}

void setTextStyle(QWidget* widget, FontRole role) { widget->setFont(font(role)); }

void setTextStyle(QWidget* widget, FontRole role, const QColor& foreground) {
  setTextStyle(widget, role);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, foreground);
  palette.setColor(QPalette::Text, foreground);
  widget->setPalette(palette);
}

QFrame* separatorLine(Qt::Orientation orientation) {
  auto* line = new QFrame;
  line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, color(ColorRole::separator));
  line->setPalette(palette);
  return line;
}

QPalette themePalette(const QPalette& desktop) {
  QPalette palette = desktop;
  const bool dark = isDark(desktop);
  // The accent is a fill under white text (selections, prominent buttons), so it is kept dark
  // enough for that in both schemes; as text (links) it is made readable on the grounds.
  const QColor accent = readableOn(baseColor(NamedColor::blue, false), {QColor(Qt::white)});
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, readableOn(baseColor(NamedColor::blue, dark),
                                              {desktop.color(QPalette::Window), desktop.color(QPalette::Base),
                                               desktop.color(QPalette::AlternateBase)}));
  // A placeholder is the only label some fields show at first: it reads like secondary text.
  const QColor placeholder = secondaryOf(palette);
  for (const auto group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::PlaceholderText, placeholder);
  return palette;
}

namespace {

// The desktop's palette as the application first had it, before ours replaced it.
const QPalette& desktopPalette() {
  static const QPalette desktop = QApplication::palette();
  return desktop;
}

constexpr QPalette::ColorRole paletteRoles[] = {
    QPalette::Window,          QPalette::WindowText,  QPalette::Base,       QPalette::AlternateBase,   QPalette::Text,
    QPalette::Button,          QPalette::ButtonText,  QPalette::Highlight,  QPalette::HighlightedText, QPalette::Link,
    QPalette::PlaceholderText, QPalette::ToolTipBase, QPalette::ToolTipText};
constexpr ColorRole colorRoles[] = {
    ColorRole::accent,    ColorRole::primaryText,      ColorRole::secondaryText,     ColorRole::tertiaryText,
    ColorRole::separator, ColorRole::windowBackground, ColorRole::groupedBackground, ColorRole::groupBackground,
    ColorRole::dimming};

// Every colour the theme hands out, in one fixed order: what a view may have set on a widget.
std::vector<QColor> themeColours() {
  std::vector<QColor> colours;
  const QPalette palette = QApplication::palette();
  for (const auto role : paletteRoles) colours.push_back(palette.color(role));
  for (const auto role : colorRoles) colours.push_back(color(role));
  for (const auto named : allNamed) colours.push_back(color(named));
  return colours;
}

bool isInk(QPalette::ColorRole role) {
  switch (role) {
    case QPalette::WindowText:
    case QPalette::Text:
    case QPalette::ButtonText:
    case QPalette::BrightText:
    case QPalette::HighlightedText:
    case QPalette::PlaceholderText:
    case QPalette::ToolTipText:
    case QPalette::Link:
    case QPalette::LinkVisited: return true;
    default: return false;
  }
}

// Where to look for a colour a view set on `role`, in themeColours()'s order: the same palette
// role first, then the theme's inks for an ink (the window's text before the selection's) or its
// grounds for a ground. One theme may give two roles one value (white is both a light window's
// field and the text on its selection), so a colour is placed among those of its own kind.
std::vector<std::size_t> candidates(QPalette::ColorRole role) {
  constexpr std::size_t named = std::size(paletteRoles) + std::size(colorRoles);
  const auto at = [](QPalette::ColorRole palette) {
    return std::size_t(std::find(std::begin(paletteRoles), std::end(paletteRoles), palette) - std::begin(paletteRoles));
  };
  const auto of = [](ColorRole kit) {
    return std::size(paletteRoles) +
           std::size_t(std::find(std::begin(colorRoles), std::end(colorRoles), kit) - std::begin(colorRoles));
  };
  std::vector<std::size_t> order;
  if (const std::size_t own = at(role); own < std::size(paletteRoles)) order.push_back(own);
  if (isInk(role)) {
    for (auto palette : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) order.push_back(at(palette));
    for (auto kit : {ColorRole::primaryText, ColorRole::secondaryText, ColorRole::tertiaryText})
      order.push_back(of(kit));
    for (std::size_t index = 0; index < std::size(allNamed); ++index) order.push_back(named + index);
    order.push_back(of(ColorRole::accent));
    for (auto palette : {QPalette::Link, QPalette::PlaceholderText, QPalette::ToolTipText, QPalette::HighlightedText}) {
      order.push_back(at(palette));
    }
  } else {
    for (auto palette : {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button})
      order.push_back(at(palette));
    for (auto kit : {ColorRole::windowBackground, ColorRole::groupedBackground, ColorRole::groupBackground,
                     ColorRole::separator, ColorRole::dimming, ColorRole::accent}) {
      order.push_back(of(kit));
    }
    for (std::size_t index = 0; index < std::size(allNamed); ++index) order.push_back(named + index);
    for (auto palette : {QPalette::Highlight, QPalette::ToolTipBase}) order.push_back(at(palette));
  }
  return order;
}

// The theme entry `colour` came from, among `colours` (the theme it was set under), or -1 for a
// colour the view made otherwise (a blend).
int themeKey(const QColor& colour, QPalette::ColorRole role, const std::vector<QColor>& colours) {
  for (const std::size_t index : candidates(role)) {
    if (index < colours.size() && colours[index] == colour) return int(index);
  }
  return -1;
}

// Each colour a view sets on a widget is remembered by the theme entry it came from while that
// theme is current, so a later switch recolours it by its role: compared with the new theme's
// colours instead, a white text of a dark theme reads as a light theme's white field and stays
// white on white.
constexpr const char* themeKeysProperty = "hearthwall.themeKeys";
constexpr int keyCount = int(QPalette::NColorGroups) * int(QPalette::NColorRoles);

QList<int> recordedKeys(const QWidget* widget) { return widget->property(themeKeysProperty).value<QList<int>>(); }

void recordKeys(QWidget* widget, const std::vector<QColor>& colours) {
  if (colours.empty()) return;
  const QPalette palette = widget->palette();
  QList<int> keys(keyCount, -1);
  bool any = false;
  for (int group = 0; group < QPalette::NColorGroups; ++group) {
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      const auto g = QPalette::ColorGroup(group);
      const auto r = QPalette::ColorRole(role);
      if (!palette.isBrushSet(g, r)) continue;
      keys[group * QPalette::NColorRoles + role] = themeKey(palette.color(g, r), r, colours);
      any = true;
    }
  }
  widget->setProperty(themeKeysProperty, any ? QVariant::fromValue(keys) : QVariant());
}

// The colours views set on their widgets (a caption's secondary text, a status in its named
// colour, a section's ground) and on list and table rows, from the old theme to the new one by
// the entry each came from; a colour a view made otherwise (a blend) stays.
void recolourWidgets(const std::vector<QColor>& before, const std::vector<QColor>& after) {
  for (QWidget* widget : QApplication::allWidgets()) {
    if (widget->testAttribute(Qt::WA_SetPalette)) {
      QPalette palette = widget->palette();
      const QList<int> recorded = recordedKeys(widget);
      bool changed = false;
      for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
          const auto g = QPalette::ColorGroup(group);
          const auto r = QPalette::ColorRole(role);
          if (!palette.isBrushSet(g, r)) continue;
          const int slot = group * QPalette::NColorRoles + role;
          const int key = recorded.size() == keyCount ? recorded[slot] : themeKey(palette.color(g, r), r, before);
          if (key < 0 || std::size_t(key) >= after.size() || after[std::size_t(key)] == palette.color(g, r)) continue;
          palette.setColor(g, r, after[std::size_t(key)]);
          changed = true;
        }
      }
      if (changed) widget->setPalette(palette);
    }
    QAbstractItemModel* rows = nullptr;
    if (auto* list = qobject_cast<QListWidget*>(widget)) rows = list->model();
    if (auto* table = qobject_cast<QTableWidget*>(widget)) rows = table->model();
    if (!rows) continue;
    for (int row = 0; row < rows->rowCount(); ++row) {
      for (int column = 0; column < rows->columnCount(); ++column) {
        const QModelIndex index = rows->index(row, column);
        const QVariant ink = rows->data(index, Qt::ForegroundRole);
        if (!ink.canConvert<QBrush>()) continue;
        const QColor was = ink.value<QBrush>().color();
        const int key = themeKey(was, QPalette::Text, before);
        if (key >= 0 && after[std::size_t(key)] != was)
          rows->setData(index, QBrush(after[std::size_t(key)]), Qt::ForegroundRole);
      }
    }
  }
}

// What the theme last handed out, and whether it is setting the palette itself.
struct ThemeState {
  std::vector<QColor> colours;
  bool applying = false;
  bool recolouring = false;
};

ThemeState& themeState() {
  static ThemeState state;
  return state;
}

void setThemePalette(QApplication& application, const QPalette& palette) {
  ThemeState& state = themeState();
  state.applying = true;
  application.setPalette(palette);
  state.applying = false;
  const std::vector<QColor> before = std::exchange(state.colours, themeColours());
  if (!before.empty() && before != state.colours) {
    state.recolouring = true;
    recolourWidgets(before, state.colours);
    state.recolouring = false;
  }
}

// A running app follows the desktop: when the desktop switches between light and dark, Qt
// hands the application the new palette (keeping the roles the theme set), and the theme is
// made again from it, the widgets' colours following.
class DesktopFollower final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A view set a colour of its own on a widget: remembered by the entry of the theme it came
    // from (not while the theme itself hands the widgets a new palette).
    if (event->type() == QEvent::PaletteChange && watched->isWidgetType() && !themeState().applying &&
        !themeState().recolouring) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->testAttribute(Qt::WA_SetPalette)) recordKeys(widget, themeState().colours);
    }
    if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp && !themeState().applying) {
      const QPalette now = QApplication::palette();
      const QPalette themed = themePalette(now);
      if (themed != now || themeColours() != themeState().colours) setThemePalette(*qApp, themed);
    }
    return false;
  }
};

}  // namespace

void applyTheme(QApplication& application) { applyTheme(application, desktopPalette()); }

void applyTheme(QApplication& application, const QPalette& desktop) {
  desktopPalette();
  // One style everywhere, so the app looks the same on every desktop and in screenshots; the
  // colours are the desktop's, so a dark desktop gets a dark window.
  application.setStyle(new FocusRingStyle);
  static auto* follower = [&application] {
    auto* watcher = new DesktopFollower(&application);
    application.installEventFilter(watcher);
    return watcher;
  }();
  (void)follower;
  setThemePalette(application, themePalette(desktop));
}

}  // namespace hearthwall::kit
