#pragma once
// The tray window's content: the logo with the daemon's status dot, the status line, the lookups
// stopped today, a row per person with Pause (five choices) or Resume, the devices that are off
// right now with Resume or Unblock, and "Open Hearthwall" / "Quit Hearthwall". It draws
// TrayViewModel, forwards every action to it, and asks it for the day's figures when shown.
//
// Everything is built once and updated in place: a row stays while its person or device does, so
// an open Pause menu stays open while the daemon's state and the lookups change around it, and
// the window (whose layout keeps it at this content's size) shrinks and grows with the rows. Held
// to a maximum height (the screen's), the rows scroll between the header and Open and Quit.
// The rows never grow wider than the window: long names are cut with "…" (whole in the tooltip
// and for a screen reader), and every button says whose it is ("Pause Ben", "Unblock Leo's
// tablet"). The keyboard stays with what it acted on: after Pause or Resume the focus is on the
// same person's other button, after a device's row goes on the row that takes its place. Shown,
// the first row has the focus.
// Main thread only; the frame makes one per showing of the tray window.
#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "Hearthwall/viewmodels/tray/TrayViewModel.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace hearthwall {

namespace kit {
class AvatarView;
class ElidedLabel;
class PlainTextLabel;
class StatusDot;
class SymbolView;
template <class Parts>
class KeyedRows;
}  // namespace kit

class TrayView : public QWidget {
 public:
  // Takes the view model; `openMainWindow` and `quit` are the frame's.
  TrayView(TrayViewModel* model, std::function<void()> openMainWindow, std::function<void()> quit,
           QWidget* parent = nullptr);
  ~TrayView() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct PersonParts {
    QWidget* content = nullptr;
    kit::AvatarView* avatar = nullptr;
    kit::ElidedLabel* name = nullptr;
    QPushButton* pause = nullptr;
    QPushButton* resume = nullptr;
  };
  struct DeviceParts {
    QWidget* content = nullptr;
    kit::SymbolView* symbol = nullptr;
    kit::ElidedLabel* name = nullptr;
    kit::ElidedLabel* label = nullptr;
    QPushButton* button = nullptr;
  };
  PersonParts makePerson(const QString& key);
  DeviceParts makeDevice(const QString& key);
  void render();
  // The first row's button (Open Hearthwall when there are no rows).
  QWidget* firstStop() const;

  TrayViewModel* model_;
  kit::StatusDot* dot_;
  kit::PlainTextLabel* status_;
  kit::PlainTextLabel* stopped_;
  QScrollArea* rows_;
  QWidget* peopleDivider_;
  QVBoxLayout* people_;
  std::unique_ptr<kit::KeyedRows<PersonParts>> personRows_;
  QWidget* offDivider_;
  kit::PlainTextLabel* offHeading_;
  QVBoxLayout* devices_;
  std::unique_ptr<kit::KeyedRows<DeviceParts>> deviceRows_;
  std::vector<QString> deviceKeys_;
  QPushButton* open_ = nullptr;
  QPushButton* quit_ = nullptr;
  bool focusedOnce_ = false;
};

}  // namespace hearthwall
