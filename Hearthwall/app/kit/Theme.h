#pragma once
// The app's look in one place: the font of each text role (titles, body, captions) and the
// colours the views name (the accent, secondary text, the standard warning and error colours, the
// grouped-form backgrounds), all derived from the application's own font and palette, so every
// screen draws the same sizes and shades. applyTheme() sets the style and palette once at start,
// from the desktop's own palette: a dark desktop gets a dark window, and when the desktop switches
// between light and dark while the app runs, the theme is made again from its new palette and the
// colours views set on their widgets and rows follow. Every colour a view draws
// text in is made readable on the window's grounds (at least 4.5:1, the usual threshold for
// body text): the named colours keep their hue and are darkened on light grounds, lightened on
// dark ones, as far as that takes. Main thread only, like every widget.
#include <initializer_list>

#include <QColor>
#include <QFont>
#include <QPalette>

class QApplication;
class QFrame;
class QPainter;
class QRect;
class QWidget;

namespace hearthwall::kit {

// Text roles, largest first; body is the application's font.
enum class FontRole {
  largeTitle,
  title,
  title2,
  title3,
  headline,
  body,
  callout,
  subheadline,
  footnote,
  caption,
  caption2
};

enum class ColorRole {
  accent,  // the app's accent: selection, prominent buttons, avatars
  primaryText,
  secondaryText,  // explanations, captions, a missing value's dash
  tertiaryText,   // faint fills only (an unknown state's dot), never text
  separator,      // hairlines between rows
  windowBackground,
  groupedBackground,  // behind grouped-form sections
  groupBackground,    // the rounded box of one section
  dimming,            // over the window while a sheet is up
};

// The standard named colours the views call for ("red", "orange", ...), each readable as text on
// the window's grounds (window, field and alternate-row backgrounds) of the palette in use.
enum class NamedColor { red, orange, yellow, green, mint, teal, blue, indigo, purple, pink, gray };

// The least text contrast every text colour keeps against the grounds it is drawn on.
inline constexpr double minimumTextContrast = 4.5;

// The contrast ratio of two opaque colours (1 to 21), by their relative luminance.
double contrastRatio(const QColor& first, const QColor& second);
// `colour` blended over `ground` (for a colour with alpha), as it shows.
QColor flattened(const QColor& colour, const QColor& ground);
// `colour`, of the same hue and saturation, darkened or lightened until it keeps
// minimumTextContrast against every one of `grounds` (all light or all dark); as it is when it
// already does.
QColor readableOn(const QColor& colour, std::initializer_list<QColor> grounds);
// Whether `palette` is a dark one: light text on a dark window.
bool isDark(const QPalette& palette);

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

// The ring around whatever holds the keyboard focus, drawn inside `rect`, `focusRingWidth` wide,
// in the accent (the selection's text colour on a selected row); the style draws it for the
// standard controls, a view that paints its own control (an avatar cell, a map node) calls it.
inline constexpr int focusRingWidth = 2;
void drawFocusRing(QPainter* painter, const QRect& rect, const QColor& colour);

// A thin line in the separator colour, across (horizontal) or down (vertical) the space it gets.
QFrame* separatorLine(Qt::Orientation orientation = Qt::Horizontal);

// The Fusion style with the desktop's palette (light or dark) and the app's accent; call once
// after the application object. The second form takes the desktop's palette as given (the
// pictures of a dark desktop).
void applyTheme(QApplication& application);
void applyTheme(QApplication& application, const QPalette& desktop);
// The palette applyTheme() makes of a desktop's palette.
QPalette themePalette(const QPalette& desktop);

}  // namespace hearthwall::kit
