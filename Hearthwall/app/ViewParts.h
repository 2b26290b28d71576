#pragma once
// Small pieces the setup and activity views share: the theme's colour for each tint a view model
// asks for, the secondary text colour, and the hairline between a sheet's or a screen's parts.
// Main thread only.
#include <QColor>
#include <QFrame>
#include <QPalette>

#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/viewmodels/ViewTint.h"

namespace hearthwall {

inline QColor tintColor(ViewTint tint) {
  switch (tint) {
    case ViewTint::primary: return kit::color(kit::ColorRole::primaryText);
    case ViewTint::secondary: return kit::color(kit::ColorRole::secondaryText);
    case ViewTint::green: return kit::color(kit::NamedColor::green);
    case ViewTint::orange: return kit::color(kit::NamedColor::orange);
    case ViewTint::red: return kit::color(kit::NamedColor::red);
    case ViewTint::blue: return kit::color(kit::NamedColor::blue);
    case ViewTint::purple: return kit::color(kit::NamedColor::purple);
    case ViewTint::indigo: return kit::color(kit::NamedColor::indigo);
  }
  return kit::color(kit::ColorRole::primaryText);
}

inline QColor secondaryColor() { return kit::color(kit::ColorRole::secondaryText); }

// A horizontal hairline in the separator colour.
inline QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, kit::color(kit::ColorRole::separator));
  line->setPalette(palette);
  return line;
}

}  // namespace hearthwall
