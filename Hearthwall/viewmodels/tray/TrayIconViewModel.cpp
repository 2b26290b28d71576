/*
 * Turns two followed values, the show-in-tray choice and the daemon's state, into signals for the
 * icon, and works out the symbol from the current state whenever it is asked. Without services the
 * constructor returns early: nothing is followed, the symbol stays the trouble one and the notice
 * is never due.
 */
#include "Hearthwall/viewmodels/tray/TrayIconViewModel.h"

#include "Hearthwall/viewmodels/kit/ObservedValue.h"

namespace hearthwall {

TrayIconViewModel::TrayIconViewModel(HearthwallApp& app, QObject* parent) : QObject(parent), app_(app) {
  const AppServices* services = app_.services();
  if (!services) return;
  helperManager_ = app_.helperManager();
  follow(services->notifications->showInTray(), this, [this](bool) { emit presenceChanged(); });
  // Only a move into or out of running changes the symbol; other changes of state say nothing.
  auto wasRunning = std::make_shared<bool>(helperManager_->state().get().kind() == HelperState::Kind::running);
  follow(helperManager_->state(), this, [this, wasRunning](const HelperState& state) {
    const bool running = state.kind() == HelperState::Kind::running;
    if (running == *wasRunning) return;
    *wasRunning = running;
    emit symbolChanged();
  });
}

QString TrayIconViewModel::symbolName() const {
  const bool running = helperManager_ && helperManager_->state().get().kind() == HelperState::Kind::running;
  return QString::fromLatin1(running ? runningSymbol : troubleSymbol);
}

bool TrayIconViewModel::noTrayNoticeDue() const {
  const AppServices* services = app_.services();
  // A key that was never set reads as not shown, so the notice is due on a first start.
  return services && !services->defaults->boolean(noTrayNoticeShownKey).value_or(false);
}

void TrayIconViewModel::noTrayNoticeShown() {
  if (const AppServices* services = app_.services()) services->defaults->set(noTrayNoticeShownKey, true);
}

}  // namespace hearthwall
