/*
 * Draws the router, the groups and the devices of the map as scene items and turns clicks and
 * drags on them into calls on the view model. Each item paints from its own copy of a view-model
 * node, which setNode replaces. Sizes come from the constants below plus font line heights,
 * centred on the item's origin, and the paint methods walk down the same stack of disc or tile,
 * gap and text line, so a change to one sum needs the same change in the other. A dragged device
 * travels as text from its mouse handlers through QDrag to a group's dropEvent, which hands the
 * ids to the view model.
 */
#include "Hearthwall/app/networkmap/MapNodes.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QDrag>
#include <QFontMetricsF>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include "Hearthwall/app/kit/AvatarView.h"
#include "Hearthwall/app/kit/DeviceMarks.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

namespace {

constexpr double stackSpacing = 4;
constexpr double deviceDisc = 44;
constexpr double deviceNameWidth = 90;
constexpr double groupWidth = 120;
constexpr double groupDisc = 60;
// A 60-wide disc grows to 67.2, which is 3.6 past its edge on each side and well inside the
// overhang of 12.
constexpr double targetedScale = 1.12;
constexpr double routerWidth = 160;
constexpr double routerTile = 72;
// Room around the footprint for shadows, the badge and the targeted disc.
constexpr double overhang = 12;

QFont semibold(kit::FontRole role) {
  QFont font = kit::font(role);
  font.setWeight(QFont::DemiBold);
  return font;
}

// Rounded up to whole units, so a line of 13.3 takes 14 and the stacked heights add up without
// fractions.
double lineHeight(const QFont& font) { return std::ceil(QFontMetricsF(font).height()); }

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// A soft black shadow under `shape`, with no offset: rings of falling opacity out to `radius`.
void paintShadow(QPainter& painter, const QPainterPath& shape, double opacity, double radius) {
  painter.save();
  painter.setBrush(Qt::NoBrush);
  // At least one step, so a radius of 0 does not divide by zero below.
  const int steps = std::max(1, static_cast<int>(std::ceil(radius)));
  for (int step = steps; step >= 1; --step) {
    // Each pen is centred on the outline, so a width of 2 * step reaches `step` outwards; the
    // inward half is left for the caller's fill to cover. The shares add up to steps / 2, which
    // the factor 2 / steps brings back to 1, so the alphas at the edge sum to `opacity`. With
    // radius 6 and opacity 0.2 the widest ring gets about 0.0095 and the narrowest about 0.057.
    const double share = 1.0 - static_cast<double>(step) / (steps + 1);
    QPen pen(withAlpha(Qt::black, opacity * share * 2 / steps));
    pen.setWidthF(2.0 * step);
    painter.setPen(pen);
    painter.drawPath(shape);
  }
  painter.restore();
}

// A symbol drawn at a font size: the catalog's glyphs fill a 24-unit em with a little air.
void paintSymbol(QPainter& painter, QPointF centre, const QString& name, double fontSize, const QColor& color) {
  // The box is larger than the font size to make up for that air: size 30 is drawn in a box of 36.
  const double box = fontSize * 1.2;
  kit::SymbolCatalog::shared().paint(painter, QRectF(centre.x() - box / 2, centre.y() - box / 2, box, box), name,
                                     color);
}

// One line of a node's text, centred under its disc, with a thin halo of the background so the
// links that end at the node's centre do not run through the letters.
void drawLine(QPainter& painter, const QRectF& area, const QString& text, const QFont& font, const QColor& color,
              Qt::TextElideMode elide) {
  const QFontMetricsF metrics(font);
  const QString shown = metrics.elidedText(text, elide, area.width());
  QPainterPath glyphs;
  // addText takes the baseline, hence the ascent added to the top. The text is measured after
  // eliding, so a shortened one is centred too.
  glyphs.addText(area.center().x() - metrics.horizontalAdvance(shown) / 2, area.top() + metrics.ascent(), font, shown);
  painter.save();
  // Half of the 3-wide pen falls outside the letters, a halo of 1.5. The fill has to come second,
  // or the halo's inner half would eat into the strokes.
  painter.setPen(QPen(kit::color(kit::ColorRole::windowBackground), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(glyphs);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPath(glyphs);
  painter.restore();
}

// An offline device's name: the secondary text colour a third of the way to the primary one. The
// secondary colour itself reaches 4.5:1 only as a solid; a small name's anti-aliased strokes lose
// a little of it (4.3:1 measured at 9.5 px), this keeps them above it in light and dark themes.
QColor offlineNameColor() {
  const QColor secondary = kit::color(kit::ColorRole::secondaryText);
  const QColor primary = kit::color(kit::ColorRole::primaryText);
  // A channel at 90 with the primary one at 30 becomes 90 - 60 / 3 = 70. The result is opaque, as
  // no alpha is carried over.
  const auto mix = [](double from, double to) { return static_cast<int>(std::lround(from + (to - from) / 3)); };
  return QColor(mix(secondary.red(), primary.red()), mix(secondary.green(), primary.green()),
                mix(secondary.blue(), primary.blue()));
}

}  // namespace

// Router ------------------------------------------------------------------------------------------

RouterNodeItem::RouterNodeItem(NetworkMapViewModel::RouterNode node) : node_(std::move(node)) {
  setAcceptedMouseButtons(Qt::NoButton);
}

void RouterNodeItem::setNode(NetworkMapViewModel::RouterNode node) {
  // The bounds depend on whether there is an address, so the scene must hear of the change while
  // node_ still holds the old value.
  prepareGeometryChange();
  node_ = std::move(node);
  update();
}

namespace {

// The height is centred on the origin, so an address line moves the tile as well: with a line of
// 14 and the gap of 4, the whole stack starts 9 higher.
QRectF routerBounds(bool withAddress) {
  double height = routerTile + stackSpacing + lineHeight(semibold(kit::FontRole::callout));
  if (withAddress) height += stackSpacing + lineHeight(kit::font(kit::FontRole::caption2));
  return QRectF(-routerWidth / 2, -height / 2, routerWidth, height).adjusted(-overhang, -overhang, overhang, overhang);
}

// A point size in pixels on the screens the map is drawn for (96 dots, 72 points an inch).
double pixelSize(const QFont& font) {
  // A font sized in points reports a pixel size of -1 and is converted: 9 points become 12 pixels.
  return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
}

}  // namespace

QRectF RouterNodeItem::boundingRect() const { return routerBounds(node_.address.has_value()); }

// The larger of the two cases, with an address line, whatever a given router has. The overhang is
// included, so the width is 160 + 24 = 184.
QSizeF RouterNodeItem::drawnSize() { return routerBounds(true).size(); }

void RouterNodeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  // Takes off the overhang that routerBounds added, to get back to the area the tile and the texts
  // are laid out in.
  const QRectF footprint = boundingRect().adjusted(overhang, overhang, -overhang, -overhang);
  const QRectF tile(-routerTile / 2, footprint.top(), routerTile, routerTile);
  QPainterPath shape;
  shape.addRoundedRect(tile, 16, 16);
  paintShadow(*painter, shape, 0.2, 6);
  painter->setPen(Qt::NoPen);
  painter->setBrush(kit::color(kit::ColorRole::accent));
  painter->drawPath(shape);
  paintSymbol(*painter, tile.center(), QStringLiteral("wifi.router.fill"), 30, Qt::white);

  const QFont titleFont = semibold(kit::FontRole::callout);
  double top = tile.bottom() + stackSpacing;
  drawLine(*painter, QRectF(footprint.left(), top, routerWidth, lineHeight(titleFont)), node_.title, titleFont,
           kit::color(kit::ColorRole::primaryText), Qt::ElideRight);
  if (node_.address) {
    const QFont addressFont = kit::font(kit::FontRole::caption2);
    top += lineHeight(titleFont) + stackSpacing;
    drawLine(*painter, QRectF(footprint.left(), top, routerWidth, lineHeight(addressFont)), *node_.address, addressFont,
             kit::color(kit::ColorRole::secondaryText), Qt::ElideRight);
  }
}

// Group -------------------------------------------------------------------------------------------

GroupNodeItem::GroupNodeItem(NetworkMapViewModel::GroupNode node, NetworkMapViewModel* map)
    : node_(std::move(node)), map_(map), discScale_(node_.isTargeted ? targetedScale : 1) {
  // Without this the scene would send the group none of the drag events handled below.
  setAcceptDrops(true);
  // Critically damped and short: the disc swells as a dragged device arrives, without a bounce.
  scaling_.setDuration(200);
  scaling_.setEasingCurve(QEasingCurve::OutCubic);
  // A repaint is enough for each step, with no geometry change, because the overhang in
  // boundingRect already has room for the disc at its largest.
  QObject::connect(&scaling_, &QVariantAnimation::valueChanged, [this](const QVariant& value) {
    discScale_ = value.toDouble();
    update();
  });
}

void GroupNodeItem::setNode(NetworkMapViewModel::GroupNode node) {
  // Compared before node_ is overwritten, since afterwards the old state is gone.
  const bool targetChanged = node.isTargeted != node_.isTargeted;
  prepareGeometryChange();
  node_ = std::move(node);
  if (targetChanged) {
    scaling_.stop();
    // Starts from the scale the disc has now, not from 1 or 1.12. A device that leaves while the
    // disc is at 1.06 makes it shrink from 1.06 without a jump.
    scaling_.setStartValue(discScale_);
    scaling_.setEndValue(node_.isTargeted ? targetedScale : 1.0);
    scaling_.start();
  }
  update();
}

QRectF GroupNodeItem::footprint() const {
  const QSizeF size = footprintSize();
  return QRectF(QPointF(-size.width() / 2, -size.height() / 2), size);
}

// The same for every group: the texts are cut to groupWidth, so neither title nor count can change
// the size.
QSizeF GroupNodeItem::footprintSize() {
  return {groupWidth, groupDisc + stackSpacing + lineHeight(semibold(kit::FontRole::callout)) + stackSpacing +
                          lineHeight(kit::font(kit::FontRole::caption2))};
}

double GroupNodeItem::titlePixelSize() { return pixelSize(semibold(kit::FontRole::callout)); }

QRectF GroupNodeItem::boundingRect() const { return footprint().adjusted(-overhang, -overhang, overhang, overhang); }

void GroupNodeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF footprint = this->footprint();
  const QPointF centre(0, footprint.top() + groupDisc / 2);
  const QColor accent = kit::color(kit::ColorRole::accent);
  const QColor secondary = kit::color(kit::ColorRole::secondaryText);

