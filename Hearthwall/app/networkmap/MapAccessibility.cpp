/*
 * Lets a screen reader walk the map by answering Qt's accessibility questions from the screen's
 * own list of spoken nodes. A question to a node's interface goes to the view's interface, from
 * there to the NetworkMapScreen that is the view's parent, and is answered from a list fetched for
 * that question. The key is what ties it together: a node interface stores no name, place or
 * state, so nothing has to be told when the map changes. The view's interface registers the node
 * interfaces with Qt, remembers their ids and deletes them when it goes itself.
 */
#include "Hearthwall/app/networkmap/MapAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsView>
#include <QHash>
#include <QPointer>

#include "Hearthwall/app/networkmap/NetworkMapScreen.h"

namespace hearthwall {

namespace {

class MapViewAccessible;

// One node of the map: no object of its own, found again by its key on every question, so a node
// that has left the map answers as no longer valid.
class MapNodeAccessible final : public QAccessibleInterface {
 public:
  MapNodeAccessible(MapViewAccessible* map, QString key) : map_(map), key_(std::move(key)) {}

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text kind) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override;

  const QString& key() const { return key_; }

 private:
  std::optional<NetworkMapScreen::SpokenNode> node() const;

  // Not owned. The pointer stays good because the view's interface deletes its registered nodes in
  // its own destructor.
  MapViewAccessible* map_;
  QString key_;
};

// The map view: a list of its nodes. Made by Qt for the view when a reader first asks, deleted by
// Qt with the view; the node interfaces it handed out go with it.
class MapViewAccessible final : public QAccessibleWidget {
 public:
  explicit MapViewAccessible(QGraphicsView* view) : QAccessibleWidget(view, QAccessible::List) {}
  ~MapViewAccessible() override {
    for (const QAccessible::Id id : std::as_const(nodes_)) QAccessible::deleteAccessibleInterface(id);
  }

  bool viewHasFocus() const { return widget() && widget()->hasFocus(); }
  // The view has to be a direct child of the screen; under any other parent the cast gives null
  // and the map reads as an empty list.
  NetworkMapScreen* screen() const {
    return widget() ? dynamic_cast<NetworkMapScreen*>(widget()->parentWidget()) : nullptr;
  }
  std::vector<NetworkMapScreen::SpokenNode> spokenNodes() const {
    const NetworkMapScreen* map = screen();
    return map ? map->spokenNodes() : std::vector<NetworkMapScreen::SpokenNode>{};
  }

  int childCount() const override { return static_cast<int>(spokenNodes().size()); }
  QAccessibleInterface* child(int index) const override {
    const auto nodes = spokenNodes();
    if (index < 0 || index >= static_cast<int>(nodes.size())) return nullptr;
    return nodeInterface(nodes[static_cast<std::size_t>(index)].key);
  }
  // Compares keys, not pointers, and counts in the same order child() indexes. An interface that
  // is not a map node, or a node that has left, gives -1.
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto* node = dynamic_cast<const MapNodeAccessible*>(child);
    if (!node) return -1;
    const auto nodes = spokenNodes();
    for (std::size_t index = 0; index < nodes.size(); ++index) {
      if (nodes[index].key == node->key()) return static_cast<int>(index);
    }
    return -1;
  }
  // Takes screen coordinates; where two nodes overlap, the earlier one in the list answers.
  QAccessibleInterface* childAt(int x, int y) const override {
    for (const auto& node : spokenNodes()) {
      if (node.globalRect.contains(x, y)) return nodeInterface(node.key);
    }
    return nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    if (!widget() || !widget()->hasFocus()) return nullptr;
    for (const auto& node : spokenNodes()) {
      if (node.isSelected) return nodeInterface(node.key);
    }
    return nullptr;
  }

 private:
  // The one interface of a node, made the first time it is asked for.
  QAccessibleInterface* nodeInterface(const QString& key) const {
    // Qt may have dropped the interface behind a remembered id. The lookup then gives null, and a
    // new one is made below whose id replaces the old.
    if (const auto found = nodes_.constFind(key); found != nodes_.cend()) {
      if (QAccessibleInterface* known = QAccessible::accessibleInterface(*found)) return known;
    }
    auto* made = new MapNodeAccessible(const_cast<MapViewAccessible*>(this), key);
    nodes_.insert(key, QAccessible::registerAccessibleInterface(made));
    return made;
  }

  // Mutable because const questions such as child() fill it. Keys of nodes that left stay here, so
  // a node that returns under its key gets the same interface back.
  mutable QHash<QString, QAccessible::Id> nodes_;
};

std::optional<NetworkMapScreen::SpokenNode> MapNodeAccessible::node() const {
  for (auto& node : map_->spokenNodes()) {
    if (node.key == key_) return node;
  }
  return std::nullopt;
}

bool MapNodeAccessible::isValid() const { return map_->isValid() && node().has_value(); }
QAccessibleInterface* MapNodeAccessible::parent() const { return map_; }

QString MapNodeAccessible::text(QAccessible::Text kind) const {
  const auto found = node();
  if (!found) return {};
  if (kind == QAccessible::Name) return found->name;
  if (kind == QAccessible::Description) return found->description;
  return {};
}

QRect MapNodeAccessible::rect() const {
  const auto found = node();
  return found ? found->globalRect : QRect();
}

QAccessible::State MapNodeAccessible::state() const {
  QAccessible::State state;
  const auto found = node();
  if (!found) {
    state.invisible = true;
    return state;
  }
  // A node without area counts as invisible. Focus needs both the selection and the view's
  // keyboard focus, in step with focusChild().
  state.invisible = found->globalRect.isEmpty();
  if (found->isDevice) {
    state.focusable = true;
    state.selectable = true;
    state.selected = found->isSelected;
    state.focused = found->isSelected && map_->viewHasFocus();
  }
  return state;
}

// Null leaves every other object to Qt's remaining factories.
QAccessibleInterface* mapFactory(const QString&, QObject* object) {
  auto* view = qobject_cast<QGraphicsView*>(object);
  if (!view || view->objectName() != QLatin1String(mapViewName)) return nullptr;
  return new MapViewAccessible(view);
}

}  // namespace

// Has to run before the map view is first asked about, as Qt keeps the interface it once made for
// an object.
void installMapAccessibility() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(mapFactory);
}

}  // namespace hearthwall
