#pragma once
// The app's own icon at a square size: the application's window icon when it has one, else the
// app's shield symbol in the accent colour (a build without an installed icon). Shown by the
// setup's welcome step and the tray window. Main thread only.
#include <QWidget>

namespace hearthwall {

class AppLogo : public QWidget {
 public:
  explicit AppLogo(int size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int size_;
};

}  // namespace hearthwall
