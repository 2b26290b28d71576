#include "Hearthwall/app/networkmap/NetworkMapScreen.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "Hearthwall/app/devices/DeviceAccess.h"
#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/networkmap/MapAccessibility.h"
#include "Hearthwall/app/networkmap/MapNodes.h"

namespace hearthwall {

namespace {

QString keyText(const MapLayout::GroupKey& key) {
  return key.profileID() ? QString::fromStdString(key.profileID()->description()) : QString();
}
QString idText(const UUID& id) { return QString::fromStdString(id.description()); }

// The items' stacking order (their z values), bottom up.
constexpr qreal linkLayer = 0;
constexpr qreal routerLayer = 1;
constexpr qreal groupLayer = 2;
constexpr qreal deviceLayer = 3;

// The capsule behind the zoom buttons, on a light translucent material.
class ZoomCapsule final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor material = kit::color(kit::ColorRole::windowBackground);
    material.setAlphaF(0.85f);
    QColor edge = kit::color(kit::ColorRole::separator);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(material);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
  }
};

QToolButton* iconButton(const QString& symbol, const QString& help, const QString& name) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setAutoRaise(true);
  button->setIcon(kit::SymbolCatalog::shared().icon(symbol));
  button->setIconSize(QSize(18, 18));
  button->setToolTip(kit::toolTipText(help));
  button->setAccessibleName(help);
  // Reached with Tab, like every other button; the map's own keys zoom as well.
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

}  // namespace

// The lines between the router, the groups and their devices: one drawing under the nodes that
// takes no clicks, drags or drops.
class LinkLayerItem final : public QGraphicsItem {
 public:
  explicit LinkLayerItem(NetworkMapScreen& screen) : screen_(screen) {
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptDrops(false);
    setAcceptHoverEvents(false);
    setZValue(linkLayer);
  }

  QRectF boundingRect() const override { return scene() ? scene()->sceneRect() : QRectF(); }
  // The scene's rectangle is about to change, and with it this layer's.
  void sceneResizing() { prepareGeometryChange(); }
  // Nothing to hit: every event passes to the background and the nodes.
  QPainterPath shape() const override { return {}; }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    painter->setRenderHint(QPainter::Antialiasing);
    QColor strong = kit::color(kit::ColorRole::secondaryText);
    strong.setAlphaF(0.5f);
    QColor faint = kit::color(kit::ColorRole::secondaryText);
    faint.setAlphaF(0.25f);
    const QPointF router = screen_.router_->pos();
    for (const MapLayout::Group& group : screen_.model_.groups()) {
      const GroupNodeItem* groupItem = screen_.groupItem(group.key);
      if (!groupItem) continue;
      QPen line(strong, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
      line.setMiterLimit(10);
      if (group.key.isUnassigned()) line.setDashPattern({6 / 2.0, 4 / 2.0});  // in pen widths
      painter->setPen(line);
      painter->drawLine(router, groupItem->pos());
      painter->setPen(QPen(faint, 1));
      for (const UUID& id : group.deviceIDs) {
        if (const DeviceNodeItem* device = screen_.deviceItem(id)) painter->drawLine(groupItem->pos(), device->pos());
      }
    }
  }

 private:
  NetworkMapScreen& screen_;
};

// The view: background clicks and pans, pinches and context menus; the scene is its own rectangle.
class NetworkMapScreen::MapView final : public QGraphicsView {
 public:
  MapView(QGraphicsScene* scene, NetworkMapScreen& screen) : QGraphicsView(scene), screen_(screen) {
    // First: the accessibility factory knows the view by it, and may be asked from here on.
    setObjectName(QString::fromLatin1(mapViewName));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setRenderHint(QPainter::Antialiasing);
    setBackgroundBrush(kit::color(kit::ColorRole::windowBackground));
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setAcceptDrops(true);
    // The keyboard's way through the map: the arrows choose devices, the menu key opens the chosen
    // one's menu, + and - zoom (NetworkMapScreen::keyPressed).
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Network map"));
    setAccessibleDescription(
        QStringLiteral("Arrow keys choose a device, the menu key or Shift+F10 opens its menu, plus and minus zoom."));
  }

