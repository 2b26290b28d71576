#include "Hearthwall/app/DiscoveryStatusViews.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include "Hearthwall/app/ViewParts.h"
#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall {

ScanToolbarItem::ScanToolbarItem(ScanToolbarViewModel* model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      progress_(smallSpinner()),
      status_(new kit::PlainTextLabel),
      button_(new QPushButton(kit::SymbolCatalog::shared().icon(QString::fromLatin1(ScanToolbarViewModel::buttonSymbol)),
                              QString::fromLatin1(ScanToolbarViewModel::buttonTitle))) {
  model_->setParent(this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(progress_);
  kit::setTextStyle(status_, kit::FontRole::callout, kit::color(kit::ColorRole::secondaryText));
  layout->addWidget(status_);
  layout->addWidget(button_);
  button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button_->setToolTip(QString::fromUtf8(ScanToolbarViewModel::buttonHelp));
  connect(button_, &QPushButton::clicked, model_, [this] { model_->scan(); });
  // Window-wide while the item is on screen; the model ignores it while a scan runs.
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, model_, [this] { model_->scan(); });
  auto* tick = new QTimer(this);
  connect(tick, &QTimer::timeout, this, [this] { render(); });
  tick->start(ScanToolbarViewModel::summaryRedrawMilliseconds);
  connect(model_, &ScanToolbarViewModel::changed, this, [this] { render(); });
  render();
}

void ScanToolbarItem::render() {
  const bool scanning = model_->isScanning();
  progress_->setVisible(scanning);
  const auto summary = model_->summary();
  status_->setVisible(scanning || summary);
  status_->setText(scanning ? QString::fromUtf8(ScanToolbarViewModel::scanningText) : summary.value_or(QString()));
  button_->setEnabled(model_->scanEnabled());
}

DiscoveryBanner::DiscoveryBanner(DiscoveryBannerViewModel* model, QWidget* parent)
    : QWidget(parent), model_(model), lines_(new QVBoxLayout(this)) {
  model_->setParent(this);
  lines_->setContentsMargins(10, 10, 10, 10);
  lines_->setSpacing(6);
  connect(model_, &DiscoveryBannerViewModel::changed, this, [this] { render(); });
  render();
}

void DiscoveryBanner::render() {
  // Later, not now: a close button may be what is being clicked.
  while (auto* item = lines_->takeAt(0)) {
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
  painter.drawLine(rect().bottomLeft(), rect().bottomRight());
}

}  // namespace hearthwall
