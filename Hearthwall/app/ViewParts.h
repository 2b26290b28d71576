#pragma once
// Small pieces the setup and activity views share: the theme's colour for each tint a view model
// asks for, and the secondary text colour.
// Main thread only.
#include <QColor>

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


}  // namespace hearthwall