  // The node under `point`, if any (the link layer is never hit).
  QGraphicsItem* nodeAt(QPoint point) const {
    for (QGraphicsItem* item : items(point)) {
      if (item->zValue() > linkLayer) return item;
    }
    return nullptr;
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && !nodeAt(event->position().toPoint())) {
      backgroundGesture_ = true;
      screen_.model_.backgroundPressed(event->position());
      event->accept();
      return;
    }
    QGraphicsView::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (backgroundGesture_) {
      screen_.model_.backgroundMoved(event->position());
      return;
    }
    QGraphicsView::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (backgroundGesture_ && event->button() == Qt::LeftButton) {
      backgroundGesture_ = false;
      screen_.model_.backgroundReleased(event->position());
      return;
    }
    QGraphicsView::mouseReleaseEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (!screen_.keyPressed(*event)) QGraphicsView::keyPressEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    QGraphicsView::focusInEvent(event);
    viewport()->update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QGraphicsView::focusOutEvent(event);
    viewport()->update();
  }
  // The chosen device wears the focus ring while the map has the keyboard.
  void drawForeground(QPainter* painter, const QRectF&) override {
    if (!hasFocus()) return;
    if (const QGraphicsItem* item = screen_.focusedItem()) {
      kit::drawFocusRing(painter, item->sceneBoundingRect().toAlignedRect().adjusted(-4, -4, 4, 4),
                         kit::color(kit::ColorRole::accent));
    }
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    // From the keyboard (the menu key, Shift+F10), the chosen device's menu, at its node.
    if (event->reason() == QContextMenuEvent::Keyboard) {
      if (const QGraphicsItem* item = screen_.focusedItem()) {
        const QPoint at = mapFromScene(item->sceneBoundingRect().center());
        QMenu* menu = screen_.menuAt(at);
        if (!menu) return;
        menu->exec(viewport()->mapToGlobal(at));
        delete menu;
        return;
      }
    }
    QMenu* menu = screen_.menuAt(event->pos());
    if (!menu) return;
    menu->exec(event->globalPos());
    delete menu;
  }
  bool viewportEvent(QEvent* event) override {
    if (event->type() == QEvent::NativeGesture) {
      auto* gesture = static_cast<QNativeGestureEvent*>(event);
      switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture: magnification_ = 1; return true;
        case Qt::ZoomNativeGesture:
          magnification_ *= 1 + gesture->value();
          screen_.model_.pinchChanged(magnification_);
          return true;
        case Qt::EndNativeGesture:
          screen_.model_.pinchEnded(magnification_);
          magnification_ = 1;
          return true;
        default: break;
      }
    }
    return QGraphicsView::viewportEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QGraphicsView::resizeEvent(event);
    screen_.links_->sceneResizing();
    scene()->setSceneRect(QRectF(QPointF(0, 0), QSizeF(viewport()->size())));
    screen_.updateRoom();
    screen_.placeItems(1);
  }
  // The wheel (a touchpad's two fingers) pans a map larger than its view; with Ctrl it zooms.
  void wheelEvent(QWheelEvent* event) override {
    if (event->modifiers() & Qt::ControlModifier) {
      wheelZoom_ += event->angleDelta().y();
      // One step per notch (120 eighths of a degree), however finely the wheel reports them.
      for (; wheelZoom_ >= 120; wheelZoom_ -= 120) screen_.model_.zoomIn();
      for (; wheelZoom_ <= -120; wheelZoom_ += 120) screen_.model_.zoomOut();
      event->accept();
      return;
    }
    // A touchpad reports pixels; a wheel's notch moves the map as far as three lines of text.
    const QPointF delta = !event->pixelDelta().isNull()
                              ? QPointF(event->pixelDelta())
                              : QPointF(event->angleDelta()) / 120.0 * 3 * fontMetrics().height();
    screen_.model_.panBy(delta);
    event->accept();
  }

 private:
  NetworkMapScreen& screen_;
  bool backgroundGesture_ = false;
  double magnification_ = 1;
  int wheelZoom_ = 0;
};

