#pragma once
// The app's two scenes: the main window "main" (the root view over the services, or the
// store-error view alone when the store could not be opened) and the tray icon, whose window (a
// popup under the icon) holds the menu-bar slot's view. The icon is there while the services
// exist, the user keeps "Show Hearthwall in the tray" on and the desktop has a tray.
//
// The main window opens at the size the user last left it (the setting "app.mainWindowSize"), or
// its default, made to fit the screen; Ctrl+Q in it ends the app, as the tray menu's Quit does.
//
// Closing the main window keeps the app running while the tray icon is there (the tray's "Open
// Hearthwall" makes a new window, whose root view starts the services' work again, which they
// ignore); with no icon to come back through, closing the window ends the app. The scenes only
// ask for the end (`quit`); main() leaves the event loop and tears everything down in order.
//
// Main thread only; one for the life of the program, made after the service set and destroyed
// before it.
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include "Hearthwall/app/frame/FrameSlots.h"

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace hearthwall {

class HearthwallApp;
class MainWindow;
class TrayIconViewModel;

class AppScenes : public QObject {
 public:
  // Said once, in a notice across the main window, when "Show Hearthwall in the tray" is on but
  // the desktop has no tray; remembered in the settings, so later starts say nothing.
  static constexpr const char* noTrayTitle = "No tray on this desktop";
  static constexpr const char* noTrayMessage =
      "This desktop's panel has no system tray, so Hearthwall's tray icon can't be shown. "
      "Hearthwall keeps filtering; closing this window quits the app.";

  // The main window's size as the user last left it: [width, height].
  static constexpr const char* windowSizeKey = "app.mainWindowSize";

  struct Options {
    // Ends the app (the program leaves its event loop).
    std::function<void()> quit;
    // Whether the desktop shows tray icons; QSystemTrayIcon's own answer when empty.
    std::function<bool()> trayAvailable;
    // The free area of the screen around a point (the tray icon's): the tray window opens inside
    // it, no taller than it. The screen's own available area when empty.
    std::function<QRect(QPoint)> screenRoom;
  };

  // The scenes of `app` (which must outlive them), built or failed, with the registered views.
  AppScenes(HearthwallApp& app, FrameSlots views, Options options);
  // Only the error window: the app could not even be set up (its settings cannot be read).
  AppScenes(std::exception_ptr startError, Options options);
  ~AppScenes() override;

  // Shows the main window, making it when there is none and restoring it when minimised, and
  // brings it to the front (also when a later start of the app hands over to this one).
  void openMainWindow();
  // Opens the tray window under the icon (or at the pointer), or closes it when it is open. It is
  // never taller than the screen's free area: its rows scroll instead.
  void toggleTrayWindow();

  // What is there now, for the program's log and the tests.
  MainWindow* mainWindow() const { return window_; }
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  QWidget* trayWindow() const { return trayWindow_; }
  bool trayShown() const;

 private:
  void makeTray();
  void showTrayState();
  void mainWindowClosed();
  // Tells the user, once, that the tray icon can't be shown on this desktop: as soon as the main
  // window is there to say it in.
  void sayNoTrayOnce();
  std::optional<QSize> rememberedWindowSize() const;
  void rememberWindowSize(QSize size);
  // Keeps the tray window at its content's size and beside the icon as its rows come and go, and
  // closes it on Escape or when another window takes the keyboard.
  bool eventFilter(QObject* watched, QEvent* event) override;

  HearthwallApp* app_ = nullptr;
  std::exception_ptr startError_;
  FrameSlots views_;
  Options options_;
  std::unique_ptr<TrayIconViewModel> trayIconModel_;
  std::unique_ptr<QMenu> trayMenu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QPointer<MainWindow> window_;
  QPointer<QWidget> trayWindow_;
  // The screen's free area where the tray window opened.
  QRect trayRoom_;
  // When the tray window last closed because another window took the keyboard: a click on the
  // icon does that first, and must then not open it again.
  QElapsedTimer trayLeftAt_;
  // Before the program first opens the window, its absence is no reason to end.
  bool windowOpened_ = false;
  // The user wants the icon but the desktop has no tray: waiting for a window to say it in.
  bool noTrayToSay_ = false;
  bool ending_ = false;
};

}  // namespace hearthwall
