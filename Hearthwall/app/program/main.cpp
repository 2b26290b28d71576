// The `Hearthwall` desktop app: the application object, the services' main executor on its event
// loop, and the main window. It ends when the window is closed or a stop signal arrives
// (SIGTERM, SIGINT, SIGHUP), leaving the event loop and tearing down in order.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QSocketNotifier>

#include "Hearthwall/app/MainWindow.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/viewmodels/QtMainExecutor.h"
#include "core/Constants.h"
#include "platform/Logger.h"
#include "platform/StopSignals.h"

int main(int argc, char** argv) {
  using namespace hearthwall;
  const auto log = makeSystemLogger(std::string(HearthwallConstants::appBundleIdentifier), "app");
  // Before the application object starts any thread, so that every thread leaves these signals
  // to the descriptor.
  std::optional<StopSignals> stops;
  try {
    stops.emplace();
  } catch (const std::exception& error) {
    log->error(formatLog("Stop signals stay with the default handlers: %s", error.what()));
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Hearthwall"));
  QApplication::setDesktopFileName(QStringLiteral("hearthwall"));
  kit::applyTheme(application);

  QtMainExecutor executor;
  std::unique_ptr<QSocketNotifier> stopNotifier;
  if (stops) {
    stopNotifier = std::make_unique<QSocketNotifier>(stops->descriptor(), QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, [&] {
      while (const auto signal = stops->take()) {
        log->notice(formatLog("Quitting on signal %d", *signal));
        QApplication::quit();
      }
    });
  }

  MainWindow window;
  window.show();
  log->info("Main window shown");
  const int status = QApplication::exec();
  log->info("Quit");
  return status;
}
