#pragma once
// The device access controls as widgets: a device's context menu (the device list's rows and the
// map's nodes fill a QMenu with it) and the inspector's "Internet access" section, which draws
// AccessControlsViewModel and redraws on each of its changes; its 30 s timeline is a timer here.
// Main thread only.
#include <functional>
#include <vector>

#include <QColor>
#include <QWidget>

#include "Hearthwall/viewmodels/devices/AccessControlsViewModel.h"

class QMenu;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace hearthwall {

namespace kit {
class FormSection;
class PlainTextLabel;
class SymbolView;
}  // namespace kit

// Adds the items to `menu` (an inactive item stays disabled; a submenu becomes one); choosing an
// item calls `trigger` with its action.
void fillAccessMenu(QMenu& menu, const std::vector<AccessMenuItem>& items, std::function<void(AccessAction)> trigger);

// The body of the "Internet access" section: it adds the status row and itself to `section`.
class DeviceAccessSection : public QWidget {
 public:
  // The section takes this widget; `model` must outlive it (make it a child of the same parent).
  DeviceAccessSection(kit::FormSection& section, AccessControlsViewModel& model);

 private:
  void refresh();
  // The buttons are made anew only when they change: an open pause menu stays open through the
  // 30 s clock and the daemon's polls. A button that held the focus hands it to the one that
  // takes its place (Block to Unblock, Pause to Resume), and the new buttons keep their place in
  // the Tab order.
  void showActions(const std::optional<AccessControlsViewModel::ActionsRow>& actions);
  void placeInTabOrder(const std::vector<QPushButton*>& pushes);

  AccessControlsViewModel& model_;
  kit::SymbolView* statusSymbol_;
  kit::PlainTextLabel* statusLabel_;
  QVBoxLayout* body_;
  kit::PlainTextLabel* thisComputer_ = nullptr;
  QWidget* actionsRow_ = nullptr;
  std::optional<AccessControlsViewModel::ActionsRow> shownActions_;
  bool actionsShown_ = false;
  QWidget* line_ = nullptr;
  kit::SymbolView* lineSymbol_ = nullptr;
  kit::PlainTextLabel* lineText_ = nullptr;
  kit::PlainTextLabel* routerError_ = nullptr;
  QTimer* timeline_;
};

}  // namespace hearthwall