NetworkMapScreen::NetworkMapScreen(const ViewEnvironment& environment, DeviceSelection& root, ViewClock clock,
                                   QWidget* parent)
    : QWidget(parent), model_(environment, root, std::move(clock)) {
  scene_ = new QGraphicsScene(this);
  scene_->setItemIndexMethod(QGraphicsScene::NoIndex);
  // Always set (the view's rectangle from its first resize on): the link layer spans it, and an
  // unset one would be computed from the items, the link layer among them.
  scene_->setSceneRect(0, 0, 1, 1);
  installMapAccessibility();
  view_ = new MapView(scene_, *this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(view_);

  links_ = new LinkLayerItem(*this);
  scene_->addItem(links_);
  router_ = new RouterNodeItem(model_.routerNode());
  router_->setZValue(routerLayer);
  scene_->addItem(router_);

  // Zoom out, fit, zoom in, side by side in a capsule.
  zoomControls_ = new ZoomCapsule(this);
  auto* buttons = new QHBoxLayout(zoomControls_);
  buttons->setContentsMargins(6, 6, 6, 6);
  buttons->setSpacing(0);
  QToolButton* zoomOut = iconButton(QStringLiteral("minus.magnifyingglass"), QStringLiteral("Zoom out"),
                                    QStringLiteral("zoomOut"));
  QToolButton* fit = iconButton(QStringLiteral("arrow.up.left.and.down.right.and.arrow.up.right.and.down.left"),
                                QStringLiteral("Fit to window"), QStringLiteral("fit"));
  QToolButton* zoomIn = iconButton(QStringLiteral("plus.magnifyingglass"), QStringLiteral("Zoom in"),
                                   QStringLiteral("zoomIn"));
  buttons->addWidget(zoomOut);
  buttons->addWidget(fit);
  buttons->addWidget(zoomIn);
  connect(zoomOut, &QToolButton::clicked, this, [this] { model_.zoomOut(); });
  connect(fit, &QToolButton::clicked, this, [this] { model_.fitToWindow(); });
  connect(zoomIn, &QToolButton::clicked, this, [this] { model_.zoomIn(); });

  showOffline_ = new QToolButton(this);
  showOffline_->setObjectName(QStringLiteral("showOffline"));
  showOffline_->setCheckable(true);
  showOffline_->setText(QString::fromUtf8(NetworkMapViewModel::showOfflineTitle));
  showOffline_->setIcon(kit::SymbolCatalog::shared().icon(QString::fromUtf8(NetworkMapViewModel::showOfflineSymbol)));
  showOffline_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  showOffline_->setToolTip(kit::toolTipText(QString::fromUtf8(NetworkMapViewModel::showOfflineHelp)));
  showOffline_->setChecked(model_.showOffline());
  connect(showOffline_, &QToolButton::toggled, this, [this](bool on) { model_.setShowOffline(on); });
  connect(&model_, &NetworkMapViewModel::showOfflineChanged, this,
          [this] { showOffline_->setChecked(model_.showOffline()); });

  emptyState_ = new kit::EmptyStatePanel(QString::fromUtf8(NetworkMapViewModel::emptySymbol),
                                         QString::fromUtf8(NetworkMapViewModel::emptyTitle),
                                         QString::fromUtf8(NetworkMapViewModel::emptyDescription), this);
  emptyState_->setObjectName(QStringLiteral("emptyState"));
  // The map underneath stays usable.
  emptyState_->setAttribute(Qt::WA_TransparentForMouseEvents);

  relayout_.setDuration(NetworkMapViewModel::relayoutMs);
  relayout_.setEasingCurve(QEasingCurve::InOutQuad);
  relayout_.setStartValue(0.0);
  relayout_.setEndValue(1.0);
  connect(&relayout_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { placeItems(value.toDouble()); });

  connect(&model_, &NetworkMapViewModel::rebuilt, this, &NetworkMapScreen::rebuilt);
  connect(&model_, &NetworkMapViewModel::transformChanged, this,
          [this] { placeItems(isRelayouting() ? relayout_.currentValue().toDouble() : 1); });
  connect(&model_, &NetworkMapViewModel::dropTargetChanged, this, [this] {
    for (const auto& node : model_.groupNodes()) {
      if (GroupNodeItem* item = groupItem(node.key)) item->setNode(node);
    }
  });
  connect(&model_, &NetworkMapViewModel::selectionChanged, this, [this] {
    for (const auto& node : model_.deviceNodes()) {
      if (DeviceNodeItem* item = deviceItem(node.id)) item->setNode(node);
    }
    view_->viewport()->update();
  });
  rebuilt(false);
}

NetworkMapScreen::~NetworkMapScreen() {
  relayout_.stop();
  // Items go before the view model they point at.
  scene_->clear();
}

QGraphicsView* NetworkMapScreen::mapView() const { return view_; }

GroupNodeItem* NetworkMapScreen::groupItem(const MapLayout::GroupKey& key) const { return groups_.value(keyText(key)); }
DeviceNodeItem* NetworkMapScreen::deviceItem(const UUID& id) const { return devices_.value(idText(id)); }

template <class Item, class Node>
Item* NetworkMapScreen::nodeItem(QHash<QString, Item*>& shown, const QString& key, const Node& node, qreal layer) {
  // A node already on the map is updated and remembered where it stands, for the relayout.
  if (Item* item = shown.take(key)) {
    item->setNode(node);
    startPositions_.insert(item, item->pos());
    return item;
  }
  auto* item = new Item(node, &model_);
  item->setZValue(layer);
  scene_->addItem(item);
  return item;
}

void NetworkMapScreen::rebuilt(bool relayout) {
  relayout_.stop();
  startPositions_.clear();
  router_->setNode(model_.routerNode());

  QHash<QString, GroupNodeItem*> groups;
  for (const auto& node : model_.groupNodes())
    groups.insert(keyText(node.key), nodeItem(groups_, keyText(node.key), node, groupLayer));
  qDeleteAll(groups_);
  groups_ = std::move(groups);

  QHash<QString, DeviceNodeItem*> devices;
  for (const auto& node : model_.deviceNodes())
    devices.insert(idText(node.id), nodeItem(devices_, idText(node.id), node, deviceLayer));
  for (auto it = retired_.begin(); it != retired_.end();) {
    if ((*it)->isDragging()) {
      ++it;
    } else {
      delete *it;
      it = retired_.erase(it);
    }
  }
  for (DeviceNodeItem* gone : std::as_const(devices_)) {
    if (gone->isDragging()) {
      gone->hide();
      retired_.append(gone);
    } else {
      delete gone;
    }
  }
  devices_ = std::move(devices);

  emptyState_->setVisible(model_.showsEmptyState());
  placeOverlays();
  // Nodes that were on the map move to their new places; new ones appear at theirs.
  if (relayout && isVisible() && !startPositions_.isEmpty()) {
    relayout_.start();
  } else {
    startPositions_.clear();
    placeItems(1);
  }
}

void NetworkMapScreen::finishRelayout() {
  if (!isRelayouting()) return;
  relayout_.stop();
  startPositions_.clear();
  placeItems(1);
}

namespace {

// How far from a rectangle's centre its edge lies along the unit direction `direction`, for a
// rectangle of half-width `half.width()` and half-height `half.height()`.
double edgeDistance(QSizeF half, QPointF direction) {
  const double x = std::abs(direction.x()) < 1e-9 ? std::numeric_limits<double>::infinity()
                                                  : half.width() / std::abs(direction.x());
  const double y = std::abs(direction.y()) < 1e-9 ? std::numeric_limits<double>::infinity()
                                                  : half.height() / std::abs(direction.y());
  return std::min(x, y);
}

// The air between a group's node and its devices, and between neighbours along a fan.
constexpr double nodeGap = 6;
// The air kept on either side of a device's name.
constexpr double nameGap = 2;
// The zoom buttons' and the switch's distance from the map's edges, and the air kept around them.
constexpr int zoomMargin = 20;
constexpr int overlayMargin = kit::spacingLarge;
constexpr int overlayGap = 4;
// A group's title is drawn no smaller than this, in pixels: the map is fitted no smaller than
// that, and pans where it is larger than its view.
constexpr double readableTitlePixels = 9;
// How far inside the view's edge a device chosen from the keyboard is brought.
constexpr double revealMargin = 12;
// A device's name is drawn no smaller than this, in pixels...
constexpr double smallestNamePixels = 9.5;
// ...and enlarged at most this much over its node's scale to get there.
constexpr double largestNameEnlargement = 2.2;

}  // namespace

double NetworkMapScreen::fanSpread(const MapLayout::Group& group, const MapTransform& transform,
                                   const NetworkMapViewModel::NodeScales& scales,
                                   const QHash<QString, QPointF>& layoutPoints) const {
  // On the ring, group nodes are drawn at their full size (smaller only on a crowded map) and
  // device nodes at no less than 0.65 of theirs (or their group's size), while the layout shrinks
  // with the fit and the zoom: below that a fan's names would run into each other and a lone
  // device would sit on its group's caption. The group's devices move out from its centre, in view
  // points, until neither happens (never in, so a map with room looks as laid out).
  const GroupNodeItem* groupNode = groupItem(group.key);
  if (!scales.spreadFans || !groupNode || group.deviceIDs.empty()) return 1;
  const auto centreFound = layoutPoints.constFind(keyText(group.key));
  if (centreFound == layoutPoints.cend()) return 1;
  const QPointF centre = transform.apply(*centreFound);
  const QSizeF groupHalf = groupNode->footprint().size() * scales.group / 2;
  double spread = 1;
  double widest = 0;
  double radius = 0;
  for (const UUID& id : group.deviceIDs) {
    const DeviceNodeItem* device = deviceItem(id);
    const auto found = layoutPoints.constFind(QStringLiteral("d:") + idText(id));
    if (!device || found == layoutPoints.cend()) continue;
    const QPointF offset = transform.apply(*found) - centre;
    radius = std::hypot(offset.x(), offset.y());
    if (radius < 1e-6) continue;
    const QPointF direction = offset / radius;
    const QSizeF deviceHalf = device->footprint().size() * scales.device / 2;
    widest = std::max(widest, 2 * deviceHalf.width());
    spread = std::max(spread,
                      (edgeDistance(groupHalf, direction) + edgeDistance(deviceHalf, direction) + nodeGap) / radius);
  }
  if (group.deviceIDs.size() > 1 && radius > 1e-6) {
    // Neighbours along the fan stand a chord apart: at least the widest name and a gap.
    const double step = MapLayout::fanArc / static_cast<double>(group.deviceIDs.size() - 1);
    const double chord = 2 * radius * std::sin(step / 2);
    spread = std::max(spread, (widest + nodeGap) / chord);
  }
  return spread;
}

void NetworkMapScreen::placeItems(double progress) {
  const MapTransform transform = model_.transform(QSizeF(view_->viewport()->size()));
  const auto place = [&](QGraphicsItem* item, QPointF target) {
    const auto start = startPositions_.constFind(item);
    item->setPos(start == startPositions_.cend() || progress >= 1 ? target : *start + (target - *start) * progress);
  };
  // A crowded ring (a household fitted in, or zoomed out) draws its router and groups smaller
  // rather than one over another, and their devices no larger than they; a grid draws its nodes
  // at its own scale.
  const NetworkMapViewModel::NodeScales scales = model_.nodeScales(transform);
  router_->setScale(scales.router);
  router_->setPos(transform.apply(QPointF(0, 0)));
  // Layout points by group key and by device id ("d:" before a device's).
  QHash<QString, QPointF> layoutPoints;
  for (const auto& node : model_.groupNodes()) {
    layoutPoints.insert(keyText(node.key), node.position);
    if (GroupNodeItem* item = groupItem(node.key)) {
      item->setScale(scales.group);
      place(item, transform.apply(node.position));
    }
  }
  for (const auto& node : model_.deviceNodes()) {
    layoutPoints.insert(QStringLiteral("d:") + idText(node.id), node.position);
    if (DeviceNodeItem* item = deviceItem(node.id)) item->setScale(scales.device);
  }
  for (const auto& group : model_.groups()) {
    const auto centreFound = layoutPoints.constFind(keyText(group.key));
    const double spread = fanSpread(group, transform, scales, layoutPoints);
    for (const UUID& id : group.deviceIDs) {
      DeviceNodeItem* item = deviceItem(id);
      const auto found = layoutPoints.constFind(QStringLiteral("d:") + idText(id));
      if (!item || found == layoutPoints.cend()) continue;
      const QPointF target = transform.apply(*found);
      if (centreFound == layoutPoints.cend()) {
        place(item, target);
        continue;
      }
      const QPointF centre = transform.apply(*centreFound);
      place(item, centre + (target - centre) * spread);
    }
  }
  showNamesWithRoom();
  if (progress >= 1) startPositions_.clear();
  links_->update();
}

void NetworkMapScreen::showNamesWithRoom() {
  // What the map draws besides the device names: the router, the groups, the devices' discs.
  std::vector<QRectF> taken;
  taken.push_back(router_->sceneBoundingRect());
  for (GroupNodeItem* group : std::as_const(groups_)) taken.push_back(group->mapRectToScene(group->footprint()));
  for (DeviceNodeItem* device : std::as_const(devices_)) {
    if (device->isVisible()) taken.push_back(device->mapRectToScene(device->discArea()));
  }
  // A name goes under its disc where it covers nothing drawn and no name shown before it, in the
  // map's order, and at a size that reads: a node drawn small gets its name enlarged back to that
  // size (a smaller one is a grey smudge, not a name), up to the point where the name would dwarf
  // its disc. The others show on zooming in; the tooltip and a screen reader give every name
  // all the time.
  const double nameSize = DeviceNodeItem::namePixelSize();
  // A name cut by the map's edge is no name either; it shows once the map is panned to it.
  const QRectF inView = QRectF(view_->viewport()->rect());
  for (const auto& node : model_.deviceNodes()) {
    DeviceNodeItem* device = deviceItem(node.id);
    if (!device) continue;
    const double drawnSize = device->scale() * nameSize;
    const double enlarged = drawnSize < smallestNamePixels ? smallestNamePixels / drawnSize : 1;
    const QRectF name = device->mapRectToScene(device->nameArea(enlarged)).adjusted(-nameGap, 0, nameGap, 0);
    bool room = enlarged <= largestNameEnlargement && inView.contains(name);
    for (std::size_t index = 0; room && index < taken.size(); ++index) room = !taken[index].intersects(name);
    device->setNameShown(room, room ? enlarged : 1);
    if (room) taken.push_back(name);
  }
}

void NetworkMapScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeOverlays();
}

