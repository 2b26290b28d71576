#pragma once
// The whole content of the main window: the sidebar, the chosen screen and, beside the map and
// the device list, the device inspector, split in three panes; above the screen its toolbar (the
// scan button and the screen's title on the leading side, the inspector toggle and the app-lock
// button on the trailing side) and, over the device screens, the discovery banner. It presents the
// first-run setup as a sheet nobody can dismiss but the setup itself, and the alert of a failed
// change. The logic is RootViewModel's; the views in the slots come from FrameSlots. When it first
// comes on screen it starts the services' work.
//
// Main thread only; one per main window, inside it: its sheets go to the window's SheetHost.
#include <memory>

#include <QPointer>
#include <QWidget>

#include "Hearthwall/app/frame/FrameSlots.h"
#include "Hearthwall/app/kit/AlertSheet.h"
#include "Hearthwall/viewmodels/frame/RootViewModel.h"

class QLabel;
class QSplitter;
class QToolButton;

namespace hearthwall {

namespace kit {
class SheetHost;
}  // namespace kit

class SidebarView;

class RootView : public QWidget {
 public:
  // The sidebar's and the inspector's widths; the inspector starts at its ideal.
  static constexpr int inspectorMinimumWidth = 280;
  static constexpr int inspectorIdealWidth = 320;
  static constexpr int inspectorMaximumWidth = 420;

  RootView(ViewEnvironment environment, FrameSlots views, kit::SheetHost& sheets, QWidget* parent = nullptr);
  ~RootView() override;

  RootViewModel& model() const { return *model_; }

  // Its parts, as they are now (for the window's tests).
  SidebarView* sidebar() const { return sidebar_; }
  QWidget* screen() const { return screen_; }
  QWidget* discoveryBanner() const { return banner_; }
  QWidget* scanToolbarItem() const { return scanItem_; }
  QLabel* title() const { return title_; }
  QToolButton* inspectorToggle() const { return inspectorToggle_; }
  QToolButton* lockButton() const { return lockButton_; }
  QWidget* inspectorPanel() const { return inspectorPanel_; }
  QWidget* inspector() const { return inspector_; }
  QWidget* onboardingSheet() const { return onboardingSheet_; }
  kit::AlertSheet* alert() const { return alert_; }

 protected:
  // The first time the root comes on screen it starts the services' work.
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeToolbar();
  // The toolbar's buttons drop their words (keeping them as their names and tooltips) where the
  // bar is too narrow for them and the whole title.
  void fitToolbar();
  // The toolbar (and its hairline) only while it holds something: a screen with its own title
  // (people, settings) would else sit under an empty band.
  void showToolbar();
  // The inspector beside the screen, or under it where the window is too narrow for both.
  void placeInspector();
  // Builds the chosen screen with its additions when the screen shown changes.
  void showScreen();
  void showInspector();
  // The inspector is there to see: shown and wider than nothing.
  bool inspectorOnScreen() const;
  void rebuildInspector();
  void showLock();
  void showOnboarding();
  void showAlert();
  // The lock's polkit action is missing: said once in the window's notice strip.
  void showLockNotice();

  FrameSlots slots_;
  kit::SheetHost& sheets_;
  std::unique_ptr<RootViewModel> model_;
  bool appeared_ = false;

  SidebarView* sidebar_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QWidget* toolbarLine_ = nullptr;
  QWidget* scanSlot_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* inspectorToggle_ = nullptr;
  QToolButton* lockButton_ = nullptr;
  QWidget* bannerSlot_ = nullptr;
  QWidget* screenSlot_ = nullptr;
  QSplitter* panes_ = nullptr;
  QWidget* inspectorPanel_ = nullptr;

  std::optional<SidebarItem> shownItem_;
  QPointer<QWidget> screen_;
  QPointer<QWidget> banner_;
  QPointer<QWidget> scanItem_;
  QPointer<QWidget> inspector_;
  QPointer<QWidget> onboardingSheet_;
  QPointer<kit::AlertSheet> alert_;
};

}  // namespace hearthwall
