#include "Hearthwall/app/kit/Screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>

namespace hearthwall::kit {

bool saveScreenshot(QWidget& widget, const QString& path, QSize size) {
  widget.resize(size.isEmpty() ? widget.sizeHint() : size);
  if (!widget.isVisible()) {
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
  }
  // Layouts, deferred deletes and repaints run through the event loop.
  for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
  const QPixmap picture = widget.grab();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  return picture.save(path, "PNG");
}

}  // namespace hearthwall::kit