bool NetworkMapScreen::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Another text size: the nodes' sizes, and the scale at which a title reads, change with it.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) updateRoom();
  return handled;
}

void NetworkMapScreen::updateRoom() {
  // Not before the controls over the map are made (the view may be resized while they are).
  if (!showOffline_ || !zoomControls_) return;
  MapLayout::Room room;
  room.view = QSizeF(view_->viewport()->size());
  // The switch at the top and the zoom buttons at the foot, with a little air.
  room.overlays = QMarginsF(0, overlayMargin + showOffline_->sizeHint().height() + overlayGap, 0,
                            zoomMargin + zoomControls_->sizeHint().height() + overlayGap);
  room.groupNode = GroupNodeItem::footprintSize();
  room.routerNode = RouterNodeItem::drawnSize();
  room.deviceCaption = DeviceNodeItem::captionHeight();
  room.smallestScale = std::min(1.0, readableTitlePixels / GroupNodeItem::titlePixelSize());
  model_.setRoom(room);
}

void NetworkMapScreen::reveal(const QGraphicsItem& item) {
  // The chosen device may stand beyond the view's edge on a map larger than its view.
  const QRectF shown =
      QRectF(view_->viewport()->rect()).adjusted(revealMargin, revealMargin, -revealMargin, -revealMargin);
  const QRectF area = item.sceneBoundingRect();
  QPointF delta;
  if (area.left() < shown.left()) delta.setX(shown.left() - area.left());
  if (area.right() > shown.right()) delta.setX(shown.right() - area.right());
  if (area.top() < shown.top()) delta.setY(shown.top() - area.top());
  if (area.bottom() > shown.bottom()) delta.setY(shown.bottom() - area.bottom());
  model_.panBy(delta);
}

