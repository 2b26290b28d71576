/*
 * Shows an error panel filled from the view model, whose quit() runs when the panel's one added
 * button is clicked.
 */
#include "Hearthwall/app/frame/StoreErrorView.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/EmptyStatePanel.h"
#include "Hearthwall/app/kit/PlainText.h"

namespace hearthwall {

// model_ has to be initialised before panel_, which reads its description: the parameter has been
// moved from by then.
StoreErrorView::StoreErrorView(StoreErrorViewModel model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      panel_(new kit::EmptyStatePanel(QString::fromUtf8(StoreErrorViewModel::symbol),
                                      QString::fromUtf8(StoreErrorViewModel::heading), model_.description())) {
  setObjectName(QStringLiteral("storeError"));
  panel_->setMinimumSize(StoreErrorViewModel::minimumWidth, StoreErrorViewModel::minimumHeight);
  panel_->descriptionLabel()->setSelectable(true);
  QPushButton* quit = panel_->addAction(QString::fromUtf8(StoreErrorViewModel::quitTitle));
  quit->setDefault(true);
  connect(quit, &QPushButton::clicked, this, [this] { model_.quit(); });
  auto* layout = new QVBoxLayout(this);
  // The alignment keeps the panel centred at its own size instead of stretching it.
  layout->addWidget(panel_, 0, Qt::AlignCenter);
}

}  // namespace hearthwall