  painter->save();
  // Scaling about the disc's own centre makes it swell in place. The restore further down comes
  // before the texts, which keep their size.
  painter->translate(centre);
  painter->scale(discScale_, discScale_);
  const QRectF disc(-groupDisc / 2, -groupDisc / 2, groupDisc, groupDisc);
  painter->setPen(Qt::NoPen);
  // The tints lie on the window's background, so the links stop at the disc's edge.
  painter->setBrush(kit::color(kit::ColorRole::windowBackground));
  painter->drawEllipse(disc);
  painter->setBrush(node_.avatar ? withAlpha(accent, 0.15) : withAlpha(secondary, 0.12));
  painter->drawEllipse(disc);
  if (!node_.avatar) {
    QPen dashed(secondary, 1.5);
    // The dashes come out 4 long with gaps of 3.
    dashed.setDashPattern({4 / 1.5, 3 / 1.5});  // counted in pen widths
    painter->setPen(dashed);
    painter->setBrush(Qt::NoBrush);
    // Drawn in by half the pen width, so the stroke's outer edge meets the disc's edge; the 3-wide
    // ring for a targeted group is inset by 1.5 for the same reason.
    painter->drawEllipse(disc.adjusted(0.75, 0.75, -0.75, -0.75));
  }
  if (node_.isTargeted) {
    painter->setPen(QPen(accent, 3));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(disc.adjusted(1.5, 1.5, -1.5, -1.5));
  }
  if (node_.avatar) {
    kit::AvatarView::paint(*painter, disc, *node_.avatar, 26, accent);
  } else {
    kit::AvatarView::paint(*painter, disc, QStringLiteral("tray"), 26, secondary);
  }
  painter->restore();