void NetworkMapScreen::placeOverlays() {
  zoomControls_->adjustSize();
  zoomControls_->move(width() - zoomControls_->width() - zoomMargin, height() - zoomControls_->height() - zoomMargin);
  zoomControls_->raise();
  showOffline_->adjustSize();
  showOffline_->move(width() - showOffline_->width() - overlayMargin, overlayMargin);
  showOffline_->raise();
  const QSize empty = emptyState_->sizeHint().boundedTo(size());
  emptyState_->setGeometry(QRect(QPoint((width() - empty.width()) / 2, (height() - empty.height()) / 2), empty));
  emptyState_->raise();
}

QMenu* NetworkMapScreen::menuAt(QPoint point) {
  QGraphicsItem* item = view_->nodeAt(point);
  if (auto* group = dynamic_cast<GroupNodeItem*>(item)) return groupMenu(group->node());
  if (auto* device = dynamic_cast<DeviceNodeItem*>(item)) {
    const UUID id = device->node().id;
    const std::vector<AccessMenuItem> items = model_.deviceMenu(id);
    if (items.empty()) return nullptr;
    auto* menu = new QMenu;
    fillAccessMenu(*menu, items, [this, id](const AccessAction& action) { model_.deviceMenuChosen(id, action); });
    return menu;
  }
  return nullptr;
}

