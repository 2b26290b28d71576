/*
 * The constructor builds the rows once from Sidebar::sections(), and afterwards only the highlight
 * changes. Each selectable row stores its SidebarItem as an int, which links the list and the
 * model in both directions. A choice in the list goes out through itemSelectionChanged to root_,
 * and the model's selectionChanged brings showSelection() back to mark the matching row.
 */
#include "Hearthwall/app/frame/SidebarView.h"

#include <QListWidget>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/viewmodels/frame/RootViewModel.h"
#include "Hearthwall/viewmodels/frame/Sidebar.h"

namespace hearthwall {

namespace {

// Rows carry their item; section headers carry none and cannot be chosen.
constexpr int itemRole = Qt::UserRole;

}  // namespace

SidebarView::SidebarView(RootViewModel& root, QWidget* badge, QWidget* parent)
    : QWidget(parent), root_(root), list_(new QListWidget), badge_(badge) {
  setObjectName(QStringLiteral("sidebar"));
  setMinimumWidth(Sidebar::minimumWidth);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kit::color(kit::ColorRole::groupedBackground));
  // The list's viewport is painted with Base and this widget with Window, so both get one colour.
  palette.setColor(QPalette::Base, kit::color(kit::ColorRole::groupedBackground));
  setPalette(palette);

  list_->setFrameShape(QFrame::NoFrame);
  list_->setAccessibleName(QStringLiteral("Sidebar"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setIconSize(QSize(18, 18));
  list_->setSpacing(1);
  list_->setPalette(palette);
  for (const SidebarSectionRows& section : Sidebar::sections()) {
    auto* header = new QListWidgetItem(section.header, list_);
    header->setFlags(Qt::NoItemFlags);
    QFont font = kit::font(kit::FontRole::caption);
    font.setWeight(QFont::DemiBold);
    header->setFont(font);
    header->setForeground(kit::color(kit::ColorRole::secondaryText));
    // A little air above each section's header.
    header->setSizeHint(QSize(0, QFontMetrics(font).height() + 14));
    header->setTextAlignment(Qt::AlignLeft | Qt::AlignBottom);
    for (const SidebarRow& row : section.rows) {
      auto* entry = new QListWidgetItem(kit::SymbolCatalog::shared().icon(row.symbol), row.title, list_);
      entry->setData(itemRole, static_cast<int>(row.item));
      // The zero width leaves the row as wide as the list; only the height counts.
      entry->setSizeHint(QSize(0, 28));
    }
  }
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
    const auto chosen = list_->selectedItems();
    // A cleared list, as after Ctrl+click on the chosen row, leaves the root's selection as it is.
    if (chosen.isEmpty()) return;
    root_.setSelection(static_cast<SidebarItem>(chosen.front()->data(itemRole).toInt()));
  });
  connect(&root_, &RootViewModel::selectionChanged, this, [this] { showSelection(); });

  auto* column = new QVBoxLayout(this);
  // The rows' highlight stands clear of the column's edges.
  column->setContentsMargins(kit::spacing, kit::spacing, kit::spacing, 0);
  column->setSpacing(0);
  column->addWidget(list_, 1);
  auto* foot = new QVBoxLayout;
  // 10 around the badge, less the column's own margin at the sides.
  foot->setContentsMargins(Sidebar::badgePadding - kit::spacing, Sidebar::badgePadding,
                           Sidebar::badgePadding - kit::spacing, Sidebar::badgePadding);
  foot->addWidget(badge_);
  column->addLayout(foot);
  // The connection reports later changes only, so the selection the model already holds is shown
  // here.
  showSelection();
}

void SidebarView::showSelection() {
  // Without this, clearing and selecting below would emit itemSelectionChanged and call
  // setSelection() from within the model's own notification. The selection model is a separate
  // object, so the highlight still updates.
  const QSignalBlocker quiet(list_);
  list_->clearSelection();
  const auto selection = root_.selection();
  if (!selection) return;
  for (int index = 0; index < list_->count(); ++index) {
    QListWidgetItem* entry = list_->item(index);
    // A header's missing data would convert to 0 and match an item whose value is 0, hence the
    // isValid() test first.
    if (entry->data(itemRole).isValid() && entry->data(itemRole).toInt() == static_cast<int>(*selection)) {
      entry->setSelected(true);
      // Arrow keys start from the current row; NoUpdate moves it without touching the selection.
      list_->setCurrentItem(entry, QItemSelectionModel::NoUpdate);
    }
  }
}

}  // namespace hearthwall
