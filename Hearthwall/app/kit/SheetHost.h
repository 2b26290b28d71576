#pragma once
// Sheets stay inside the main window: a presented sheet is a card in the middle of the window,
// over a dimmed layer that covers the whole window and takes every click and key meant for what
// lies under it, and the keyboard focus stays inside the card (Tab cycles through its controls).
// Return presses the focused push or tool button, else the sheet's default button. A dismissable sheet ends on Escape
// (pressing its cancel button when it has one) or when it is closed; a non-dismissable one ignores both and ends only
// when its own buttons call dismiss(). To a screen reader the card is a modal dialog named by the sheet's accessible
// name (else its window title) and described by its accessible description; the dimmed layer is no Tab stop. A sheet
// lower than its content where the window is low (a large scale on a small screen) scrolls up and down inside the card,
// never sideways, and a control the focus moves to is scrolled into view. Sheets stack: the latest one is on top and
// has the keyboard. Main thread only; the host lives as long as its window.
#include <functional>
#include <vector>

#include <QPointer>
#include <QWidget>

class QAbstractButton;

namespace hearthwall::kit {

class SheetOverlay;

struct SheetOptions {
  // Escape and the sheet's own close end it; otherwise only dismiss() does.
  bool dismissable = true;
  // Runs once the sheet has ended, whichever way.
  std::function<void()> onDismiss = {};
};

class SheetHost {
 public:
  // `window` is the window whose content the sheets cover.
  explicit SheetHost(QWidget* window);
  ~SheetHost();
  SheetHost(const SheetHost&) = delete;
  SheetHost& operator=(const SheetHost&) = delete;

  // Shows `sheet` above any sheet already shown and moves the keyboard focus into it; the host
  // owns the sheet from now on and deletes it when it ends.
  void present(QWidget* sheet, SheetOptions options = {});
  // Ends `sheet`: hides it, runs its onDismiss and deletes it once control returns to the event
  // loop. The focus goes to the sheet below, else back where it was before the first sheet, else
  // (nothing had it, or that control is gone or hidden) to the window's first control, so the
  // keyboard is never left with nothing. False when it is not presented here.
  bool dismiss(QWidget* sheet);

  bool isPresented(const QWidget* sheet) const;
  // The sheet on top, or none.
  QWidget* topSheet() const;
  int count() const;
  QWidget* window() const { return window_; }

  // Marks `button` as the one Escape presses in a dismissable sheet (an alert's "Cancel").
  static void setCancelButton(QAbstractButton* button);
  // Names the control `sheet` opens on (and returns to when a sheet above it ends) in place of its
  // first control: a sheet whose first Tab stop is a way out rather than the way on. None (or a
  // control gone or hidden) leaves the first.
  static void setInitialFocus(QWidget* sheet, QWidget* control);
  // Moves the focus to the first control of `area` that Tab stops at, in the window's Tab order;
  // false when it has none.
  static bool focusFirstControl(QWidget* area);

 private:
  friend class SheetOverlay;
  void escape(SheetOverlay* overlay);

  QPointer<QWidget> window_;
  std::vector<QPointer<SheetOverlay>> overlays_;  // bottom to top
  QPointer<QWidget> focusBefore_;                 // where the focus returns when the last sheet ends
};

}  // namespace hearthwall::kit
