#pragma once
// An alert: a small sheet with a title, a message and a row of buttons, shown on a SheetHost.
// Pressing a button ends the alert and then runs the button's action. The alert opens with the
// focus on its default button: the first plain one, else the cancel button, else the first
// destructive one, so Return never deletes where Cancel is offered unless the keyboard moved to
// the destructive button (Return presses the focused button, as in every desktop dialog); Tab
// goes through the buttons in the order shown. Escape presses the cancel button, and an alert
// without one ignores Escape. The message is plain
// text (it usually carries an error's own words) and can be selected; it may change while the
// alert is up. Main thread only.
#include <functional>

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QPushButton;

namespace hearthwall::kit {

class PlainTextLabel;
class SheetHost;

enum class ButtonRole { normal, cancel, destructive };

class AlertSheet : public QWidget {
 public:
  explicit AlertSheet(const QString& title, const QString& message = {}, QWidget* parent = nullptr);

  // Adds a button, placed after those added before; pressing it ends the alert, then runs `action`.
  QPushButton* addButton(const QString& text, ButtonRole role = ButtonRole::normal, std::function<void()> action = {});

  void setMessage(const QString& message);
  QString title() const;
  QString message() const;

  // Shows the alert on `host`, which owns it from then on; `onDismiss` runs once it has ended,
  // whichever way (a button, Escape).
  void present(SheetHost& host, std::function<void()> onDismiss = {});

 private:
  PlainTextLabel* title_;
  PlainTextLabel* message_;
  QHBoxLayout* buttons_;
  SheetHost* host_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* firstNormal_ = nullptr;
  QPushButton* firstDestructive_ = nullptr;
};

}  // namespace hearthwall::kit
