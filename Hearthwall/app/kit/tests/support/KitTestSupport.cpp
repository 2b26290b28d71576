#include "support/KitTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "testing/QtTests.h"

namespace hearthwall::kit {

std::unique_ptr<QWidget> makeActiveWindow(QSize size) {
  auto window = std::make_unique<QWidget>();
  window->resize(size);
  window->show();
  window->activateWindow();
  QApplication::setActiveWindow(window.get());
  runEventsUntil([&] { return window->isActiveWindow(); });
  return window;
}

void pressKey(int key, Qt::KeyboardModifiers modifiers) {
  QWidget* target = QApplication::focusWidget();
  if (!target) target = QApplication::activeWindow();
  if (!target) return;
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  if (QWidget* now = QApplication::focusWidget()) QApplication::sendEvent(now, &release);
  QApplication::processEvents();
}

void click(QWidget* widget, QPoint position) {
  const QPointF global = widget->mapToGlobal(QPointF(position));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(position), global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(position), global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
  QApplication::processEvents();
}

QString screenshotPath(const QString& group, const QString& name) {
  return QStringLiteral(HEARTHWALL_SCREENSHOTS "/") + group + '/' + name + QStringLiteral(".png");
}

}  // namespace hearthwall::kit
