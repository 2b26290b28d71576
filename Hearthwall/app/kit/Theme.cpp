#include "Hearthwall/app/kit/Theme.h"

#include <QApplication>
#include <QFrame>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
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

QColor color(ColorRole role) {
  const QPalette palette = QApplication::palette();
  const QColor text = palette.color(QPalette::WindowText);
  switch (role) {
    case ColorRole::accent: return palette.color(QPalette::Highlight);
    case ColorRole::primaryText: return text;
    case ColorRole::secondaryText: return withAlpha(text, 0.55);
    case ColorRole::tertiaryText: return withAlpha(text, 0.3);
    case ColorRole::separator: return withAlpha(text, 0.12);
    case ColorRole::windowBackground: return palette.color(QPalette::Window);
    case ColorRole::groupedBackground: return palette.color(QPalette::Window);
    case ColorRole::groupBackground: return palette.color(QPalette::Base);
    case ColorRole::dimming: return QColor(0, 0, 0, 70);
  }
  return text;
}

QColor color(NamedColor named) {
  switch (named) {
    case NamedColor::red: return QColor(0xE0, 0x3C, 0x31);
    case NamedColor::orange: return QColor(0xF0, 0x8A, 0x00);
    case NamedColor::yellow: return QColor(0xF2, 0xC1, 0x1B);
    case NamedColor::green: return QColor(0x2F, 0xA8, 0x4F);
    case NamedColor::mint: return QColor(0x2E, 0xBF, 0xAE);
    case NamedColor::teal: return QColor(0x2A, 0x9C, 0xB8);
    case NamedColor::blue: return QColor(0x2F, 0x6F, 0xDE);
    case NamedColor::indigo: return QColor(0x5B, 0x55, 0xD6);
    case NamedColor::purple: return QColor(0x9B, 0x4F, 0xD0);
    case NamedColor::pink: return QColor(0xE8, 0x3E, 0x6C);
    case NamedColor::gray: return QColor(0x8E, 0x8E, 0x93);
  }
  return Qt::black;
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

void applyTheme(QApplication& application) {
  // One style everywhere, so the app looks the same on every desktop and in screenshots.
  application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette palette = application.style()->standardPalette();
  const QColor accent = color(NamedColor::blue);
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, accent);
  palette.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xF0));
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, QColor(0xF6, 0xF6, 0xF8));
  application.setPalette(palette);
}

}  // namespace hearthwall::kit
