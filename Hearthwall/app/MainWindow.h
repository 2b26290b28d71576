#pragma once
// The app's main window, "main": 1200 x 780 at first, titled "Hearthwall". It holds the window's
// content (the root view or the store-error view, which AppScenes puts in; a placeholder before)
// and the sheet host, so sheets and alerts stay inside this window. Main thread only.
#include <QMainWindow>
#include <QSize>

#include "Hearthwall/app/kit/SheetHost.h"

namespace hearthwall {

class MainWindow : public QMainWindow {
 public:
  static constexpr QSize defaultSize{1200, 780};

  explicit MainWindow(QWidget* parent = nullptr);

  // Shows `content` as the whole window's content; the window owns it and drops the one before.
  void setContent(QWidget* content);
  kit::SheetHost& sheets() { return sheets_; }

 private:
  kit::SheetHost sheets_;
};

}  // namespace hearthwall
