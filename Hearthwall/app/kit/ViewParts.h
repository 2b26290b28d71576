#pragma once
// Small pieces the views share: the theme's colour for each tint a view model asks for, and the
// secondary text colour (the setup and activity views); a wrapping plain-text label in a font
// role and colour, a horizontal row of widgets, and the small indeterminate progress indicator
// (the filtering and status views), and a picker filled only when its entries change. Main
// thread only.
#include <initializer_list>
#include <vector>

#include <QColor>
#include <QString>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/viewmodels/kit/ViewTint.h"

class QComboBox;
class QProgressBar;
class QWidget;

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

kit::PlainTextLabel* wrappedText(const QString& text, kit::FontRole role, const QColor& colour);
// The widgets side by side, the kit's spacing apart, then a stretch unless `stretch` is false.
QWidget* hbox(std::initializer_list<QWidget*> widgets, bool stretch = true);
QProgressBar* smallSpinner();

// One entry of a picker: its text and its data (an id's text; empty for "all" or "none").
struct PickerEntry {
  QString title;
  QString data;
};
// Puts `entries` in the picker only when they differ from what it holds: a refresh of the same
// entries leaves an open list open and the choice where it is.
void fillPicker(QComboBox& picker, const std::vector<PickerEntry>& entries);

}  // namespace hearthwall
