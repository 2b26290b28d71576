#include "Hearthwall/app/kit/GroupedForm.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Hearthwall/app/kit/PlainText.h"
#include "Hearthwall/app/kit/SymbolView.h"
#include "Hearthwall/app/kit/Theme.h"

namespace hearthwall::kit {

namespace {

// The rounded box behind a section's rows.
class SectionBox final : public QFrame {
 public:
  SectionBox() { setAttribute(Qt::WA_StyledBackground, false); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(color(ColorRole::separator), 1));
    painter.setBrush(color(ColorRole::groupBackground));
    painter.drawRoundedRect(area, cornerRadius, cornerRadius);
  }
};

// A hairline between two rows, inset on the leading side like the rows' text.
class RowDivider final : public QWidget {
 public:
  RowDivider() { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(spacingLarge - 4, 0, width() - spacingLarge + 4, 1), color(ColorRole::separator));
  }
};

}  // namespace

FormSection::FormSection(const QString& header, const QString& footer, QWidget* parent)
    : QWidget(parent), header_(new PlainTextLabel(header)), footer_(new PlainTextLabel(footer)), box_(new SectionBox) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacingSmall + 2);
  setTextStyle(header_, FontRole::headline);
  header_->setContentsMargins(spacingSmall, 0, 0, 0);
  setTextStyle(footer_, FontRole::footnote, color(ColorRole::secondaryText));
  footer_->setWordWrap(true);
  footer_->setContentsMargins(spacingSmall, 0, spacingSmall, 0);
  rows_ = new QVBoxLayout(box_);
  rows_->setContentsMargins(0, spacingSmall, 0, spacingSmall);
  rows_->setSpacing(0);
  layout->addWidget(header_);
  layout->addWidget(box_);
  layout->addWidget(footer_);
  header_->setVisible(!header.isEmpty());
  footer_->setVisible(!footer.isEmpty());
  box_->setVisible(false);
}

QWidget* FormSection::addRow(const QString& title, QWidget* control, const QString& symbol) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  if (!symbol.isEmpty()) layout->addWidget(new SymbolView(symbol, 18));
  auto* label = new PlainTextLabel(title);
  label->setBuddy(control);
  layout->addWidget(label);
  layout->addStretch(1);
  if (control) layout->addWidget(control);
  return appendRow(row);
}

QWidget* FormSection::addRow(QWidget* content) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->addWidget(content, 1);
  return appendRow(row);
}

QWidget* FormSection::appendRow(QWidget* row) {
  row->layout()->setContentsMargins(spacingLarge - 4, spacing - 2, spacingLarge - 4, spacing - 2);
  if (rowCount() > 0) rows_->addWidget(new RowDivider);
  row->setProperty("formRow", true);
  rows_->addWidget(row);
  box_->setVisible(true);
  return row;
}

void FormSection::setRowVisible(QWidget* row, bool visible) {
  if (!row || row->parentWidget() != box_) return;
  row->setVisible(visible);
  updateDividers();
}

void FormSection::updateDividers() {
  // A divider shows only between two shown rows.
  bool rowBefore = false;
  QWidget* pending = nullptr;
  for (int i = 0; i < rows_->count(); ++i) {
    QWidget* widget = rows_->itemAt(i)->widget();
    if (!widget) continue;
    if (!widget->property("formRow").toBool()) {
      widget->setVisible(false);
      if (rowBefore) pending = widget;
      continue;
    }
    if (widget->isHidden()) continue;
    if (pending) pending->setVisible(true);
    pending = nullptr;
    rowBefore = true;
  }
}

int FormSection::rowCount() const {
  int rows = 0;
  for (int i = 0; i < rows_->count(); ++i) {
    if (QWidget* widget = rows_->itemAt(i)->widget(); widget && widget->property("formRow").toBool()) ++rows;
  }
  return rows;
}

void FormSection::setHeader(const QString& header) {
  header_->setText(header);
  header_->setVisible(!header.isEmpty());
}

void FormSection::setFooter(const QString& footer) {
  footer_->setText(footer);
  footer_->setVisible(!footer.isEmpty());
}

QString FormSection::header() const { return header_->text(); }
QString FormSection::footer() const { return footer_->text(); }

GroupedForm::GroupedForm(QWidget* parent) : QScrollArea(parent), column_(new QWidget), layout_(new QVBoxLayout(column_)) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  layout_->setContentsMargins(spacingLarge + 4, spacingLarge, spacingLarge + 4, spacingLarge);
  layout_->setSpacing(spacingLarge + 4);
  layout_->addStretch(1);
  setWidget(column_);
  QPalette palette = column_->palette();
  palette.setColor(QPalette::Window, color(ColorRole::groupedBackground));
  column_->setPalette(palette);
  column_->setAutoFillBackground(true);
}

FormSection* GroupedForm::addSection(const QString& header, const QString& footer) {
  auto* section = new FormSection(header, footer);
  // Before the closing stretch, so sections stay at the top.
  layout_->insertWidget(layout_->count() - 1, section);
  return section;
}

QWidget* leadingRow(std::initializer_list<QWidget*> widgets) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* widget : widgets) layout->addWidget(widget);
  layout->addStretch(1);
  return row;
}

FormSection* GroupedForm::replaceSection(FormSection* old, const QString& header, const QString& footer) {
  auto* section = new FormSection(header, footer);
  const int index = layout_->indexOf(old);
  if (index < 0) {
    layout_->insertWidget(layout_->count() - 1, section);
  } else {
    layout_->insertWidget(index, section);
    layout_->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  return section;
}

void GroupedForm::addWidget(QWidget* widget) { layout_->insertWidget(layout_->count() - 1, widget); }

QList<FormSection*> GroupedForm::sections() const {
  // In the order they are shown, which replaced sections keep.
  QList<FormSection*> sections;
  for (int i = 0; i < layout_->count(); ++i) {
    if (auto* section = dynamic_cast<FormSection*>(layout_->itemAt(i)->widget())) sections << section;
  }
  return sections;
}

}  // namespace hearthwall::kit
