#include "Hearthwall/app/kit/PlainText.h"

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
  setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard : Qt::NoTextInteraction);
  if (selectable) {
    setCursor(Qt::IBeamCursor);
  } else {
    unsetCursor();
  }
}

bool PlainTextLabel::isSelectable() const { return textInteractionFlags() & Qt::TextSelectableByMouse; }

QString toolTipText(const QString& text) {
  if (text.isEmpty()) return {};
  // Rich text made of the escaped plain text: Qt then never guesses, and shows what was given.
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setPlainToolTip(QWidget* widget, const QString& text) { widget->setToolTip(toolTipText(text)); }

}  // namespace hearthwall::kit
