/*
 * Turns a symbol name into a filled vector outline and paints it at whatever size and colour the
 * caller asks. A fixed table maps names to font code points or to a drawing function; the shared
 * catalog indexes it by name once, when it loads the font. Painting goes from name to cached
 * outline, then to a scaled fill, and falls back to a placeholder when the outline is empty. Icons
 * hold just a name and an optional colour and come back to the shared catalog at each paint, so
 * both routes draw the same shapes. The outline cache changes inside const methods without a lock,
 * which ties all of this to one thread.
 */
#include "Hearthwall/app/kit/SymbolCatalog.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>

// The font and its licence are compiled into the kit (see CMakeLists.txt).
static void initialiseSymbolResources() { Q_INIT_RESOURCE(symbols); }

namespace hearthwall::kit {

namespace {

// Every outline is built in this unit and scaled only when painted, so the font's pixel size, the
// baseline shift and the scale in paint() must all keep using the same value.
constexpr double box = 24.0;  // the font's em square, and the box of our own drawings

// A ring of dashes: a state that is not known yet, or a daemon that does not answer. The font
// has no dashed circle.
QPainterPath dashedCircle() {
  QPainterPath ring;
  ring.addEllipse(QPointF(12, 12), 9, 9);
  QPainterPathStroker stroker;
  stroker.setWidth(2);
  // Flat ends keep the gaps open: square ones would lengthen each dash by half a pen width at both
  // ends, 2 units in all, more than the gap of about 1.9.
  stroker.setCapStyle(Qt::FlatCap);
  // Twelve dashes around the ring; a dash pattern counts in pen widths.
  const double period = 2 * M_PI * 9 / 12 / stroker.width();
  // The circumference is about 56.5 units, so one of twelve periods is 4.71 units, or 2.36 pen
  // widths: a dash of about 1.41 widths (2.8 units) and a gap of about 0.94 (1.9 units).
  stroker.setDashPattern({period * 0.6, period * 0.4});
  return stroker.createStroke(ring);
}

// Names the views use, and what draws them. Material Icons code points are those of the font's
// own code point table (/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss).
const std::vector<SymbolGlyph>& table() {
  // Names must be unique, since the constructor inserts them into a hash where a later entry
  // replaces an earlier one. Code points may repeat: both router names draw the same glyph.
  static const std::vector<SymbolGlyph> glyphs = {
      {"antenna.radiowaves.left.and.right", "wifi_tethering", 0xE1E2},
      {"applewatch", "watch", 0xE334},
      {"arrow.clockwise", "refresh", 0xE5D5},
      {"arrow.up.left.and.down.right.and.arrow.up.right.and.down.left", "zoom_out_map", 0xE56B},
      {"bubble.left.and.bubble.right", "forum", 0xE0BF},
      {"checkmark.circle", "check_circle_outline", 0xE92D},
      {"checkmark.circle.fill", "check_circle", 0xE86C},
      {"checkmark.shield", "gpp_good", 0xF013},
      {"checkmark.shield.fill", "verified_user", 0xE8E8},
      {"chevron.right", "chevron_right", 0xE5CC},
      {"circle", "radio_button_unchecked", 0xE836},
      {"circle.dashed", "", 0, dashedCircle},
      {"clock.arrow.circlepath", "history", 0xE889},
      {"cursorarrow.click", "ads_click", 0xE762},
      {"dice", "casino", 0xEB40},
      {"doc.on.doc", "content_copy", 0xE14D},
      {"exclamationmark.octagon.fill", "report", 0xE160},
      {"exclamationmark.shield", "gpp_maybe", 0xF014},
      {"exclamationmark.triangle", "warning_amber", 0xF083},
      {"exclamationmark.triangle.fill", "warning", 0xE002},
      {"externaldrive.badge.exclamationmark", "disc_full", 0xE610},
      {"eye", "visibility", 0xE8F4},
      {"eye.slash", "visibility_off", 0xE8F5},
      {"figure.and.child.holdinghands", "escalator_warning", 0xF1AC},
      {"figure.child", "child_care", 0xEB41},
      {"gamecontroller", "sports_esports", 0xEA28},
      {"gamecontroller.fill", "videogame_asset", 0xE338},
      {"gearshape", "settings", 0xE8B8},
      {"gearshape.2", "miscellaneous_services", 0xF10C},
      {"graduationcap.fill", "school", 0xE80C},
      {"heart.fill", "favorite", 0xE87D},
      {"hifispeaker", "speaker", 0xE32D},
      {"house.fill", "home", 0xE88A},
      {"icloud", "cloud_queue", 0xE2C2},
      {"info.circle.fill", "info", 0xE88E},
      {"ipad", "tablet_mac", 0xE331},
      {"iphone", "smartphone", 0xE32C},
      {"iphone.and.arrow.forward", "send_to_mobile", 0xF05C},
      {"laptopcomputer", "laptop", 0xE31E},
      {"laptopcomputer.and.iphone", "devices", 0xE1B1},
      {"list.bullet.rectangle", "list_alt", 0xE0EE},
      {"lock", "lock_outline", 0xE899},
      {"lock.fill", "lock", 0xE897},
      {"lock.open.fill", "lock_open", 0xE898},
      {"lock.shield", "enhanced_encryption", 0xE63F},
      {"magnifyingglass", "search", 0xE8B6},
      {"minus.circle", "remove_circle_outline", 0xE15D},
      {"minus.magnifyingglass", "zoom_out", 0xE900},
      {"moon.fill", "bedtime", 0xEF44},
      {"network.badge.shield.half.filled", "vpn_lock", 0xE62F},
      {"nosign", "block", 0xE14B},
      {"pause.circle", "pause_circle_outline", 0xE036},
      {"pause.fill", "pause", 0xE034},
      {"person.2", "people", 0xE7FB},
      {"person.badge.plus", "person_add", 0xE7FE},
      {"person.fill", "person", 0xE7FD},
      {"play.fill", "play_arrow", 0xE037},
      {"plus.magnifyingglass", "zoom_in", 0xE8FF},
      {"point.3.connected.trianglepath.dotted", "hub", 0xE9F4},
      {"powerplug", "power", 0xE63C},
      {"printer", "print", 0xE8AD},
      {"questionmark.circle", "help_outline", 0xE8FD},
      {"sensor", "sensors", 0xE51E},
      {"shield.lefthalf.filled", "security", 0xE32A},
      {"sidebar.trailing", "view_sidebar", 0xF114},
      {"square.and.arrow.up", "ios_share", 0xE6B8},
      {"star.fill", "star", 0xE838},
      {"tray", "inbox", 0xE156},
      {"tv", "tv", 0xE333},
      {"web.camera", "videocam", 0xE04B},
      {"wifi.router", "router", 0xE328},
      {"wifi.router.fill", "router", 0xE328},
      {"xmark", "close", 0xE5CD},
      {"xmark.octagon.fill", "dangerous", 0xE99A},
  };
  return glyphs;
}

// Keeps the name and colour rather than a finished image, so an icon without a colour of its own
// picks up the application palette current at each paint.
class SymbolIconEngine final : public QIconEngine {
 public:
  SymbolIconEngine(QString name, std::optional<QColor> color) : name_(std::move(name)), color_(color) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QColor ink;
    // A disabled icon gives up its own colour so that it still looks disabled; a selected one
    // keeps it.
    if (color_ && mode != QIcon::Disabled) {
      ink = *color_;
    } else {
      const QPalette palette = QApplication::palette();
      switch (mode) {
        case QIcon::Selected: ink = palette.color(QPalette::HighlightedText); break;
        case QIcon::Disabled: ink = palette.color(QPalette::Disabled, QPalette::WindowText); break;
        // Covers the normal and active modes, which look alike.
        default: ink = palette.color(QPalette::WindowText); break;
      }
    }
    SymbolCatalog::shared().paint(*painter, rect, name_, ink);
  }

