#pragma once
// What every Qt test shares: the main() (GoogleTest under one application object of the test's
// kind, QCoreApplication for view models and QApplication for widgets, made before the first test
// and destroyed after the last) and a wait that runs the event loop until a condition holds.
// Widget tests draw on the offscreen platform, so they need no display; the locale is pinned so
// texts and number formats do not follow the machine's. Header only: HearthwallTesting itself
// links no Qt, and only Qt tests include this.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QLocale>
#include <QTimer>
#include <QtGlobal>

namespace hearthwall {

template <class Application>
int runQtTests(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  testing::InitGoogleTest(&argc, argv);
  Application application(argc, argv);
  return RUN_ALL_TESTS();
}

// Runs the main thread's event loop until `condition` holds (checked every few milliseconds);
// false when it still does not after `limit`, a real-time bound only a broken test reaches.
inline bool runEventsUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  if (condition()) return true;
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  tick.start(2);
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  loop.exec();
  return condition();
}

// Runs the event loop for `duration` whatever happens: for checks that something does NOT happen
// (a task whose time has not come on a clock the test holds still).
inline void runEventsFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace hearthwall
