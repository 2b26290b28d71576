#pragma once
// The left column of the main window: the six screens in their three titled sections, one row
// each with its title and symbol, and the daemon's status badge at the foot. Choosing a row sets
// the root's selection, and the row of the root's selection is shown selected (none when it has
// none). Main thread only; lives inside the root view.
#include <QWidget>

class QListWidget;

namespace hearthwall {

class RootViewModel;

class SidebarView : public QWidget {
 public:
  // `badge` is the status badge (the sidebar takes it); `root` must outlive the sidebar.
  SidebarView(RootViewModel& root, QWidget* badge, QWidget* parent = nullptr);

  QListWidget* list() const { return list_; }
  QWidget* badge() const { return badge_; }

 private:
  void showSelection();

  RootViewModel& root_;
  QListWidget* list_;
  QWidget* badge_;
};

}  // namespace hearthwall
