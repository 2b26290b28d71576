#pragma once
// The main window's network map: the router in the middle, a node per person on a ring around
// it, the unassigned devices' node, every device fanned out around its group and the lines that
// join them, drawn on a QGraphicsView whose scene is the view's own rectangle (on the ring nodes
// keep their size while their places follow the zoom). A household the ring can't show with names
// that read stands in a grid fitted to the view instead, its nodes drawn at its scale; a grid too
// big for the view at that size is panned, by dragging, with the wheel, or to the device the
// keyboard chooses. Over it: the zoom controls in the bottom-trailing corner, the "Show Offline"
// switch in the top-trailing one, and the empty state while no device is stored. Clicks, drags,
// drops, pinches and context menus go to NetworkMapViewModel; a change of groups moves the nodes
// to their new places in 0.3 s. From the keyboard, the map takes the focus and its arrows choose
// devices (the chosen one ringed), the menu key opens that device's menu; a screen reader finds
// every node as an item of the map (MapAccessibility).
//
// One per visit of the map, made by its screen factory; main thread only.
#include <QGraphicsView>
#include <vector>

#include <QHash>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "Hearthwall/viewmodels/networkmap/NetworkMapViewModel.h"

class QKeyEvent;
class QMenu;
class QToolButton;

namespace hearthwall {

class DeviceNodeItem;
class GroupNodeItem;
class RouterNodeItem;
class LinkLayerItem;

namespace kit {
class EmptyStatePanel;
}

class NetworkMapScreen : public QWidget {
 public:
  NetworkMapScreen(const ViewEnvironment& environment, DeviceSelection& root, ViewClock clock = {},
                   QWidget* parent = nullptr);
  ~NetworkMapScreen() override;

  NetworkMapViewModel& model() { return model_; }
  QGraphicsView* mapView() const;
  // The nodes on the map now, for the tests and the screenshots.
  RouterNodeItem* routerItem() const { return router_; }
  GroupNodeItem* groupItem(const MapLayout::GroupKey& key) const;
  DeviceNodeItem* deviceItem(const UUID& id) const;
  // The context menu of what lies at `point` (viewport coordinates): a person's pause menu, a
  // device's access menu, or none (background, router, the unassigned group). The caller owns it.
  QMenu* menuAt(QPoint point);
  // The map's nodes as a screen reader lists them (the map view's accessible children): the
  // router, each group, each device, with their names and places on the screen.
  struct SpokenNode {
    QString key;  // "router", "group:<person's id or empty>", "device:<id>"
    QString name;
    QString description;
    bool isDevice = false;
    bool isSelected = false;
    QRect globalRect;
  };
  std::vector<SpokenNode> spokenNodes() const;
  // The node items' places are being animated.
  bool isRelayouting() const { return relayout_.state() == QAbstractAnimation::Running; }
  void finishRelayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  class MapView;
  friend class MapView;
  friend class LinkLayerItem;

  void rebuilt(bool relayout);
  // The item of `node`: taken out of `shown` when it is there, else a new one in the scene.
  template <class Item, class Node>
  Item* nodeItem(QHash<QString, Item*>& shown, const QString& key, const Node& node, qreal layer);
  // Moves every node to where the transform puts it, `progress` of the way from where the
  // current relayout started (1: all the way).
  void placeItems(double progress = 1);
  // How much farther than laid out a group's devices stand from its centre on screen (1 or more),
  // so that no name runs into its neighbour's and no device covers the group's caption.
  double fanSpread(const MapLayout::Group& group, const MapTransform& transform,
                   const NetworkMapViewModel::NodeScales& scales, const QHash<QString, QPointF>& layoutPoints) const;
  // Tells the view model the view's size and the nodes' sizes at the text size now.
  void updateRoom();
  // Pans just enough to bring `item` inside the view.
  void reveal(const QGraphicsItem& item);
  // Shows each device's name where it has room and reads, hides it elsewhere.
  void showNamesWithRoom();
  void placeOverlays();
  QMenu* groupMenu(const NetworkMapViewModel::GroupNode& node);
  // The keyboard on the map: arrows and Home/End choose a device, + / - / 0 zoom; false for a key
  // the map leaves to the view.
  bool keyPressed(const QKeyEvent& event);
  // The chosen device's node, which wears the focus ring while the map has the keyboard.
  const QGraphicsItem* focusedItem() const;
  // Tells a screen reader that the chosen node is now the one in focus.
  void announceFocus();

  NetworkMapViewModel model_;
  MapView* view_;
  QGraphicsScene* scene_;
  LinkLayerItem* links_;
  RouterNodeItem* router_;
  QHash<QString, GroupNodeItem*> groups_;    // by the key's text: a person's id, or ""
  QHash<QString, DeviceNodeItem*> devices_;  // by the id's text
  // Nodes of devices that left the map while their own drag was running: hidden, and deleted
  // once the drag is over (the drag's loop still runs inside the item).
  QList<DeviceNodeItem*> retired_;
  // Where each node stood in the view when the running relayout began.
  QHash<QGraphicsItem*, QPointF> startPositions_;
  QVariantAnimation relayout_;
  QWidget* zoomControls_ = nullptr;
  QToolButton* showOffline_ = nullptr;
  kit::EmptyStatePanel* emptyState_;
};

}  // namespace hearthwall