  const QFont titleFont = semibold(kit::FontRole::callout);
  const QFont countFont = kit::font(kit::FontRole::caption2);
  double top = footprint.top() + groupDisc + stackSpacing;
  drawLine(*painter, QRectF(footprint.left(), top, groupWidth, lineHeight(titleFont)), node_.title, titleFont,
           kit::color(kit::ColorRole::primaryText), Qt::ElideRight);
  top += lineHeight(titleFont) + stackSpacing;
  drawLine(*painter, QRectF(footprint.left(), top, groupWidth, lineHeight(countFont)), node_.countText, countFont,
           secondary, Qt::ElideRight);
}

void GroupNodeItem::dragEnterEvent(QGraphicsSceneDragDropEvent* event) {
  // Checks only that there is some text. Whether it names devices the group can take is decided in
  // dropEvent.
  if (!map_ || !event->mimeData()->hasText()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  map_->dragEntered(node_.key);
}

void GroupNodeItem::dragLeaveEvent(QGraphicsSceneDragDropEvent*) {
  if (map_) map_->dragLeft(node_.key);
}

void GroupNodeItem::dropEvent(QGraphicsSceneDragDropEvent* event) {
  if (!map_) return;
  // Several devices travel as one text, an id per line.
  const QStringList texts = event->mimeData()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // The view model decides. A refused drop is ignored, so the drag's source does not see it as
  // accepted.
  if (map_->drop(texts, node_.key)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// Device ------------------------------------------------------------------------------------------

DeviceNodeItem::DeviceNodeItem(NetworkMapViewModel::DeviceNode node, NetworkMapViewModel* map) : map_(map) {
  // Goes through setNode so that the tooltip is set from the start as well.
  setNode(std::move(node));
  setAcceptedMouseButtons(Qt::LeftButton);
}

void DeviceNodeItem::setNode(NetworkMapViewModel::DeviceNode node) {
  prepareGeometryChange();
  node_ = std::move(node);
  // The help text is escaped for the tooltip, so markup in it shows as typed.
  setToolTip(kit::toolTipText(node_.helpText));
  update();
}

QRectF DeviceNodeItem::boundingRect() const {
  // The node stands where its natural footprint is centred; an enlarged name reaches further.
  return nameShown_ && nameEnlarged_ > 1 ? footprint().united(nameArea()) : footprint();
}

void DeviceNodeItem::setNameShown(bool shown, double enlarged) {
  // Setting the same values again costs no geometry change and no repaint.
  if (shown == nameShown_ && enlarged == nameEnlarged_) return;
  prepareGeometryChange();
  nameShown_ = shown;
  nameEnlarged_ = enlarged;
  update();
}

// With the disc's right edge at 22, the badge spans 18 to 36 across and reaches 14 above the
// disc's top. paint() places its badge by the same 5 and 9, so the two must change together.
QRectF DeviceNodeItem::discArea() const {
  const QRectF footprint = this->footprint();
  const QRectF disc(-deviceDisc / 2, footprint.top(), deviceDisc, deviceDisc);
  // The badge sits on the top-trailing corner, moved 5 out: 18 across, centred 5 past the corner.
  return node_.badge ? disc.united(QRectF(disc.right() + 5 - 9, disc.top() - 5 - 9, 18, 18)) : disc;
}

QRectF DeviceNodeItem::nameArea(double enlarged) const {
  const QFont nameFont = kit::font(kit::FontRole::caption);
  const QFontMetricsF metrics(nameFont);
  // The name is capped first and enlarged afterwards: one 130 wide counts as 90, and at 1.5 takes
  // 135. The top edge is not scaled, so an enlarged name grows downwards and to both sides, away
  // from the disc.
  const double width = std::min(metrics.horizontalAdvance(node_.name), deviceNameWidth) * enlarged;
  return QRectF(-width / 2, footprint().top() + deviceDisc + stackSpacing, width, lineHeight(nameFont) * enlarged);
}

QRectF DeviceNodeItem::footprint() const {
  const QFont nameFont = kit::font(kit::FontRole::caption);
  // Never narrower than the disc nor wider than the name's limit: a name of 30 gives 44, one of
  // 130 gives 90. Neither the enlargement nor a hidden name enters here, so the disc keeps its
  // place when those change.
  const double width = std::max(deviceDisc,
                                std::min(QFontMetricsF(nameFont).horizontalAdvance(node_.name), deviceNameWidth));
  const double height = deviceDisc + stackSpacing + lineHeight(nameFont);
  return QRectF(-width / 2, -height / 2, width, height);
}

double DeviceNodeItem::namePixelSize() { return pixelSize(kit::font(kit::FontRole::caption)); }

double DeviceNodeItem::captionHeight() { return stackSpacing + lineHeight(kit::font(kit::FontRole::caption)); }

void DeviceNodeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF footprint = this->footprint();
  const QPointF centre(0, footprint.top() + deviceDisc / 2);
  const QRectF disc(centre.x() - deviceDisc / 2, centre.y() - deviceDisc / 2, deviceDisc, deviceDisc);

  // An offline device's disc is drawn at half strength; its name is not, as a name at half
  // strength reads at 2.2-3.5:1. It is drawn in a muted text colour instead (offlineNameColor).
  const double opacity = painter->opacity();
  // Multiplied into the opacity the painter came with, not set outright, so an item already at 0.8
  // gets its offline disc at 0.4. Ring, symbol and badge share it; the old value returns before
  // the name is drawn.
  painter->setOpacity(node_.isOnline ? opacity : opacity * 0.5);
  QPainterPath shape;
  shape.addEllipse(disc);
  if (node_.isSelected) {
    paintShadow(*painter, shape, 0.25, 6);
  } else {
    paintShadow(*painter, shape, 0.10, 2);
  }
  painter->setPen(Qt::NoPen);
  painter->setBrush(kit::color(kit::ColorRole::windowBackground));
  painter->drawEllipse(disc);

  const double ringWidth = node_.isSelected ? 3 : 2;
  // Selection wins over the access tint, and a device without a tint gets a grey ring.
  const QColor ring = node_.isSelected ? kit::color(kit::ColorRole::accent)
                      : node_.ringTint ? accessColor(*node_.ringTint)
                                       : kit::color(kit::NamedColor::gray);
  painter->setPen(QPen(ring, ringWidth));
  painter->setBrush(Qt::NoBrush);
  // Inset by half the ring's width, so a selected disc gets a thicker ring without growing.
  painter->drawEllipse(disc.adjusted(ringWidth / 2, ringWidth / 2, -ringWidth / 2, -ringWidth / 2));

  paintSymbol(*painter, centre, node_.symbol, 18,
              kit::color(node_.isOnline ? kit::ColorRole::primaryText : kit::ColorRole::secondaryText));

  // Painted after the ring, which it partly covers at the corner.
  if (node_.badge) {
    const QPointF badgeCentre = disc.topRight() + QPointF(5, -5);
    painter->setPen(Qt::NoPen);
    painter->setBrush(accessColor(node_.badge->tint));
    painter->drawEllipse(badgeCentre, 9, 9);
    paintSymbol(*painter, badgeCentre, node_.badge->symbol, 9, Qt::white);
  }

  painter->setOpacity(opacity);
  if (!nameShown_) return;
  QFont nameFont = kit::font(kit::FontRole::caption);
  // Measured before the font is enlarged and then multiplied, as nameArea does, so the painted
  // line and that area agree.
  const double lineAt1 = lineHeight(nameFont);
  nameFont.setPointSizeF(nameFont.pointSizeF() * nameEnlarged_);
  // The room grows with the font, so enlarging alone does not cut a name much sooner. Cutting in
  // the middle keeps both the start and the end of a long name readable.
  drawLine(*painter,
           QRectF(-deviceNameWidth * nameEnlarged_ / 2, disc.bottom() + stackSpacing, deviceNameWidth * nameEnlarged_,
                  lineAt1 * nameEnlarged_),
           node_.name, nameFont, node_.isOnline ? kit::color(kit::ColorRole::primaryText) : offlineNameColor(),
           Qt::ElideMiddle);
}

// The caller owns the result; mouseMoveEvent passes it on to QDrag, which takes it over.
QMimeData* DeviceNodeItem::dragData(const UUID& id) {
  auto* data = new QMimeData;
  data->setText(NetworkMapViewModel::dragText(id));
  return data;
}

void DeviceNodeItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  // Accepting the press makes this item the grabber of the moves and the release.
  event->accept();
}

void DeviceNodeItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  // exec() below runs an event loop of its own, so the flag keeps a move that arrives meanwhile
  // from starting a second drag.
  if (dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  // Measured on the screen, not in the scene, so the threshold feels the same at any zoom. With a
  // drag distance of 10, a move of 6 across and 5 down counts as 11 and starts the drag.
  const QPointF moved = event->screenPos() - event->buttonDownScreenPos(Qt::LeftButton);
  if (moved.manhattanLength() < QApplication::startDragDistance()) return;
  dragging_ = true;
  auto* drag = new QDrag(event->widget());
  drag->setMimeData(dragData(node_.id));
  // Blocks until the drag ends. Both actions are allowed, with a move proposed by default.
  drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
  // The press ended inside the drag: the next press starts afresh.
  dragging_ = false;
}

// A press that moved less than the drag distance still ends here as a click.
void DeviceNodeItem::mouseReleaseEvent(QGraphicsSceneMouseEvent*) {
  if (map_) map_->deviceClicked(node_.id);
}

}  // namespace hearthwall
