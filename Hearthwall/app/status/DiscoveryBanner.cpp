/*
 * Turns the view model's lines into rows of symbol, text and, for notes, a close button, stacked
 * in one vertical layout. Data flows one way: the model's changed signal calls render(), which
 * throws the old rows away and builds new ones, while a click on a close button goes back to the
 * model. The model's isVisible() decides both the collapsed height in render() and whether
 * paintEvent() draws, so the two agree.
 */
#include "Hearthwall/app/status/DiscoveryBanner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

DiscoveryBanner::DiscoveryBanner(DiscoveryBannerViewModel* model, QWidget* parent)
    : QWidget(parent), model_(model), lines_(new QVBoxLayout(this)) {
  // The banner becomes the model's QObject parent and deletes it with itself, so the caller must
  // not delete it or share its ownership.
  model_->setParent(this);
  lines_->setContentsMargins(10, 10, 10, 10);
  lines_->setSpacing(6);
  connect(model_, &DiscoveryBannerViewModel::changed, this, [this] { render(); });
  render();
}

void DiscoveryBanner::render() {
  // Later, not now: a close button may be what is being clicked.
  while (auto* item = lines_->takeAt(0)) {
    // Until the event loop deletes it, the old row is still a child of the banner and would be
    // drawn among the new ones if it weren't hidden. Deleting the layout item doesn't delete its
    // widget.
    item->widget()->hide();
    item->widget()->deleteLater();
    delete item;
  }
  using LineKind = DiscoveryBannerViewModel::LineKind;
  for (const auto& line : model_->lines()) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kit::spacing);
    auto* symbol = new kit::SymbolView(line.symbol, 16);
    symbol->setColor(line.kind == LineKind::error   ? kit::color(kit::NamedColor::red)
                     : line.kind == LineKind::issue ? kit::color(kit::NamedColor::orange)
                                                    : kit::color(kit::ColorRole::secondaryText));
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto* text = new kit::PlainTextLabel(line.text);
    text->setSelectable(true);
    text->setWordWrap(true);
    kit::setTextStyle(text, kit::FontRole::callout);
    layout->addWidget(text, 1);
    if (line.kind == LineKind::note) {
      auto* close = new QToolButton;
      close->setAutoRaise(true);
      close->setIcon(kit::SymbolCatalog::shared().icon(QStringLiteral("xmark")));
      close->setAccessibleName(QStringLiteral("Dismiss"));
      // The call names no line, so the button on one note asks for the notes as a whole to be
      // dismissed.
      connect(close, &QToolButton::clicked, model_, [this] { model_->dismissNotes(); });
      layout->addWidget(close, 0, Qt::AlignTop);
    }
    lines_->addWidget(row);
  }
  // Nothing to say: no background, no divider, no space. The banner stays shown (its holder
  // shows it) and collapses instead.
  const bool visible = model_->isVisible();
  lines_->setContentsMargins(visible ? 10 : 0, visible ? 10 : 0, visible ? 10 : 0, visible ? 10 : 0);
  setMaximumHeight(visible ? QWIDGETSIZE_MAX : 0);
  update();
}

void DiscoveryBanner::paintEvent(QPaintEvent*) {
  if (!model_->isVisible()) return;
  QPainter painter(this);
  painter.fillRect(rect(), kit::color(kit::ColorRole::groupBackground));
  painter.setPen(kit::color(kit::ColorRole::separator));
  // bottomLeft() is the last pixel row inside the widget: at a height of 40 the divider lies at y
  // = 39.
  painter.drawLine(rect().bottomLeft(), rect().bottomRight());
}

}  // namespace hearthwall
