#include "Hearthwall/app/status/HelperStatusBadge.h"

#include <QHBoxLayout>
#include <QLayout>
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
  layout->addWidget(dot_, 0, Qt::AlignVCenter);
  kit::setTextStyle(title_, kit::FontRole::callout);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  title_->setWordWrap(true);
  layout->addWidget(title_, 1);
  chevron_->setColor(kit::color(kit::ColorRole::secondaryText));
  layout->addWidget(chevron_, 0, Qt::AlignVCenter);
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

// The button's own hints know nothing of the label its layout holds: the layout's do.
QSize HelperStatusBadge::sizeHint() const { return layout()->totalSizeHint(); }
QSize HelperStatusBadge::minimumSizeHint() const { return layout()->totalMinimumSize(); }
int HelperStatusBadge::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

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
