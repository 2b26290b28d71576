// The `Hearthwall` desktop app: the application object, the services' main executor on its event
// loop and their workers, the service set (built once), and its two scenes: the main window and
// the tray icon. It ends on the tray's or the store-error view's Quit, on closing the window when
// no tray icon is there to come back through, or on a stop signal (SIGTERM, SIGINT, SIGHUP); then
// it leaves the event loop and tears down in order: the windows, the services, the workers (their
// jobs finish), and last the executor.
//
// One app per user session: before anything opens the store, a start that finds another holding
// the session hands over to it (that one shows and raises its main window) and ends with status 0.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>

#include "Hearthwall/app/frame/AppScenes.h"
#include "Hearthwall/app/frame/FrameSlots.h"
#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/kit/Accessibility.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/services/AppServices.h"
#include "Hearthwall/services/Outcome.h"
#include "Hearthwall/viewmodels/kit/QtMainExecutor.h"
#include "core/Constants.h"
#include "platform/Logger.h"
#include "platform/Offload.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignals.h"
#include "platform/UserDirectories.h"

namespace {

// Blocking jobs of the services (the control socket, D-Bus, scans, the keyring) run side by side
// on these; a scan and a daemon call never wait for each other.
constexpr std::size_t workerThreads = 4;

}  // namespace

int main(int argc, char** argv) {
  using namespace hearthwall;
  const auto log = makeSystemLogger(std::string(HearthwallConstants::appBundleIdentifier), "app");
  // Before the application object and the workers start any thread, so that every thread leaves
  // these signals to the descriptor.
  std::optional<StopSignals> stops;
  try {
    stops.emplace();
  } catch (const std::exception& error) {
    log->error(formatLog("Stop signals stay with the default handlers: %s", error.what()));
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Hearthwall"));
  QApplication::setDesktopFileName(QStringLiteral("hearthwall"));
  // The scenes decide when closing a window ends the app (not while the tray icon is there).
  QApplication::setQuitOnLastWindowClosed(false);
  kit::applyTheme(application);
  kit::installAccessibility(application);

  // --helper-socket PATH: a daemon started by hand with --socket PATH (as the tests do) instead of
  // the installed one. The daemon's peer check holds all the same.
  QCommandLineParser arguments;
  arguments.setApplicationDescription(QStringLiteral("Hearthwall, the household internet filter."));
  arguments.addHelpOption();
  const QCommandLineOption helperSocket(
      QStringLiteral("helper-socket"), QStringLiteral("The daemon's control socket (default: the installed daemon's)."),
      QStringLiteral("path"));
  arguments.addOption(helperSocket);
  arguments.process(application);

  int status = 0;
  {
    // Declared in the order they are needed, so they go in reverse: the app's services before the
    // workers (which finish their jobs and post the outcomes nobody takes), and those before the
    // executor that would run them.
    QtMainExecutor executor;
    WorkerPool workers(workerThreads);
    BackgroundWork work(workers, executor);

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

    const AppScenes::Options options{[] { QApplication::quit(); }, {}, {}};
    std::unique_ptr<HearthwallApp> app;
    std::unique_ptr<AppScenes> scenes;

    // Claimed before the services open the store. A later start asks from the listener's thread;
    // the window is brought forward on the main thread, once there is one.
    std::unique_ptr<SessionInstance> instance;
    if (const auto runtime = userRuntimeDirectory()) {
      try {
        instance = claimSessionInstance(*runtime, [&executor, &scenes, log] {
          executor.post([&scenes, log] {
            log->info("Another start asked for the main window");
            if (scenes) scenes->openMainWindow();
          });
        });
        if (!instance) {
          log->info("Handed over to the Hearthwall already running in this session");
          return 0;
        }
      } catch (const SingleInstanceError& error) {
        log->error(formatLog("Could not claim the session: %s", error.what()));
        // Its holder is there but silent: a second app beside it could only show the store error.
        if (error.kind() == SingleInstanceErrorKind::noAnswer) return 1;
      }
    } else {
      log->notice("XDG_RUNTIME_DIR is not set: a later start is not handed over to this one");
    }

    try {
      AppEnvironment environment = systemEnvironment(work);
      if (arguments.isSet(helperSocket)) {
        environment.helperClient = std::make_shared<HelperClient>(
            makeHelperSocketTransport(arguments.value(helperSocket).toStdString()), work);
      }
      app = std::make_unique<HearthwallApp>(std::move(environment));
      if (const std::exception_ptr error = app->storeError()) {
        log->error(formatLog("The store could not be opened: %s", describe(error).c_str()));
      } else {
        log->info("Services built");
      }
      scenes = std::make_unique<AppScenes>(*app, registeredViews(), options);
    } catch (...) {
      // The settings cannot be read: the window says why, and nothing else runs.
      const std::exception_ptr error = std::current_exception();
      log->error(formatLog("The app could not be set up: %s", describe(error).c_str()));
      scenes = std::make_unique<AppScenes>(error, options);
    }

    scenes->openMainWindow();
    log->info("Main window shown");
    if (scenes->trayShown()) log->info("Tray icon shown");
    status = QApplication::exec();
    // No later start is handed over to an app on its way out; the windows go before the services
    // they show.
    instance.reset();
    scenes.reset();
  }
  log->info("Services stopped");
  log->info("Quit");
  return status;
}
