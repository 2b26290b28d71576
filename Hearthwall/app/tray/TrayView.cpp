#include "Hearthwall/app/tray/TrayView.h"

#include <algorithm>
#include <optional>

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/AvatarView.h"
#include "Hearthwall/app/kit/DeviceMarks.h"
#include "Hearthwall/app/kit/GroupedForm.h"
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

QVBoxLayout* column(QVBoxLayout* into, int spacing) {
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  into->addLayout(layout);
  return layout;
}

QString key(const UUID& id) { return QString::fromStdString(id.description()); }

// The rows' scroll area: as tall as its rows while the window has room for them, and shorter,
// scrolling, when it has not (a big household on a short screen), so the header above and Open
// and Quit below always stay in view.
class RowsArea final : public QScrollArea {
 public:
  RowsArea() {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // Its buttons are the Tab stops; the area itself would be one the eye cannot see.
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
  }
  QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QSize(); }
  // At least one row and a bit of the next, so the list reads as one that scrolls.
  QSize minimumSizeHint() const override {
    const int rows = widget() ? widget()->sizeHint().height() : 0;
    return {QScrollArea::minimumSizeHint().width(), std::min(rows, 3 * fontMetrics().height())};
  }
};

}  // namespace

TrayView::TrayView(TrayViewModel* model, std::function<void()> openMainWindow, std::function<void()> quit,
                   QWidget* parent)
    : QWidget(parent), model_(model) {
  model_->setParent(this);
  setFixedWidth(330);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->setSpacing(10);

  // Header: the logo with the status dot over its corner, the name and the status line.
  auto* header = new QWidget;
  auto* headerLayout = hbox(header, 10);
  auto* logo = new QWidget;
  logo->setFixedSize(34, 34);
  auto* shield = new kit::SymbolView(QStringLiteral("shield.lefthalf.filled"), 34, logo);
  shield->setColor(kit::color(kit::ColorRole::accent));
  dot_ = new kit::StatusDot(10, 2, logo);
  dot_->move(34 - dot_->width(), 34 - dot_->height());
  headerLayout->addWidget(logo);
  auto* names = new QWidget;
  auto* namesLayout = new QVBoxLayout(names);
  namesLayout->setContentsMargins(0, 0, 0, 0);
  namesLayout->setSpacing(2);
  auto* title = new kit::PlainTextLabel(QStringLiteral("Hearthwall"));
  kit::setTextStyle(title, kit::FontRole::headline);
  // The daemon's own words when its DNS server failed: selectable, so they can be copied.
  status_ = new kit::PlainTextLabel;
  kit::setTextStyle(status_, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
  status_->setWordWrap(true);
  status_->setSelectable(true);
  namesLayout->addWidget(title);
  namesLayout->addWidget(status_);
  headerLayout->addWidget(names, 1);
  layout->addWidget(header);

  stopped_ = new kit::PlainTextLabel;
  kit::setTextStyle(stopped_, kit::FontRole::callout);
  layout->addWidget(stopped_);

  // The people and the devices that are off scroll between the header and the footer; only the
  // list gives way when the window is held to the screen's height.
  header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  stopped_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  rows_ = new RowsArea;
  rows_->setObjectName(QStringLiteral("trayRows"));
  // Never wider than the list: the rows' names give way (cut with "…"), not the buttons.
  auto* rowsContent = new QWidget;
  rowsContent->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  rowsContent->setAutoFillBackground(false);
  auto* rowsLayout = new QVBoxLayout(rowsContent);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(10);

  peopleDivider_ = divider();
  rowsLayout->addWidget(peopleDivider_);
  people_ = column(rowsLayout, 10);
  personRows_ = std::make_unique<kit::KeyedRows<PersonParts>>(*people_);

  offDivider_ = divider();
  rowsLayout->addWidget(offDivider_);
  offHeading_ = new kit::PlainTextLabel(QStringLiteral("Off right now"));
  kit::setTextStyle(offHeading_, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
  rowsLayout->addWidget(offHeading_);
  devices_ = column(rowsLayout, 10);
  deviceRows_ = std::make_unique<kit::KeyedRows<DeviceParts>>(*devices_);
  rowsLayout->addStretch();
  rows_->setWidget(rowsContent);
  layout->addWidget(rows_, 1);

  layout->addWidget(divider());
  auto* footer = new QWidget;
  footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* footerLayout = hbox(footer);
  auto* open = new QPushButton(QStringLiteral("Open Hearthwall"));
  open_ = open;
  auto* quitButton = new QPushButton(QStringLiteral("Quit Hearthwall"));
  quit_ = quitButton;
  footerLayout->addWidget(open);
  footerLayout->addStretch();
  footerLayout->addWidget(quitButton);
  layout->addWidget(footer);
  connect(open, &QPushButton::clicked, this, [openMainWindow] {
    if (openMainWindow) openMainWindow();
  });
  connect(quitButton, &QPushButton::clicked, this, [quit] {
    if (quit) quit();
  });
  connect(model_, &TrayViewModel::changed, this, [this] { render(); });
  render();
  model_->appear();
}

TrayView::~TrayView() = default;

QWidget* TrayView::firstStop() const {
  for (QVBoxLayout* rows : {people_, devices_}) {
    for (int index = 0; index < rows->count(); ++index) {
      QWidget* row = rows->itemAt(index)->widget();
      for (auto* button : row ? row->findChildren<QPushButton*>() : QList<QPushButton*>()) {
        if (!button->isHidden() && button->isEnabled()) return button;
      }
    }
  }
  return open_;
}

void TrayView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (focusedOnce_) return;
  focusedOnce_ = true;
  // The keyboard and a screen reader start at the first row, not nowhere.
  if (QWidget* first = firstStop()) first->setFocus(Qt::OtherFocusReason);
}

TrayView::PersonParts TrayView::makePerson(const QString& personKey) {
  PersonParts parts;
  parts.content = new QWidget;
  auto* layout = hbox(parts.content);
  parts.avatar = new kit::AvatarView(QString(), 16);
  parts.avatar->setFixedWidth(22);
  layout->addWidget(parts.avatar);
  parts.name = new kit::ElidedLabel;
  layout->addWidget(parts.name, 1);
  const auto id = UUID::parse(personKey.toStdString());
  parts.resume = new QPushButton(QStringLiteral("Resume"));
  // A push button with a menu keeps room for its arrow, at its own ideal size.
  parts.pause = new QPushButton(QStringLiteral("Pause"));
  parts.pause->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* menu = new QMenu(parts.pause);
  if (id) {
    connect(parts.resume, &QPushButton::clicked, model_, [model = model_, id = *id] { model->resumePerson(id); });
    for (const auto& item : TrayViewModel::pauseItems()) {
      menu->addAction(item.title, model_,
                      [model = model_, id = *id, preset = item.preset] { model->pausePerson(id, preset); });
    }
  }
  parts.pause->setMenu(menu);
  layout->addWidget(parts.resume);
  layout->addWidget(parts.pause);
  return parts;
}

TrayView::DeviceParts TrayView::makeDevice(const QString& deviceKey) {
  DeviceParts parts;
  parts.content = new QWidget;
  auto* layout = hbox(parts.content);
  parts.symbol = new kit::SymbolView(QString(), 16);
  parts.symbol->setFixedWidth(22);
  layout->addWidget(parts.symbol);
  auto* lines = new QWidget;
  auto* linesLayout = new QVBoxLayout(lines);
  linesLayout->setContentsMargins(0, 0, 0, 0);
  linesLayout->setSpacing(1);
  parts.name = new kit::ElidedLabel;
  linesLayout->addWidget(parts.name);
  parts.label = new kit::ElidedLabel;
  kit::setTextStyle(parts.label, kit::FontRole::caption, kit::color(kit::ColorRole::secondaryText));
  linesLayout->addWidget(parts.label);
  layout->addWidget(lines, 1);
  parts.button = new QPushButton;
  layout->addWidget(parts.button);
  if (const auto id = UUID::parse(deviceKey.toStdString())) {
    // The button's action is the one its row shows when it is pressed.
    connect(parts.button, &QPushButton::clicked, model_, [model = model_, id = *id, button = parts.button] {
      using Action = TrayViewModel::DeviceRow::Action;
      if (static_cast<Action>(button->property("action").toInt()) == Action::unblock) {
        model->unblockDevice(id);
      } else {
        model->resumeDevice(id);
      }
    });
  }
  return parts;
}

void TrayView::render() {
  dot_->setColor(kit::tintColor(model_->dot()));
  status_->setText(model_->statusLine());
  const auto stopped = model_->stoppedTodayText();
  stopped_->setText(stopped.value_or(QString()));
  stopped_->setVisible(stopped.has_value());

  // What has the keyboard in this window now (also while the window is not the active one).
  QWidget* focused = window()->focusWidget();
  const auto people = model_->people();
  peopleDivider_->setVisible(!people.empty());
  std::vector<QString> personKeys;
  for (const auto& person : people) personKeys.push_back(key(person.id));
  personRows_->sync(
      0, personKeys, [this](const QString& id) { return makePerson(id); },
      [&people, focused](PersonParts& parts, std::size_t index) {
        const auto& person = people[index];
        parts.avatar->setAvatar(person.avatar);
        parts.name->setText(person.name);
        kit::setPlainToolTip(parts.name, person.name);
        parts.name->setAccessibleName(person.name);
        parts.pause->setAccessibleName(QStringLiteral("Pause ") + person.name);
        parts.resume->setAccessibleName(QStringLiteral("Resume ") + person.name);
        parts.pause->setEnabled(person.pauseEnabled);
        // The button that comes is shown and given the focus before the one that goes is hidden:
        // hidden first, Qt would pass the focus on to the next row's button.
        QPushButton* shown = person.paused ? parts.resume : parts.pause;
        QPushButton* hidden = person.paused ? parts.pause : parts.resume;
        shown->setVisible(true);
        if (focused == hidden && shown->isEnabled()) shown->setFocus(Qt::OtherFocusReason);
        hidden->setVisible(false);
      });

  const auto off = model_->offDevices();
  offDivider_->setVisible(!off.empty());
  offHeading_->setVisible(!off.empty());
  std::vector<QString> deviceKeys;
  for (const auto& device : off) deviceKeys.push_back(key(device.id));
  // A device row with the focus that goes (resumed, unblocked) hands it to the row that takes its place.
  std::optional<std::size_t> focusedGone;
  for (std::size_t index = 0; index < deviceKeys_.size(); ++index) {
    const DeviceParts* parts = deviceRows_->find(deviceKeys_[index]);
    if (parts && parts->button == focused &&
        std::find(deviceKeys.begin(), deviceKeys.end(), deviceKeys_[index]) == deviceKeys.end()) {
      focusedGone = index;
    }
  }
  deviceRows_->sync(
      0, deviceKeys, [this](const QString& id) { return makeDevice(id); },
      [&off](DeviceParts& parts, std::size_t index) {
        using Action = TrayViewModel::DeviceRow::Action;
        const auto& device = off[index];
        parts.symbol->setName(device.symbol);
        parts.symbol->setColor(accessColor(device.tint));
        parts.name->setText(device.name);
        kit::setPlainToolTip(parts.name, device.name);
        parts.name->setAccessibleName(device.name);
        parts.label->setText(device.label);
        kit::setPlainToolTip(parts.label, device.label);
        parts.button->setText(device.action == Action::unblock ? QStringLiteral("Unblock") : QStringLiteral("Resume"));
        parts.button->setAccessibleName(parts.button->text() + QLatin1Char(' ') + device.name);
        parts.button->setProperty("action", static_cast<int>(device.action));
        parts.button->setVisible(device.action != Action::none);
      });
  deviceKeys_ = deviceKeys;
  if (focusedGone) {
    // The row now at its place, else the one before it, else the last person's, else Open.
    QWidget* next = nullptr;
    const auto buttonAt = [this, &deviceKeys](std::size_t index) -> QWidget* {
      const DeviceParts* parts = deviceRows_->find(deviceKeys[index]);
      return parts && !parts->button->isHidden() ? parts->button : nullptr;
    };
    for (std::size_t index = *focusedGone; !next && index < deviceKeys.size(); ++index) next = buttonAt(index);
    for (std::size_t index = std::min(*focusedGone, deviceKeys.size()); !next && index > 0; --index) {
      next = buttonAt(index - 1);
    }
    for (int index = people_->count(); !next && index > 0; --index) {
      QWidget* row = people_->itemAt(index - 1)->widget();
      for (auto* button : row ? row->findChildren<QPushButton*>() : QList<QPushButton*>()) {
        if (!button->isHidden() && button->isEnabled()) next = button;
      }
    }
    if (!next) next = open_;
    next->setFocus(Qt::OtherFocusReason);
  }
  // Tab follows the rows as they stand (a row made later is otherwise last in the chain).
  QList<QWidget*> order;
  for (QVBoxLayout* rows : {people_, devices_}) {
    for (int index = 0; index < rows->count(); ++index) {
      if (QWidget* row = rows->itemAt(index)->widget()) {
        for (auto* button : row->findChildren<QPushButton*>()) order << button;
      }
    }
  }
  order << open_ << quit_;
  for (qsizetype index = 1; index < order.size(); ++index) QWidget::setTabOrder(order[index - 1], order[index]);
  // Rows came or went: the window takes the list's new height (as far as the screen allows).
  rows_->setVisible(!people.empty() || !off.empty());
  rows_->updateGeometry();
}

}  // namespace hearthwall