const QGraphicsItem* NetworkMapScreen::focusedItem() const {
  const auto selected = model_.selection();
  return selected ? deviceItem(*selected) : nullptr;
}

std::vector<NetworkMapScreen::SpokenNode> NetworkMapScreen::spokenNodes() const {
  std::vector<SpokenNode> nodes;
  const auto placed = [this](const QGraphicsItem* item) {
    if (!item || !item->isVisible()) return QRect();
    const QRect inView = view_->mapFromScene(item->sceneBoundingRect()).boundingRect();
    return QRect(view_->viewport()->mapToGlobal(inView.topLeft()), inView.size());
  };
  const auto router = model_.routerNode();
  nodes.push_back(
      {QStringLiteral("router"), router.title, router.address.value_or(QString()), false, false, placed(router_)});
  for (const auto& group : model_.groupNodes()) {
    nodes.push_back({QStringLiteral("group:") + keyText(group.key),
                     group.title + QStringLiteral(", ") + group.countText,
                     {},
                     false,
                     false,
                     placed(groupItem(group.key))});
  }
  for (const auto& device : model_.deviceNodes()) {
    nodes.push_back({QStringLiteral("device:") + idText(device.id), device.spokenName, device.helpText, true,
                     device.isSelected, placed(deviceItem(device.id))});
  }
  return nodes;
}

