#include "Hearthwall/app/MenuBarView.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Hearthwall/app/DeviceAccess.h"
#include "Hearthwall/app/kit/AvatarView.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/StatusDot.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

namespace {

// A hairline in the separator colour.
QWidget* divider() {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, kit::color(kit::ColorRole::separator));
  line->setPalette(palette);
  return line;
}

QHBoxLayout* hbox(QWidget* owner, int spacing = kit::spacing) {
  auto* layout = new QHBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace

MenuBarView::MenuBarView(MenuBarViewModel* model, std::function<void()> openMainWindow, std::function<void()> quit,
                         QWidget* parent)
    : QWidget(parent), model_(model), rows_(new QVBoxLayout) {
  model_->setParent(this);
  setFixedWidth(330);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(10);
  layout->addLayout(rows_);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(10);
  layout->addWidget(divider());
  auto* footer = new QWidget;
  auto* footerLayout = hbox(footer);
  auto* open = new QPushButton(QStringLiteral("Open Hearthwall"));
  auto* quitButton = new QPushButton(QStringLiteral("Quit Hearthwall"));
  footerLayout->addWidget(open);
  footerLayout->addStretch();
  footerLayout->addWidget(quitButton);
  layout->addWidget(footer);
  connect(open, &QPushButton::clicked, this, [openMainWindow] { if (openMainWindow) openMainWindow(); });
  connect(quitButton, &QPushButton::clicked, this, [quit] { if (quit) quit(); });
  connect(model_, &MenuBarViewModel::changed, this, [this] { render(); });
  render();
  model_->appear();
}

void MenuBarView::render() {
  // Later, not now: a row's button may be what is being clicked.
  while (auto* item = rows_->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  // Header: the logo with the status dot over its corner, the name and the status line.
  auto* header = new QWidget;
  auto* headerLayout = hbox(header, 10);
  auto* logo = new QWidget;
  logo->setFixedSize(34, 34);
  auto* shield = new kit::SymbolView(QStringLiteral("shield.lefthalf.filled"), 34, logo);
  shield->setColor(kit::color(kit::ColorRole::accent));
  auto* dot = new kit::StatusDot(10, 2, logo);
  dot->setColor(kit::tintColor(model_->dot()));
  dot->move(34 - dot->width(), 34 - dot->height());
  headerLayout->addWidget(logo);
  auto* names = new QWidget;
  auto* namesLayout = new QVBoxLayout(names);
  namesLayout->setContentsMargins(0, 0, 0, 0);
  namesLayout->setSpacing(2);
  auto* title = new kit::PlainTextLabel(QStringLiteral("Hearthwall"));
  kit::setTextStyle(title, kit::FontRole::headline);
  auto* status = new kit::PlainTextLabel(model_->statusLine());
  kit::setTextStyle(status, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
  status->setWordWrap(true);
  namesLayout->addWidget(title);
  namesLayout->addWidget(status);
  headerLayout->addWidget(names, 1);
  rows_->addWidget(header);

  if (const auto stopped = model_->stoppedTodayText()) {
    auto* count = new kit::PlainTextLabel(*stopped);
    kit::setTextStyle(count, kit::FontRole::callout);
    rows_->addWidget(count);
  }

  const auto people = model_->people();
  if (!people.empty()) rows_->addWidget(divider());
  for (const auto& person : people) {
    auto* row = new QWidget;
    auto* rowLayout = hbox(row);
    auto* avatar = new kit::AvatarView(person.avatar, 16);
    avatar->setFixedWidth(22);
    rowLayout->addWidget(avatar);
    rowLayout->addWidget(new kit::PlainTextLabel(person.name), 1);
    if (person.paused) {
      auto* resume = new QPushButton(QStringLiteral("Resume"));
      connect(resume, &QPushButton::clicked, model_, [model = model_, id = person.id] { model->resumePerson(id); });
      rowLayout->addWidget(resume);
    } else {
      auto* pause = new QToolButton;
      pause->setText(QStringLiteral("Pause"));
      pause->setPopupMode(QToolButton::InstantPopup);
      auto* menu = new QMenu(pause);
      for (const auto& item : MenuBarViewModel::pauseItems()) {
        menu->addAction(item.title, model_, [model = model_, id = person.id, preset = item.preset] {
          model->pausePerson(id, preset);
        });
      }
      pause->setMenu(menu);
      pause->setEnabled(person.pauseEnabled);
      rowLayout->addWidget(pause);
    }
    rows_->addWidget(row);
  }

  const auto off = model_->offDevices();
  if (off.empty()) return;
  rows_->addWidget(divider());
  auto* heading = new kit::PlainTextLabel(QStringLiteral("Off right now"));
  kit::setTextStyle(heading, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
  rows_->addWidget(heading);
  for (const auto& device : off) {
    auto* row = new QWidget;
    auto* rowLayout = hbox(row);
    auto* symbol = new kit::SymbolView(device.symbol, 16);
    symbol->setFixedWidth(22);
    symbol->setColor(accessColor(device.tint));
    rowLayout->addWidget(symbol);
    auto* lines = new QWidget;
    auto* linesLayout = new QVBoxLayout(lines);
    linesLayout->setContentsMargins(0, 0, 0, 0);
    linesLayout->setSpacing(1);
    linesLayout->addWidget(new kit::PlainTextLabel(device.name));
    auto* label = new kit::PlainTextLabel(device.label);
    kit::setTextStyle(label, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
    linesLayout->addWidget(label);
    rowLayout->addWidget(lines, 1);
    using Action = MenuBarViewModel::DeviceRow::Action;
    if (device.action != Action::none) {
      auto* button = new QPushButton(device.action == Action::unblock ? QStringLiteral("Unblock") : QStringLiteral("Resume"));
      connect(button, &QPushButton::clicked, model_, [model = model_, id = device.id, action = device.action] {
        if (action == Action::unblock) {
          model->unblockDevice(id);
        } else {
          model->resumeDevice(id);
        }
      });
      rowLayout->addWidget(button);
    }
    rows_->addWidget(row);
  }
}

}  // namespace hearthwall
