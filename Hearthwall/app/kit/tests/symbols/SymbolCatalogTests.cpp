// The symbol catalog: every name the app's views draw resolves to exactly one glyph that the
// bundled font really has (or to a drawing of ours), unknown names draw a placeholder, and the
// font's licence travels with it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "core/Enumerations.h"

namespace hearthwall::kit {
namespace {

// Names the views draw besides the device kinds' and categories' own (which come from the core).
const char* const viewSymbols[] = {
    // window frame: sidebar rows, toolbar, lock button, store error
    "point.3.connected.trianglepath.dotted",
    "laptopcomputer.and.iphone",
    "person.2",
    "list.bullet.rectangle",
    "clock.arrow.circlepath",
    "gearshape",
    "sidebar.trailing",
    "lock.fill",
    "lock.open.fill",
    "externaldrive.badge.exclamationmark",
    // people, avatars and the new-person sheet
    "person.fill",
    "figure.child",
    "figure.and.child.holdinghands",
    "graduationcap.fill",
    "gamecontroller.fill",
    "star.fill",
    "heart.fill",
    "house.fill",
    "person.badge.plus",
    "tray",
    // access states, device menus and rules
    "pause.fill",
    "moon.fill",
    "nosign",
    "circle",
    "checkmark.circle",
    "checkmark.circle.fill",
    "minus.circle",
    "play.fill",
    "pause.circle",
    "xmark.octagon.fill",
    // network map and device list
    "wifi.router",
    "wifi.router.fill",
    "eye",
    "cursorarrow.click",
    "antenna.radiowaves.left.and.right",
    "plus.magnifyingglass",
    "minus.magnifyingglass",
    "arrow.up.left.and.down.right.and.arrow.up.right.and.down.left",
    // setup, daemon status, settings, activity, tray
    "gearshape.2",
    "iphone.and.arrow.forward",
    "powerplug",
    "exclamationmark.triangle",
    "exclamationmark.triangle.fill",
    "exclamationmark.octagon.fill",
    "exclamationmark.shield",
    "checkmark.shield",
    "checkmark.shield.fill",
    "circle.dashed",
    "square.and.arrow.up",
    "arrow.clockwise",
    "doc.on.doc",
    "chevron.right",
    "info.circle.fill",
    "shield.lefthalf.filled",
    "lock",
    "xmark",
};

std::set<QString> namesTheViewsUse() {
  std::set<QString> names;
  for (const char* name : viewSymbols) names.insert(QString::fromLatin1(name));
  for (DeviceType type : allCases<DeviceType>())
    names.insert(QString::fromUtf8(symbolName(type).data(), symbolName(type).size()));
  for (BlockCategory category : allCases<BlockCategory>()) {
    names.insert(QString::fromUtf8(symbolName(category).data(), symbolName(category).size()));
  }
  return names;
}

// The font's own table: glyph name to code point.
std::map<QString, char32_t> fontCodepoints() {
  QFile file(QStringLiteral(HEARTHWALL_SYMBOL_CODEPOINTS));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << HEARTHWALL_SYMBOL_CODEPOINTS;
  std::map<QString, char32_t> table;
  static const QRegularExpression entry(QStringLiteral("\"([a-z0-9_]+)\": ([0-9a-f]+)"));
  auto matches = entry.globalMatch(QString::fromUtf8(file.readAll()));
  while (matches.hasNext()) {
    const auto match = matches.next();
    table[match.captured(1)] = match.captured(2).toUInt(nullptr, 16);
  }
  return table;
}

// Pixels the painter touched.
int inkedPixels(const QImage& image) {
  int inked = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return inked;
}

TEST(SymbolCatalog, EveryNameTheViewsUseResolvesToExactlyOneGlyph) {
  const SymbolCatalog& catalog = SymbolCatalog::shared();
  ASSERT_TRUE(catalog.fontLoaded());
  const auto codepoints = fontCodepoints();
  for (const QString& name : namesTheViewsUse()) {
    SCOPED_TRACE(name.toStdString());
    const SymbolGlyph* glyph = catalog.glyph(name);
    ASSERT_NE(glyph, nullptr) << "no glyph";
    EXPECT_EQ(glyph->name, name);
    const bool fromFont = glyph->codepoint != 0;
    EXPECT_NE(fromFont, glyph->drawing != nullptr) << "a font glyph or a drawing of ours, never both or neither";
    if (fromFont) {
      EXPECT_TRUE(catalog.fontHasGlyph(glyph->codepoint));
      const auto listed = codepoints.find(glyph->materialName);
      ASSERT_NE(listed, codepoints.end()) << glyph->materialName.toStdString() << " is not in the font's table";
      EXPECT_EQ(listed->second, glyph->codepoint) << glyph->materialName.toStdString();
    }
    EXPECT_FALSE(catalog.outline(name).isEmpty());
  }
}

TEST(SymbolCatalog, HoldsNoNameTheViewsDoNotUse) {
  const auto used = namesTheViewsUse();
  for (const QString& name : SymbolCatalog::shared().names()) {
    EXPECT_TRUE(used.count(name)) << name.toStdString() << " is in the catalog but no view draws it";
  }
}

TEST(SymbolCatalog, AnUnknownNameDrawsAVisiblePlaceholder) {
  const SymbolCatalog& catalog = SymbolCatalog::shared();
  EXPECT_FALSE(catalog.contains(QStringLiteral("no.such.symbol")));
  EXPECT_EQ(catalog.glyph(QStringLiteral("no.such.symbol")), nullptr);
  const QImage unknown = catalog.pixmap(QStringLiteral("no.such.symbol"), 48, Qt::black).toImage();
  const QImage known = catalog.pixmap(QStringLiteral("lock.fill"), 48, Qt::black).toImage();
  EXPECT_GT(inkedPixels(unknown), 48 * 2) << "something plainly visible";
  EXPECT_NE(unknown, known);
}

TEST(SymbolCatalog, PaintsInTheColourAskedAndIconsFollowTheirMode) {
  const SymbolCatalog& catalog = SymbolCatalog::shared();
  const QImage red = catalog.pixmap(QStringLiteral("nosign"), 32, QColor(255, 0, 0)).toImage();
  bool sawRed = false;
  for (int y = 0; y < red.height() && !sawRed; ++y) {
    for (int x = 0; x < red.width() && !sawRed; ++x) sawRed = red.pixelColor(x, y) == QColor(255, 0, 0);
  }
  EXPECT_TRUE(sawRed);

  const QIcon icon = catalog.icon(QStringLiteral("gearshape"));
  const QImage normal = icon.pixmap(24, QIcon::Normal).toImage();
  const QImage disabled = icon.pixmap(24, QIcon::Disabled).toImage();
  EXPECT_GT(inkedPixels(normal), 0);
  EXPECT_NE(normal, disabled);
  // Buttons draw an icon's pixmap: around the glyph it is transparent, whatever memory it got.
  for (int round = 0; round < 8; ++round) {
    const QImage again = icon.pixmap(QSize(40 + round, 40 + round), QIcon::Normal).toImage();
    EXPECT_EQ(qAlpha(again.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(again.pixel(again.width() - 1, again.height() - 1)), 0);
  }
}

TEST(SymbolCatalog, TheFontsLicenceIsBundledWithIt) {
  for (const char* path : {":/hearthwall/symbols/COPYRIGHT", ":/hearthwall/symbols/LICENSE-Apache-2.0"}) {
    QFile file(QString::fromLatin1(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    EXPECT_TRUE(file.readAll().contains("Apache")) << path;
  }
}

}  // namespace
}  // namespace hearthwall::kit
