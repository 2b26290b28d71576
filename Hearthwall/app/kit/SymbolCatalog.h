#pragma once
// The symbols the app draws, by the names its views use ("lock.fill", "wifi.router"): each name
// stands for exactly one glyph of the Material Icons font (Debian's
// fonts-material-design-icons-iconfont, bundled into the program as a resource with its licence)
// or for a small drawing of our own where the font has no fitting glyph. A name the catalog does
// not know draws a visible placeholder (a dashed box with a cross), never nothing. Main thread
// only: the catalog loads the font on first use and caches one outline per glyph.
#include <optional>
#include <vector>

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>
#include <QRawFont>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace hearthwall::kit {

// How one symbol name is drawn.
struct SymbolGlyph {
  QString name;            // the name the views use
  QString materialName;    // the font's own name of the glyph; empty for a drawing of ours
  char32_t codepoint = 0;  // the glyph's code point in the font; 0 for a drawing of ours
  // A drawing of ours: fills the outline of the symbol in a 24 x 24 box (the font's em square).
  QPainterPath (*drawing)() = nullptr;
};

class SymbolCatalog {
 public:
  // The catalog of the app; loads the bundled font on first use.
  static const SymbolCatalog& shared();

  bool contains(const QString& name) const;
  // The glyph of `name`; nothing for a name the catalog does not know.
  const SymbolGlyph* glyph(const QString& name) const;
  // Every name, in text order.
  QStringList names() const;

  // The symbol's outline in a 24 x 24 box (empty for an unknown name); what paint() fills.
  QPainterPath outline(const QString& name) const;
  // Paints the symbol fitted into the square centred in `box`, in `color`; an unknown name paints
  // the placeholder.
  void paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& color) const;
  // The symbol on a transparent square of `size` device-independent pixels.
  QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0) const;
  // An icon for buttons, lists and toolbars: drawn at whatever size is asked, in `color`, or when
  // none is given in the application palette's text colour of the icon's mode (selected rows get
  // the highlighted-text colour, disabled ones the disabled text colour).
  QIcon icon(const QString& name, std::optional<QColor> color = std::nullopt) const;

  // Whether the bundled font loaded; false only in a broken build.
  bool fontLoaded() const { return font_.isValid(); }
  // The font's code point of a glyph, as the font itself maps it (for checks of the table).
  bool fontHasGlyph(char32_t codepoint) const;

 private:
  SymbolCatalog();

  QPainterPath placeholder() const;

  QRawFont font_;  // at a pixel size of 24: outlines come out in the 24 x 24 box
  QHash<QString, SymbolGlyph> glyphs_;
  mutable QHash<QString, QPainterPath> outlines_;
};

}  // namespace hearthwall::kit
