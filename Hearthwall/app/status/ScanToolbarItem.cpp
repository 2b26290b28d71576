/*
 * Shows the state of a scan and offers three ways to start one: the button, Ctrl+R and F5, which
 * all end in the model's scan(). Nothing is changed on screen by the click itself; render() reads
 * the model afresh when it signals a change and on a repeating timer. The timer is needed because
 * a summary's wording can age without the model changing.
 */
#include "Hearthwall/app/status/ScanToolbarItem.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/kit/ViewParts.h"

namespace hearthwall {

ScanToolbarItem::ScanToolbarItem(ScanToolbarViewModel* model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      progress_(smallSpinner()),
      // Cut with "…" where the toolbar is short of room (a large scale on a small screen).
      status_(new kit::ElidedLabel),
      button_(
          new QPushButton(kit::SymbolCatalog::shared().icon(QString::fromLatin1(ScanToolbarViewModel::buttonSymbol)),
                          QString::fromLatin1(ScanToolbarViewModel::buttonTitle))) {
  // Ownership passes to the item here: the model is deleted along with it.
  model_->setParent(this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(progress_);
  kit::setTextStyle(status_, kit::FontRole::callout, kit::color(kit::ColorRole::secondaryText));
  layout->addWidget(status_);
  layout->addWidget(button_);
  // Fixed in both directions, the button keeps its own size, so a shortage of width falls on the
  // status text.
  button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  button_->setToolTip(QString::fromUtf8(ScanToolbarViewModel::buttonHelp));
  connect(button_, &QPushButton::clicked, model_, [this] { model_->scan(); });
  // Window-wide while the item is on screen; the model ignores it while a scan runs.
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
  shortcut->setContext(Qt::WindowShortcut);
  // This goes to the model directly, so disabling the button doesn't stop the key.
  connect(shortcut, &QShortcut::activated, model_, [this] { model_->scan(); });
  // F5 too, the other key desktops refresh with.
  auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
  refresh->setContext(Qt::WindowShortcut);
  connect(refresh, &QShortcut::activated, model_, [this] { model_->scan(); });
  auto* tick = new QTimer(this);
  connect(tick, &QTimer::timeout, this, [this] { render(); });
  tick->start(ScanToolbarViewModel::summaryRedrawMilliseconds);
  connect(model_, &ScanToolbarViewModel::changed, this, [this] { render(); });
  // Sets the starting state, since the first tick or change may be a while off.
  render();
}

void ScanToolbarItem::render() {
  const bool scanning = model_->isScanning();
  progress_->setVisible(scanning);
  const auto summary = model_->summary();
  // A running scan takes precedence over a saved summary. With neither, the label is hidden and
  // value_or() gives it an empty text, so an absent summary is never dereferenced.
  status_->setVisible(scanning || summary);
  status_->setText(scanning ? QString::fromUtf8(ScanToolbarViewModel::scanningText) : summary.value_or(QString()));
  button_->setEnabled(model_->scanEnabled());
}

}  // namespace hearthwall
