#pragma once
// Pictures of views for review: a widget rendered as it lays itself out at a given size, without
// a window on screen (the tests run on the offscreen platform), written as a PNG. Each view
// step's tests take their views' pictures this way over fake services. Main thread only.
#include <QSize>
#include <QString>

class QWidget;

namespace hearthwall::kit {

// Lays `widget` out at `size` (its size hint when empty), lets it settle, renders it and writes
// the picture to `path` (folders made as needed). False when the file cannot be written.
bool saveScreenshot(QWidget& widget, const QString& path, QSize size = {});

}  // namespace hearthwall::kit