  // The base engine paints into a pixmap it never clears: buttons showed the glyph on whatever
  // the memory held. Start from transparent.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap image(size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return image;
  }

  // The caller owns the copy, as QIcon expects when it detaches from a shared engine.
  QIconEngine* clone() const override { return new SymbolIconEngine(name_, color_); }
  QString key() const override { return QStringLiteral("HearthwallSymbol"); }
  QString iconName() override { return name_; }

 private:
  QString name_;
  std::optional<QColor> color_;
};

}  // namespace

const SymbolCatalog& SymbolCatalog::shared() {
  static const SymbolCatalog catalog;
  return catalog;
}

SymbolCatalog::SymbolCatalog() {
  // Has to run before the font's path is opened. The helper sits outside the namespace because
  // Q_INIT_RESOURCE cannot be used inside one.
  initialiseSymbolResources();
  QFile file(QStringLiteral(":/hearthwall/symbols/MaterialIcons-Regular.ttf"));
  // If the file does not open or load, the font stays invalid and font symbols end up as
  // placeholders, while our own drawings still work. Hinting is off because outlines fitted to the
  // pixel grid at 24 would look uneven at other sizes.
  if (file.open(QIODevice::ReadOnly)) font_.loadFromData(file.readAll(), box, QFont::PreferNoHinting);
  for (const SymbolGlyph& glyph : table()) glyphs_.insert(glyph.name, glyph);
}

