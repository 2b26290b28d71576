#pragma once
// The network map's three kinds of node as scene items: the router tile at the centre, a group
// disc per person (and the dashed one of the unassigned devices) and a device disc with its ring,
// type symbol, access badge and name. Each draws what the map's view model says and passes the
// user's clicks, drags and drops back to it (the map screen builds the context menus); none holds
// state of its own beyond the drawing's animation. Every item is centred on its position (the map places the centre).
// Main thread only.
#include <QGraphicsItem>
#include <QVariantAnimation>

#include "Hearthwall/viewmodels/networkmap/NetworkMapViewModel.h"

class QMimeData;

namespace hearthwall {

class RouterNodeItem final : public QGraphicsItem {
 public:
  explicit RouterNodeItem(NetworkMapViewModel::RouterNode node);
  void setNode(NetworkMapViewModel::RouterNode node);

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
  // What the node draws at scale 1, its shadow included, with the address line.
  static QSizeF drawnSize();

 private:
  NetworkMapViewModel::RouterNode node_;
};

class GroupNodeItem final : public QGraphicsItem {
 public:
  // `map` takes the drops and the menu's choices; none in a gallery.
  GroupNodeItem(NetworkMapViewModel::GroupNode node, NetworkMapViewModel* map);
  void setNode(NetworkMapViewModel::GroupNode node);
  const NetworkMapViewModel::GroupNode& node() const { return node_; }
  // The disc's scale now (1, or on its way to 1.12 while targeted).
  double discScale() const { return discScale_; }
  // What the node shows (the disc, its title and its count), without the room kept for the
  // targeted disc's swell: what the group's devices must stay clear of.
  QRectF footprint() const;
  // The footprint's size (the same for every group) and the title's text size, in pixels at
  // scale 1.
  static QSizeF footprintSize();
  static double titlePixelSize();

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

 protected:
  void dragEnterEvent(QGraphicsSceneDragDropEvent* event) override;
  void dragLeaveEvent(QGraphicsSceneDragDropEvent* event) override;
  void dropEvent(QGraphicsSceneDragDropEvent* event) override;

 private:
  NetworkMapViewModel::GroupNode node_;
  NetworkMapViewModel* map_;
  double discScale_ = 1;
  QVariantAnimation scaling_;
};

class DeviceNodeItem final : public QGraphicsItem {
 public:
  DeviceNodeItem(NetworkMapViewModel::DeviceNode node, NetworkMapViewModel* map);
  void setNode(NetworkMapViewModel::DeviceNode node);
  const NetworkMapViewModel::DeviceNode& node() const { return node_; }
  // The device's own drag is running (its loop runs inside this item's event handler).
  bool isDragging() const { return dragging_; }
  // The name under the disc is drawn only where the map has room for it (and it is large enough
  // to read); otherwise the tooltip and a screen reader still give it.
  // `enlarged` draws it that many times its natural size, so that a node drawn small (a crowded
  // or zoomed-out map) still has a name that reads.
  void setNameShown(bool shown, double enlarged = 1);
  bool nameShown() const { return nameShown_; }
  // The disc with its badge, and the name as drawn (at `enlarged` times its size), in item coordinates.
  QRectF discArea() const;
  QRectF nameArea(double enlarged) const;
  QRectF nameArea() const { return nameArea(nameEnlarged_); }
  // The caption's text size in item units (its pixel size when the item is drawn at scale 1).
  static double namePixelSize();
  // What stands under the disc: the gap and the name's line, in item units.
  static double captionHeight();

  // The disc and the name at their natural size, centred on the node's position.
  QRectF footprint() const;
  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  // What a drag of the device carries: its id as plain text.
  static QMimeData* dragData(const UUID& id);

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  NetworkMapViewModel::DeviceNode node_;
  NetworkMapViewModel* map_;
  bool dragging_ = false;
  bool nameShown_ = true;
  double nameEnlarged_ = 1;
};

}  // namespace hearthwall
