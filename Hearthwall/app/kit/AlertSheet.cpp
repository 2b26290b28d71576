#include "Hearthwall/app/kit/AlertSheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall::kit {

AlertSheet::AlertSheet(const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent),
      title_(new PlainTextLabel(title)),
      message_(new PlainTextLabel(message)),
      buttons_(new QHBoxLayout) {
  setTextStyle(title_, FontRole::headline);
  title_->setWordWrap(true);
  message_->setWordWrap(true);
  message_->setSelectable(true);
  message_->setVisible(!message.isEmpty());
  buttons_->setSpacing(spacing);
  buttons_->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  layout->addWidget(title_);
  layout->addWidget(message_);
  layout->addSpacing(spacing);
  layout->addLayout(buttons_);
  setFixedWidth(380);
  // The sheet's card reads these as the dialog's name and description.
  setWindowTitle(title);
  setAccessibleDescription(message);
}

QPushButton* AlertSheet::addButton(const QString& text, ButtonRole role, std::function<void()> action) {
  auto* button = new QPushButton(text);
  button->setAutoDefault(false);
  if (role == ButtonRole::destructive) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color(NamedColor::red));
    button->setPalette(palette);
  }
  if (role == ButtonRole::cancel) {
    if (!cancel_) cancel_ = button;
    SheetHost::setCancelButton(button);
    // The cancel button stands first, on the leading side of the others.
    buttons_->insertWidget(1, button);
  } else {
    QPushButton*& first = role == ButtonRole::destructive ? firstDestructive_ : firstNormal_;
    if (!first) first = button;
    buttons_->addWidget(button);
  }
  connect(button, &QPushButton::clicked, this, [this, action = std::move(action)] {
    // End first: the action may present the next alert or sheet.
    if (host_) host_->dismiss(this);
    if (action) action();
  });
  return button;
}

void AlertSheet::setMessage(const QString& message) {
  message_->setText(message);
  message_->setVisible(!message.isEmpty());
  setAccessibleDescription(message);
}

QString AlertSheet::title() const { return title_->text(); }
QString AlertSheet::message() const { return message_->text(); }

void AlertSheet::present(SheetHost& host, std::function<void()> onDismiss) {
  host_ = &host;
  QPushButton* preferred = firstNormal_ ? firstNormal_ : cancel_ ? cancel_ : firstDestructive_;
  if (preferred) {
    preferred->setDefault(true);
    SheetHost::setInitialFocus(this, preferred);
  }
  // Tab follows the row as shown (the cancel button was put first, whenever it was added).
  QWidget* previous = nullptr;
  for (int index = 0; index < buttons_->count(); ++index) {
    QWidget* button = buttons_->itemAt(index)->widget();
    if (!button) continue;
    if (previous) setTabOrder(previous, button);
    previous = button;
  }
  host.present(this, SheetOptions{.dismissable = cancel_ != nullptr, .onDismiss = std::move(onDismiss)});
}

}  // namespace hearthwall::kit
