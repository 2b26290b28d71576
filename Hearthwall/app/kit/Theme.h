#pragma once
// The app's look in one place: the font of each text role (titles, body, captions) and the
// colours the views name (the accent, secondary text, the standard warning and error colours, the
// grouped-form backgrounds), all derived from the application's own font and palette, so every
// screen draws the same sizes and shades. applyTheme() sets the style and palette once at start.
// Main thread only, like every widget.
#include <QColor>
#include <QFont>

class QApplication;
class QFrame;
class QWidget;

namespace hearthwall::kit {

// Text roles, largest first; body is the application's font.
enum class FontRole { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

enum class ColorRole {
  accent,             // the app's accent: selection, prominent buttons, avatars
  primaryText,
  secondaryText,      // explanations, captions, a missing value's dash
  tertiaryText,
  separator,          // hairlines between rows
  windowBackground,
  groupedBackground,  // behind grouped-form sections
  groupBackground,    // the rounded box of one section
  dimming,            // over the window while a sheet is up
};

// The standard named colours the views call for ("red", "orange", ...).
enum class NamedColor { red, orange, yellow, green, mint, teal, blue, indigo, purple, pink, gray };

QFont font(FontRole role);
QColor color(ColorRole role);
QColor color(NamedColor named);

// Gives a label the font of `role`, and optionally its text colour, in one call.
void setTextStyle(QWidget* widget, FontRole role);
void setTextStyle(QWidget* widget, FontRole role, const QColor& foreground);

// Spacing in device-independent pixels.
inline constexpr int spacingSmall = 4;
inline constexpr int spacing = 8;
inline constexpr int spacingLarge = 16;
inline constexpr int cornerRadius = 8;

// A thin line in the separator colour, across (horizontal) or down (vertical) the space it gets.
QFrame* separatorLine(Qt::Orientation orientation = Qt::Horizontal);

// The Fusion style with the app's light palette and accent; call once after the application object.
void applyTheme(QApplication& application);

}  // namespace hearthwall::kit
