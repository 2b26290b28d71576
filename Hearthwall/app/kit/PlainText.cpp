#include "Hearthwall/app/kit/PlainText.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QWidget>

namespace hearthwall::kit {

PlainTextLabel::PlainTextLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  // Set before the text: a label in its default (auto) format would read "<b>" as markup.
  setTextFormat(Qt::PlainText);
  setOpenExternalLinks(false);
  setText(text);
}

void PlainTextLabel::setSelectable(bool selectable) {
  setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
  if (selectable) {
    setCursor(Qt::IBeamCursor);
  } else {
    unsetCursor();
  }
}

bool PlainTextLabel::isSelectable() const { return textInteractionFlags() & Qt::TextSelectableByMouse; }

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : PlainTextLabel(text, parent), mode_(mode) {}

QString ElidedLabel::shownText() const {
  if (wordWrap()) return text();
  return fontMetrics().elidedText(text(), mode_, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
  const QSize whole = PlainTextLabel::minimumSizeHint();
  if (wordWrap()) return whole;
  const QMargins margins = contentsMargins();
  return {fontMetrics().horizontalAdvance(QStringLiteral("M\u2026")) + margins.left() + margins.right(),
          whole.height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
  const QString shown = shownText();
  // Whole: the label draws itself, selection included.
  if (shown == text()) return PlainTextLabel::paintEvent(event);
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                        isEnabled(), shown, foregroundRole());
}

QString toolTipText(const QString& text) {
  if (text.isEmpty()) return {};
  // Rich text made of the escaped plain text: Qt then never guesses, and shows what was given.
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setPlainToolTip(QWidget* widget, const QString& text) { widget->setToolTip(toolTipText(text)); }

}  // namespace hearthwall::kit