void NetworkMapScreen::announceFocus() {
  const auto nodes = spokenNodes();
  for (std::size_t index = 0; index < nodes.size(); ++index) {
    if (!nodes[index].isSelected) continue;
    QAccessibleEvent focus(view_, QAccessible::Focus);
    focus.setChild(static_cast<int>(index));
    QAccessible::updateAccessibility(&focus);
  }
}

bool NetworkMapScreen::keyPressed(const QKeyEvent& event) {
  const auto& nodes = model_.deviceNodes();
  switch (event.key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Home:
    case Qt::Key_End: {
      if (nodes.empty()) return true;
      const int count = static_cast<int>(nodes.size());
      int at = -1;
      for (int index = 0; index < count; ++index) {
        if (nodes[static_cast<std::size_t>(index)].isSelected) at = index;
      }
      const bool forward = event.key() == Qt::Key_Right || event.key() == Qt::Key_Down;
      int next = forward ? (at + 1) % count : at <= 0 ? count - 1 : at - 1;
      if (event.key() == Qt::Key_Home) next = 0;
      if (event.key() == Qt::Key_End) next = count - 1;
      model_.deviceClicked(nodes[static_cast<std::size_t>(next)].id);
      if (const QGraphicsItem* chosen = focusedItem()) reveal(*chosen);
      announceFocus();
      view_->viewport()->update();
      return true;
    }
    case Qt::Key_Plus:
    case Qt::Key_Equal: model_.zoomIn(); return true;
    case Qt::Key_Minus: model_.zoomOut(); return true;
    case Qt::Key_0: model_.fitToWindow(); return true;
    default: return false;
  }
}

QMenu* NetworkMapScreen::groupMenu(const NetworkMapViewModel::GroupNode& node) {
  if (!NetworkMapViewModel::hasMenu(node.key)) return nullptr;
  auto* menu = new QMenu;
  QMenu* pause = menu->addMenu(NetworkMapViewModel::pauseMenuTitle(node.title));
  const MapLayout::GroupKey key = node.key;
  for (const PausePreset preset : allCases<PausePreset>()) {
    pause->addAction(pausePresetTitle(preset), this, [this, key, preset] { model_.pauseGroup(key, preset); });
  }
  menu->addAction(QString::fromUtf8(NetworkMapViewModel::resumeAllTitle), this,
                  [this, key] { model_.resumeGroup(key); });
  return menu;
}

}  // namespace hearthwall
