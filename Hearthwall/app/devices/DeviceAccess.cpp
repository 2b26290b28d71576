/*
 * Turns access menu items into QMenu entries and draws an AccessControlsViewModel as a status row,
 * a row of action buttons and an enforcement line. Button clicks and menu choices go to the
 * model's trigger, and the section redraws when the model emits changed, which runs refresh.
 * refresh hands the current actions to showActions, which rebuilds the button row if they differ
 * from those last shown. A rebuild puts the new row in place, sets its Tab order and passes the
 * focus on before the old row goes.
 */
#include "Hearthwall/app/devices/DeviceAccess.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/DeviceMarks.h"
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

// Recurses for submenus, giving each level its own copy of `trigger`. For an item with a submenu,
// its own action and enabled state are not read. An item with neither submenu nor action still
// gets an entry, which triggers nothing.
void fillAccessMenu(QMenu& menu, const std::vector<AccessMenuItem>& items, std::function<void(AccessAction)> trigger) {
  for (const AccessMenuItem& item : items) {
    const QIcon icon = item.symbol ? kit::SymbolCatalog::shared().icon(*item.symbol) : QIcon();
    if (!item.submenu.empty()) {
      QMenu* submenu = menu.addMenu(icon, item.title);
      fillAccessMenu(*submenu, item.submenu, trigger);
      continue;
    }
    QAction* action = menu.addAction(icon, item.title);
    action->setEnabled(item.isEnabled());
    if (item.action) {
      // Captures copies, since the items may be gone by the time the user chooses: showActions
      // passes a local vector. With the menu as context, the connection ends when the menu is
      // destroyed.
      QObject::connect(action, &QAction::triggered, &menu, [trigger, chosen = *item.action] { trigger(chosen); });
    }
  }
}

namespace {

QColor lineColor(AccessControlsViewModel::LineTint tint) {
  switch (tint) {
    case AccessControlsViewModel::LineTint::secondary: return kit::color(kit::ColorRole::secondaryText);
    case AccessControlsViewModel::LineTint::green: return kit::color(kit::NamedColor::green);
    case AccessControlsViewModel::LineTint::orange: return kit::color(kit::NamedColor::orange);
    case AccessControlsViewModel::LineTint::red: return kit::color(kit::NamedColor::red);
  }
  // Reached only when the tint is none of the cases above; the result is then an invalid QColor.
  return {};
}

// A callout line of wrapped plain text, in `color` when one is given.
kit::PlainTextLabel* calloutLabel(const QString& text, std::optional<QColor> color = std::nullopt) {
  auto* label = new kit::PlainTextLabel(text);
  label->setWordWrap(true);
  if (color) {
    kit::setTextStyle(label, kit::FontRole::callout, *color);
  } else {
    kit::setTextStyle(label, kit::FontRole::callout);
  }
  return label;
}

}  // namespace

// The status goes in a form row of its own, outside this widget; the rest is stacked in body_. The
// order there matters: thisComputer_ takes index 0 and showActions inserts at index 1, pushing
// line_ and routerError_ down. The closing refresh must come last, as it writes to these widgets
// without null checks.
DeviceAccessSection::DeviceAccessSection(kit::FormSection& section, AccessControlsViewModel& model)
    : model_(model), statusSymbol_(new kit::SymbolView(QString(), 16)), statusLabel_(new kit::PlainTextLabel) {
  auto* status = new QWidget;
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(kit::spacingSmall + 2);
  statusLayout->addWidget(statusSymbol_);
  statusLayout->addWidget(statusLabel_);
  section.addRow(QString::fromUtf8(AccessControlsViewModel::statusTitle), status);

  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(kit::spacing);
  section.addRow(this);

  thisComputer_ = calloutLabel(QString::fromUtf8(AccessControlsViewModel::thisComputerText),
                               kit::color(kit::ColorRole::secondaryText));
  body_->addWidget(thisComputer_);
  line_ = new QWidget;
  auto* lineLayout = new QHBoxLayout(line_);
  lineLayout->setContentsMargins(0, 0, 0, 0);
  lineLayout->setSpacing(kit::spacingSmall + 2);
  lineSymbol_ = new kit::SymbolView(QString(), 16);
  lineLayout->addWidget(lineSymbol_, 0, Qt::AlignTop);
  lineText_ = calloutLabel(QString(), std::nullopt);
  lineLayout->addWidget(lineText_, 1);
  body_->addWidget(line_);
  // The router's own words: selectable, so they can be copied.
  routerError_ = calloutLabel(QString(), kit::color(kit::NamedColor::orange));
  routerError_->setSelectable(true);
  body_->addWidget(routerError_);

  timeline_ = new QTimer(this);
  timeline_->setInterval(AccessControlsViewModel::timelineSeconds * 1000);
  // The timer only ticks the model; any redraw comes through the changed signal below.
  QObject::connect(timeline_, &QTimer::timeout, &model_, &AccessControlsViewModel::tick);
  timeline_->start();
  QObject::connect(&model_, &AccessControlsViewModel::changed, this, [this] { refresh(); });
  refresh();
}

