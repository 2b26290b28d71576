#include "Hearthwall/app/MainWindow.h"

#include "Hearthwall/app/kit/EmptyStatePanel.h"

namespace hearthwall {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), sheets_(this) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QStringLiteral("Hearthwall"));
  resize(defaultSize);
  // The frame the window's screens will fill.
  setContent(new kit::EmptyStatePanel(QStringLiteral("shield.lefthalf.filled"), QStringLiteral("Hearthwall"),
                                      QStringLiteral("The household filter's screens appear here.")));
}

void MainWindow::setContent(QWidget* content) {
  delete takeCentralWidget();
  setCentralWidget(content);
}

}  // namespace hearthwall
