#pragma once
// What the widget tests share: a window shown on the offscreen platform and made active (so
// focus and keys behave as on a desktop), key presses sent the way the keyboard sends them, and
// where screenshots go.
#include <memory>

#include <QSize>
#include <QString>
#include <QWidget>

namespace hearthwall::kit {

// A top-level window, shown and active for the whole test.
std::unique_ptr<QWidget> makeActiveWindow(QSize size = QSize(800, 600));

// Presses and releases `key` on the focused widget (the active window when nothing has focus);
// unhandled presses travel up to the parents, as typed keys do.
void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Clicks the left button at `position` of `widget`.
void click(QWidget* widget, QPoint position);

// build/screenshots/<group>/<name>.png
QString screenshotPath(const QString& group, const QString& name);

}  // namespace hearthwall::kit
