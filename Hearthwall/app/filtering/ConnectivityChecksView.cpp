/*
 * Shows a tester's checks as a column of rows and redraws them whenever the observed list changes.
 * Each update first decides whether the existing rows still fit the checks, by count, id and
 * order, and rebuilds them all if not. It then writes the current state into every row, new or
 * old, so building and refreshing share one path. The tester holds the states; the view keeps just
 * the widgets and the ids they were made for.
 */
#include "Hearthwall/app/filtering/ConnectivityChecksView.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/app/kit/ViewParts.h"
#include "Hearthwall/services/ConnectivityTester.h"
#include "Hearthwall/viewmodels/filtering/ConnectivityCheckRow.h"
#include "Hearthwall/viewmodels/kit/ObservedValue.h"

namespace hearthwall {

// The widgets of one row. The pointers do not own: the Qt parent does, and deleting row takes the
// other four with it.
struct ConnectivityChecksView::RowWidgets {
  std::string id;
  QWidget* row = nullptr;
  kit::SymbolView* symbol = nullptr;
  QProgressBar* progress = nullptr;
  kit::PlainTextLabel* title = nullptr;
  kit::PlainTextLabel* message = nullptr;
};

ConnectivityChecksView::ConnectivityChecksView(std::shared_ptr<ConnectivityTester> tester, QWidget* parent)
    : QWidget(parent), tester_(std::move(tester)), rows_(new QVBoxLayout(this)) {
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(10);
  // The callback ignores the value it is handed, because update() reads the checks from the tester
  // itself.
  follow(tester_->checks(), this, [this](const auto&) { update(); });
  update();
}

void ConnectivityChecksView::update() {
  const auto& checks = tester_->checks().get();
  // The sizes are compared first, which keeps widgets_[index] in range below. Shown rows a, b
  // against checks a, b, c differ in size (2 and 3); against b, a they differ at index 0. Both
  // cases rebuild.
  bool sameRows = checks.size() == widgets_.size();
  for (std::size_t index = 0; sameRows && index < checks.size(); ++index)
    sameRows = checks[index].id == widgets_[index]->id;
  if (!sameRows) {
    // The rows must go before the entries are cleared, since the entries hold the only pointers to
    // them here. Deleting a widget also takes it out of the layout.
    for (auto& widgets : widgets_) delete widgets->row;
    widgets_.clear();
    for (const auto& check : checks) {
      auto widgets = std::make_unique<RowWidgets>();
      widgets->id = check.id;
      widgets->row = new QWidget(this);
      auto* layout = new QHBoxLayout(widgets->row);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(10);
      // An 18-pixel column, so the titles line up whatever the state shows.
      auto* leading = new QWidget(widgets->row);
      leading->setFixedWidth(18);
      auto* leadingLayout = new QVBoxLayout(leading);
      leadingLayout->setContentsMargins(0, 1, 0, 0);
      widgets->symbol = new kit::SymbolView(QString(), 16, leading);
      widgets->progress = new QProgressBar(leading);
      // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
      widgets->progress->setRange(0, 0);
      widgets->progress->setTextVisible(false);
      widgets->progress->setFixedSize(16, 6);
      leadingLayout->addWidget(widgets->symbol, 0, Qt::AlignHCenter | Qt::AlignTop);
      leadingLayout->addWidget(widgets->progress, 0, Qt::AlignHCenter | Qt::AlignTop);
      leadingLayout->addStretch();
      layout->addWidget(leading);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      widgets->title = new kit::PlainTextLabel(QString::fromStdString(check.title), widgets->row);
      widgets->title->setWordWrap(true);
      widgets->message = new kit::PlainTextLabel(QString(), widgets->row);
      widgets->message->setWordWrap(true);
      widgets->message->setSelectable(true);
      kit::setTextStyle(widgets->message, kit::FontRole::callout, kit::color(kit::ColorRole::secondaryText));
      texts->addWidget(widgets->title);
      texts->addWidget(widgets->message);
      layout->addLayout(texts, 1);
      rows_->addWidget(widgets->row);
      widgets_.push_back(std::move(widgets));
    }
  }
  // From here widgets_ has one entry per check in the same order, whether the rows were kept or
  // rebuilt, so one index serves both.
  for (std::size_t index = 0; index < checks.size(); ++index) {
    const CheckRow row = checkRow(checks[index]);
    RowWidgets& widgets = *widgets_[index];
    // Written again for kept rows too: reuse goes by id, so a check may return with the same id
    // and another title.
    widgets.title->setText(QString::fromStdString(checks[index].title));
    widgets.symbol->setName(row.symbol);
    widgets.symbol->setColor(tintColor(row.tint));
    // The symbol and the bar take turns in the leading column, so just one of them is visible.
    widgets.symbol->setVisible(!row.showsProgress);
    widgets.progress->setVisible(row.showsProgress);
    widgets.message->setText(row.message.value_or(QString()));
    widgets.message->setVisible(row.message.has_value());
  }
}

}  // namespace hearthwall
