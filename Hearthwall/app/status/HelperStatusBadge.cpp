#include "Hearthwall/app/status/HelperStatusBadge.h"

#include <QHBoxLayout>
#include <QPainter>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/StatusDot.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

HelperStatusBadge::HelperStatusBadge(HelperStatusBadgeViewModel* model, QWidget* parent)
    : QPushButton(parent),
      model_(model),
      dot_(new kit::StatusDot(8)),
      title_(new kit::PlainTextLabel),
      chevron_(new kit::SymbolView(QStringLiteral("chevron.right"), 12)) {
  model_->setParent(this);
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(8);
  layout->addWidget(dot_);
  kit::setTextStyle(title_, kit::FontRole::callout);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(title_);
  layout->addStretch();
  chevron_->setColor(kit::color(kit::ColorRole::secondaryText));
  layout->addWidget(chevron_);
  setMinimumHeight(layout->sizeHint().height());
  connect(this, &QPushButton::clicked, model_, [this] { model_->press(); });
  connect(model_, &HelperStatusBadgeViewModel::changed, this, [this] { render(); });
  render();
}

void HelperStatusBadge::render() {
  dot_->setColor(kit::tintColor(model_->dot()));
  title_->setText(model_->title());
  // The button's words are drawn by its label: a screen reader hears the state as its name.
  setAccessibleName(model_->title());
  chevron_->setVisible(model_->needsAttention());
  kit::setPlainToolTip(this, model_->tooltip());
}

void HelperStatusBadge::paintEvent(QPaintEvent*) {
  // A rounded plate in a faint fill, no button chrome.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor fill = kit::color(kit::ColorRole::tertiaryText);
  fill.setAlphaF(isDown() ? 0.3 : 0.12);
  painter.setBrush(fill);
  painter.drawRoundedRect(rect(), kit::cornerRadius, kit::cornerRadius);
}

}  // namespace hearthwall
