#include "Hearthwall/app/devices/NewPersonSheet.h"

#include <algorithm>

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/AvatarView.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SheetHost.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

namespace {

constexpr int avatarColumns = 6;

// One avatar of the grid: a chromeless radio button that draws the avatar in a 36 x 36 rounded
// frame, filled and bordered in the accent colour while it is the chosen one, ringed while it has
// the keyboard focus. The twelve are one group, one Tab stop (the chosen one); the arrow keys move
// the choice through the grid, as in any group of radio buttons.
class AvatarCell final : public QRadioButton {
 public:
  AvatarCell(QString avatar, QWidget* parent = nullptr) : QRadioButton(parent), avatar_(std::move(avatar)) {
    setFixedSize(40, 40);
    setAccessibleName(avatarTitle(avatar_));
    setToolTip(avatarTitle(avatar_));
  }
  const QString& avatar() const { return avatar_; }
  QSize sizeHint() const override { return {40, 40}; }
  QSize minimumSizeHint() const override { return {40, 40}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(QPointF((width() - 36) / 2.0, (height() - 36) / 2.0), QSizeF(36, 36));
    if (isChecked()) {
      QColor fill = kit::color(kit::ColorRole::accent);
      fill.setAlphaF(0.2);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      painter.drawRoundedRect(frame, 8, 8);
      // Drawn inside the edge: the 2 pt stroke's centre line sits 1 pt in.
      painter.setPen(QPen(kit::color(kit::ColorRole::accent), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), 7, 7);
    }
    kit::AvatarView::paint(painter, frame, avatar_, 20, palette().color(QPalette::WindowText));
    // Around the frame, clear of the chosen one's own border.
    if (hasFocus()) kit::drawFocusRing(&painter, rect(), kit::color(kit::ColorRole::accent));
  }
  // A click anywhere on the cell chooses it (a radio button takes only its indicator's).
  bool hitButton(const QPoint& position) const override { return rect().contains(position); }

 private:
  QString avatar_;
};

}  // namespace

NewPersonSheet* NewPersonSheet::present(kit::SheetHost& host, const ViewEnvironment& environment,
                                        std::function<void(std::shared_ptr<Profile>)> onCreate,
                                        std::function<void()> onDismiss) {
  auto* sheet = new NewPersonSheet(environment, std::move(onCreate));
  // Ending goes through the host, which deletes the sheet once control is back in the event loop.
  sheet->dismiss_ = [&host, guard = QPointer<NewPersonSheet>(sheet)] {
    if (guard) host.dismiss(guard);
  };
  host.present(sheet, {true, std::move(onDismiss)});
  return sheet;
}

