#pragma once
// A click as the pointer makes it: a press and a release of one button at one point of a widget,
// delivered to it at once (the offscreen platform and an X display alike); and the rows of a list
// it can reach.
#include <QApplication>
#include <QList>
#include <QListWidget>
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

namespace hearthwall::testsupport {

inline void click(QWidget& target, QPoint point, Qt::MouseButton button = Qt::LeftButton) {
  const QPointF local(point);
  const QPointF global = target.mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
  QApplication::sendEvent(&target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &release);
}

// The rows of `list` wholly in view, in order: those a pointer can click without scrolling.
inline QList<QListWidgetItem*> rowsInView(QListWidget& list) {
  QList<QListWidgetItem*> rows;
  for (int row = 0; row < list.count(); ++row) {
    if (list.viewport()->rect().contains(list.visualItemRect(list.item(row)))) rows << list.item(row);
  }
  return rows;
}

}  // namespace hearthwall::testsupport
