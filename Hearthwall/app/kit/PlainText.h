#pragma once
// Text from outside the app (device, mDNS and host names, queried domains, error texts from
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

  // Lets the user select the text with the mouse, and copy it. Not a Tab stop: the keyboard goes
  // from control to control, and a screen reader reads the text all the same.
  void setSelectable(bool selectable);
  bool isSelectable() const;
};

// A one-line PlainTextLabel that never widens what holds it: whole when its room allows, else cut
// with "…" where `mode` says (the caller gives the whole text a tooltip); its text, accessible
// text and a copy stay whole. A word-wrapped one wraps as any label does.
class ElidedLabel : public PlainTextLabel {
 public:
  explicit ElidedLabel(const QString& text = {}, Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

  // The text as drawn now.
  QString shownText() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::TextElideMode mode_;
};

// `text` as a tooltip that Qt shows literally: escaped and wrapped, so no tag, entity or link in
// it is interpreted; line breaks stay. The empty text stays empty (no tooltip).
QString toolTipText(const QString& text);
// Sets `widget`'s tooltip to `text` shown literally.
void setPlainToolTip(QWidget* widget, const QString& text);

}  // namespace hearthwall::kit
