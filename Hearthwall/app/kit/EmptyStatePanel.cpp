#include "Hearthwall/app/kit/EmptyStatePanel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall::kit {

EmptyStatePanel::EmptyStatePanel(const QString& symbol, const QString& title, const QString& description,
                                 QWidget* parent)
    : QWidget(parent),
      symbol_(symbol),
      // Parented at once: shown or hidden below before the layout takes them, a parentless one
      // would open (and close) as a window of its own, taking the keyboard from the main window.
      title_(new PlainTextLabel(title, this)),
      description_(new PlainTextLabel(description, this)),
      actions_(new QWidget(this)),
      actionsLayout_(new QHBoxLayout(actions_)) {
  setAutoFillBackground(true);
  QPalette ground = palette();
  ground.setColor(QPalette::Window, color(ColorRole::windowBackground));
  setPalette(ground);
  setTextStyle(title_, FontRole::title2);
  QFont titleFont = title_->font();
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  title_->setAlignment(Qt::AlignHCenter);
  title_->setWordWrap(true);
  setTextStyle(description_, FontRole::body, color(ColorRole::secondaryText));
  description_->setAlignment(Qt::AlignHCenter);
  description_->setWordWrap(true);
  description_->setVisible(!description.isEmpty());
  actionsLayout_->setContentsMargins(0, spacing, 0, 0);
  actionsLayout_->setSpacing(spacing);
  actions_->setVisible(false);

  // The content keeps a readable width and sits in the middle of whatever space the panel gets.
  auto* content = new QWidget;
  content->setMinimumWidth(280);
  content->setMaximumWidth(460);
  content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(content);
  column->setSpacing(spacing);
  auto* picture = new SymbolView(symbol, 56);
  picture->setColor(color(ColorRole::secondaryText));
  column->addWidget(picture, 0, Qt::AlignHCenter);
  column->addSpacing(spacingSmall);
  column->addWidget(title_);
  column->addWidget(description_);
  column->addWidget(actions_, 0, Qt::AlignHCenter);

  // Stretches rather than an alignment around the content: an aligned item is given its size
  // hint, and wrapped text then overlaps; between stretches it gets its height for its width.
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(content, 100);  // up to its maximum width before the margins grow
  row->addStretch(1);
  auto* outer = new QVBoxLayout(this);
  outer->addStretch(1);
  outer->addLayout(row);
  outer->addStretch(1);
}

void EmptyStatePanel::setDescription(const QString& description) {
  description_->setText(description);
  description_->setVisible(!description.isEmpty());
}

QString EmptyStatePanel::title() const { return title_->text(); }
QString EmptyStatePanel::description() const { return description_->text(); }

QPushButton* EmptyStatePanel::addAction(const QString& text) {
  auto* button = new QPushButton(text);
  button->setAutoDefault(false);
  actionsLayout_->addWidget(button);
  actions_->setVisible(true);
  return button;
}

}  // namespace hearthwall::kit