bool SymbolCatalog::contains(const QString& name) const { return glyphs_.contains(name); }

// The pointer leads into the hash, which is filled only in the constructor, so it stays valid as
// long as the catalog does.
const SymbolGlyph* SymbolCatalog::glyph(const QString& name) const {
  const auto found = glyphs_.constFind(name);
  return found == glyphs_.cend() ? nullptr : &found.value();
}

QStringList SymbolCatalog::names() const {
  // A hash gives its keys in no fixed order, hence the sort.
  QStringList names = glyphs_.keys();
  std::sort(names.begin(), names.end());
  return names;
}

bool SymbolCatalog::fontHasGlyph(char32_t codepoint) const {
  return font_.isValid() && font_.supportsCharacter(codepoint);
}

QPainterPath SymbolCatalog::outline(const QString& name) const {
  if (const auto cached = outlines_.constFind(name); cached != outlines_.cend()) return cached.value();
  const SymbolGlyph* found = glyph(name);
  // Returns before the cache is touched, so unknown names never make it grow.
  if (!found) return {};
  QPainterPath path;
  // Tested before the font, as a drawing's code point is 0 and means nothing there.
  if (found->drawing) {
    path = found->drawing();
  } else if (fontHasGlyph(found->codepoint)) {
    const char32_t codepoint = found->codepoint;
    // The font wants its own glyph index, not the code point. Its y axis points down from the
    // baseline, so a glyph spanning -24 to 0 lands on 0 to 24 after the shift.
    const QList<quint32> indexes = font_.glyphIndexesForString(QString::fromUcs4(&codepoint, 1));
    // The font draws on its baseline with the em square above it: move it into the box.
    if (!indexes.isEmpty()) path = font_.pathForGlyph(indexes.first()).translated(0, box);
  }
  // An empty path is stored too, so a known name without a glyph is looked up just once.
  outlines_.insert(name, path);
  return path;
}

QPainterPath SymbolCatalog::placeholder() const {
  // A dashed box with a cross: plainly "something is missing here", in the caller's colour.
  QPainterPath frame;
  frame.addRoundedRect(QRectF(3, 3, 18, 18), 3, 3);
  QPainterPathStroker stroker;
  stroker.setWidth(1.5);
  // Counted in pen widths: dashes of 3 units with gaps of 2.25.
  stroker.setDashPattern({2, 1.5});
  QPainterPath path = stroker.createStroke(frame);
  QPainterPath cross;
  cross.moveTo(7, 7);
  cross.lineTo(17, 17);
  cross.moveTo(17, 7);
  cross.lineTo(7, 17);
  QPainterPathStroker crossStroker;
  crossStroker.setWidth(1.5);
  return path.united(crossStroker.createStroke(cross));
}

void SymbolCatalog::paint(QPainter& painter, const QRectF& area, const QString& name, const QColor& color) const {
  QPainterPath path = outline(name);
  // Catches both an unknown name and a known one whose glyph could not be had.
  if (path.isEmpty()) path = placeholder();
  const double side = std::min(area.width(), area.height());
  // In an area 40 wide and 24 high at the origin, the side is 24 and the symbol starts at (8, 0).
  const QPointF origin(area.center().x() - side / 2, area.center().y() - side / 2);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Moving comes before scaling because the origin is in the caller's units; the other way round
  // it would be scaled as well.
  painter.translate(origin);
  painter.scale(side / box, side / box);
  painter.fillPath(path, color);
  painter.restore();
}

QPixmap SymbolCatalog::pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) const {
  // Size 18 at a ratio of 2 gives 36 x 36 real pixels, and with the ratio set before the painter
  // opens, drawing still works in 18 x 18.
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paint(painter, QRectF(0, 0, size, size), name, color);
  return pixmap;
}

QIcon SymbolCatalog::icon(const QString& name, std::optional<QColor> color) const {
  // QIcon takes ownership of the engine. The name is not checked here; an unknown one shows its
  // placeholder when the icon is painted.
  return QIcon(new SymbolIconEngine(name, color));
}

}  // namespace hearthwall::kit
