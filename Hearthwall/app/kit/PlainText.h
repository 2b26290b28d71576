#pragma once
// Text from outside the app (device, Bonjour and host names, queried domains, error texts from
// the network or the daemon, scan notes) is shown exactly as it came: a PlainTextLabel never
// reads its text as markup, whatever it looks like, and opens no links; it can be made
// selectable so the user can copy an error or a domain. Tooltips are read as markup by Qt when
// they look like it, so outside text reaches a tooltip only through toolTipText() /
// setPlainToolTip(). Main thread only.
#include <QLabel>
#include <QString>

class QWidget;

namespace hearthwall::kit {

class PlainTextLabel : public QLabel {
 public:
  explicit PlainTextLabel(const QString& text = {}, QWidget* parent = nullptr);

  // Lets the user select the text with the mouse and keyboard, and copy it.
  void setSelectable(bool selectable);
  bool isSelectable() const;
};

// `text` as a tooltip that Qt shows literally: escaped and wrapped, so no tag, entity or link in
// it is interpreted; line breaks stay. The empty text stays empty (no tooltip).
QString toolTipText(const QString& text);
// Sets `widget`'s tooltip to `text` shown literally.
void setPlainToolTip(QWidget* widget, const QString& text);

}  // namespace hearthwall::kit
