#pragma once
// The tray window's content: the logo with the daemon's status dot, the status line, the lookups
// stopped today, a row per person with Pause (five choices) or Resume, the devices that are off
// right now with Resume or Unblock, and "Open Hearthwall" / "Quit Hearthwall". It draws
// MenuBarViewModel, forwards every action to it, and asks it for the day's figures when shown.
// Main thread only; the frame makes one per showing of the tray window.
#include <functional>

#include <QWidget>

#include "Hearthwall/viewmodels/MenuBarViewModel.h"

class QVBoxLayout;

namespace hearthwall {

class MenuBarView : public QWidget {
 public:
  // Takes the view model; `openMainWindow` and `quit` are the frame's.
  MenuBarView(MenuBarViewModel* model, std::function<void()> openMainWindow, std::function<void()> quit,
              QWidget* parent = nullptr);

 private:
  void render();

  MenuBarViewModel* model_;
  QVBoxLayout* rows_;
};

}  // namespace hearthwall