void DeviceAccessSection::refresh() {
  // Without a status the row keeps what it showed last.
  if (const auto status = model_.status()) {
    const QColor tint = accessColor(status->tint);
    statusSymbol_->setName(status->symbol);
    statusSymbol_->setColor(tint);
    statusLabel_->setText(status->label);
    kit::setTextStyle(statusLabel_, kit::FontRole::body, tint);
  }
  const bool thisComputer = model_.isThisComputer();
  thisComputer_->setVisible(thisComputer);
  // For this computer the model's actions and enforcement are not asked for; the empty value makes
  // showActions take away any row still there.
  showActions(thisComputer ? std::nullopt : model_.actions());
  const auto line = thisComputer ? std::nullopt : model_.enforcement();
  line_->setVisible(line.has_value());
  routerError_->setVisible(line && line->routerError);
  // The line is hidden by now, so its old texts can stay.
  if (!line) return;
  lineSymbol_->setName(line->symbol);
  lineSymbol_->setColor(lineColor(line->iconTint));
  lineText_->setText(line->text);
  // Both branches set a colour, because the label may still carry the other one from an earlier
  // refresh.
  if (line->secondaryText) {
    kit::setTextStyle(lineText_, kit::FontRole::callout, kit::color(kit::ColorRole::secondaryText));
  } else {
    kit::setTextStyle(lineText_, kit::FontRole::callout, kit::color(kit::ColorRole::primaryText));
  }
  routerError_->setText(line->routerError.value_or(QString()));
}

void DeviceAccessSection::showActions(const std::optional<AccessControlsViewModel::ActionsRow>& actions) {
  // The flag tells "nothing shown yet" from "shown, with no actions", which are both an empty
  // shownActions_.
  if (actionsShown_ && actions == shownActions_) return;
  actionsShown_ = true;
  shownActions_ = actions;
  QWidget* oldRow = actionsRow_;
  actionsRow_ = nullptr;
  // Which of the old buttons held the focus, counted from the row's end: the action that stands
  // in its place takes it over (Block → Unblock → Block, Pause → Resume Now → Pause).
  int focusedFromEnd = -1;
  QString focusedTitle;
  if (oldRow) {
    const auto oldButtons = oldRow->findChildren<QPushButton*>();
    // With the focus elsewhere the cast or the search finds nothing, the index is -1 and no focus
    // is moved later.
    if (const auto index = oldButtons.indexOf(qobject_cast<QPushButton*>(QApplication::focusWidget())); index >= 0) {
      // Of two buttons, the last gives 2 - 1 - 1 = 0 and the first gives 1.
      focusedFromEnd = int(oldButtons.size() - 1 - index);
      focusedTitle = oldButtons[index]->text();
    }
  }
  std::vector<QPushButton*> pushes;
  if (actions) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (actions->note) layout->addWidget(calloutLabel(*actions->note, kit::color(kit::ColorRole::secondaryText)), 1);
    for (const auto& button : actions->buttons) {
      auto* push = new QPushButton(button.title);
      pushes.push_back(push);
      if (button.destructive) {
        QPalette palette = push->palette();
        palette.setColor(QPalette::ButtonText, kit::color(kit::NamedColor::red));
        push->setPalette(palette);
      }
      if (button.opensPauseMenu) {
        // Owned by its button, so the menu goes when the row is rebuilt.
        auto* menu = new QMenu(push);
        std::vector<AccessMenuItem> presets;
        for (const auto& choice : AccessControlsViewModel::pauseChoices()) {
          presets.push_back({choice.title, std::nullopt, choice.action, {}});
        }
        fillAccessMenu(*menu, presets, [model = &model_](AccessAction action) { model->trigger(action); });
        push->setMenu(menu);
      } else if (button.action) {
        QObject::connect(push, &QPushButton::clicked, &model_,
                         [model = &model_, action = *button.action] { model->trigger(action); });
      }
      layout->addWidget(push);
    }
    // A note takes the spare width; without one this stretch does, keeping the buttons together at
    // the row's start.
    if (!actions->note) layout->addStretch(1);
    actionsRow_ = row;
    // Above the enforcement line.
    body_->insertWidget(1, row);
    // Left to the layout, the row would appear only after a return to the event loop; shown now,
    // its button can take the focus at once.
    row->setVisible(true);
    placeInTabOrder(pushes);
    if (focusedFromEnd >= 0 && !pushes.empty()) {
      // A button with the same title comes first, wherever it stands. Otherwise the place from the
      // end decides, capped to the new row: the first of three old buttons counts 2, and with one
      // new button min(2, 0) = 0 picks that one.
      const auto same = std::find_if(pushes.begin(), pushes.end(),
                                     [&](QPushButton* push) { return push->text() == focusedTitle; });
      QPushButton* heir = same != pushes.end()
                              ? *same
                              : pushes[pushes.size() - 1 - std::min(std::size_t(focusedFromEnd), pushes.size() - 1)];
      heir->setFocus(Qt::OtherFocusReason);
    }
  }
  // Comes after the focus step: hiding a button that still has the focus would make Qt move it to
  // some other widget.
  if (oldRow) {
    body_->removeWidget(oldRow);
    oldRow->hide();
    // Later, not now: one of its buttons may be what is being clicked.
    oldRow->deleteLater();
  }
}

void DeviceAccessSection::placeInTabOrder(const std::vector<QPushButton*>& pushes) {
  // A row made anew joins the end of the window's Tab order; its buttons belong where the row
  // stands, after the last control before this section.
  QWidget* before = previousInFocusChain();
  // The focus chain is a ring, so walking back past this section's own children and controls Tab
  // skips either finds a control or ends at this widget, in which case the order is left alone.
  while (before && before != this && (isAncestorOf(before) || !(before->focusPolicy() & Qt::TabFocus))) {
    before = before->previousInFocusChain();
  }
  if (!before || before == this) return;
  for (QPushButton* push : pushes) {
    // Each button becomes the anchor for the next, so Tab follows the order of `pushes`.
    QWidget::setTabOrder(before, push);
    before = push;
  }
}

}  // namespace hearthwall