NewPersonSheet::NewPersonSheet(const ViewEnvironment& environment,
                               std::function<void(std::shared_ptr<Profile>)> onCreate, std::function<void()> dismiss,
                               QWidget* parent)
    : QWidget(parent),
      dismiss_(std::move(dismiss)),
      name_(new QLineEdit),
      error_(new kit::PlainTextLabel),
      create_(new QPushButton(QString::fromUtf8(NewPersonViewModel::createTitle))) {
  model_ = new NewPersonViewModel(
      environment, std::move(onCreate),
      [this] {
        if (dismiss_) dismiss_();
      },
      this);
  setFixedWidth(320);
  auto* layout = new QVBoxLayout(this);
  // The sheet's card adds its own margin; together they make the sheet's inset.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kit::spacingLarge);

  auto* title = new kit::PlainTextLabel(QString::fromUtf8(NewPersonViewModel::title));
  QFont titleFont = kit::font(kit::FontRole::title3);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  layout->addWidget(title);
  setWindowTitle(title->text());

  name_->setPlaceholderText(QString::fromUtf8(NewPersonViewModel::namePlaceholder));
  name_->setAccessibleName(QString::fromUtf8(NewPersonViewModel::namePlaceholder));
  name_->installEventFilter(this);
  layout->addWidget(name_);

  auto* grid = new QGridLayout;
  grid->setVerticalSpacing(8);
  const auto& choices = avatarChoices();
  for (std::size_t index = 0; index < choices.size(); ++index) {
    auto* cell = new AvatarCell(choices[index]);
    cells_.push_back(cell);
    grid->addWidget(cell, static_cast<int>(index / avatarColumns), static_cast<int>(index % avatarColumns),
                    Qt::AlignCenter);
    connect(cell, &QAbstractButton::clicked, model_, [this, avatar = choices[index]] { model_->setAvatar(avatar); });
    cell->installEventFilter(this);
  }
  auto* gridRow = new QHBoxLayout;
  gridRow->addStretch(1);
  gridRow->addLayout(grid);
  gridRow->addStretch(1);
  layout->addLayout(gridRow);

  error_->setWordWrap(true);
  // The store's refusal: selectable, so it can be copied.
  error_->setSelectable(true);
  kit::setTextStyle(error_, kit::FontRole::callout, kit::color(kit::NamedColor::red));
  layout->addWidget(error_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QString::fromUtf8(NewPersonViewModel::cancelTitle));
  cancel->setAutoDefault(false);
  kit::SheetHost::setCancelButton(cancel);
  create_->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(create_);
  layout->addLayout(buttons);

  connect(name_, &QLineEdit::textEdited, model_, [this](const QString& text) { model_->setName(text); });
  connect(cancel, &QPushButton::clicked, model_, [this] { model_->cancel(); });
  connect(create_, &QPushButton::clicked, model_, [this] { model_->create(); });
  connect(model_, &NewPersonViewModel::changed, this, [this] { refresh(); });
  refresh();
}

bool NewPersonSheet::eventFilter(QObject* watched, QEvent* event) {
  // The arrow keys move the choice through the avatars' grid (six a row), focus following it.
  if (event->type() == QEvent::KeyPress) {
    const auto at = std::find(cells_.begin(), cells_.end(), watched);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const int step = key == Qt::Key_Left    ? -1
                     : key == Qt::Key_Right ? 1
                     : key == Qt::Key_Up    ? -avatarColumns
                     : key == Qt::Key_Down  ? avatarColumns
                                            : 0;
    if (at != cells_.end() && step != 0) {
      const int count = static_cast<int>(cells_.size());
      const int next = static_cast<int>(at - cells_.begin()) + step;
      if (next >= 0 && next < count) {
        auto* cell = static_cast<AvatarCell*>(cells_[static_cast<std::size_t>(next)]);
        cell->setFocus(Qt::TabFocusReason);
        cell->click();
      }
      return true;
    }
  }
  // Return in the name field creates whatever it holds, and only once: the sheet's own Return
  // (the default button) must not hear it as well.
  if (watched == name_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      model_->create();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void NewPersonSheet::refresh() {
  if (name_->text() != model_->name()) name_->setText(model_->name());
  // One Tab stop for the group: the chosen avatar (the first while none is).
  bool anyChosen = false;
  for (QWidget* widget : cells_)
    anyChosen = anyChosen || static_cast<AvatarCell*>(widget)->avatar() == model_->avatar();
  for (QWidget* widget : cells_) {
    auto* cell = static_cast<AvatarCell*>(widget);
    const bool chosen = cell->avatar() == model_->avatar();
    // Exclusive buttons refuse to be unchecked one by one; the model says which one is chosen.
    cell->setAutoExclusive(false);
    cell->setChecked(chosen);
    cell->setAutoExclusive(true);
    cell->setFocusPolicy(chosen || (!anyChosen && widget == cells_.front()) ? Qt::StrongFocus : Qt::ClickFocus);
  }
  error_->setText(model_->error().value_or(QString()));
  error_->setVisible(model_->error().has_value());
  create_->setEnabled(model_->canCreate());
}

}  // namespace hearthwall
