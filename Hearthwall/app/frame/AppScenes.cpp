#include "Hearthwall/app/frame/AppScenes.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "Hearthwall/app/frame/MainWindow.h"
#include "Hearthwall/app/frame/RootView.h"
#include "Hearthwall/app/frame/StoreErrorView.h"
#include "Hearthwall/app/kit/SymbolCatalog.h"
#include "Hearthwall/app/kit/Theme.h"
#include "Hearthwall/services/AppServices.h"
#include "Hearthwall/viewmodels/tray/TrayIconViewModel.h"

namespace hearthwall {

namespace {

const QString appName = QStringLiteral("Hearthwall");

// Tray hosts ask for the sizes they draw; a drawn glyph at each common one keeps it sharp. The
// colour tells the state apart on light and dark panels alike.
QIcon trayIconImage(const QString& symbol, bool running) {
  const QColor colour = running ? kit::color(kit::ColorRole::accent) : kit::color(kit::NamedColor::orange);
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(kit::SymbolCatalog::shared().pixmap(symbol, size, colour));
  return icon;
}

// The free area of the screen around `point`, the primary screen's when no screen holds it.
QRect screenRoomAt(QPoint point) {
  QScreen* screen = QGuiApplication::screenAt(point);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

// Puts `window` just under `anchor` (the tray icon), or above it when the screen ends below, kept
// inside `room`, the screen's free area there.
void placeNear(QWidget* window, QRect anchor, QRect room) {
  window->adjustSize();
  const QSize size = window->size();
  if (!room.isValid()) room = QRect(QPoint(0, 0), size);
  QPoint at(anchor.center().x() - size.width() / 2, anchor.bottom() + kit::spacingSmall);
  if (at.y() + size.height() > room.bottom()) at.setY(anchor.top() - size.height() - kit::spacingSmall);
  at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
  at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
  window->move(at);
}

}  // namespace

AppScenes::AppScenes(HearthwallApp& app, FrameSlots views, Options options)
    : app_(&app), views_(std::move(views)), options_(std::move(options)) {
  if (!options_.trayAvailable) options_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  if (!options_.screenRoom) options_.screenRoom = screenRoomAt;
  if (app_->services()) makeTray();
}

AppScenes::AppScenes(std::exception_ptr startError, Options options)
    : startError_(std::move(startError)), options_(std::move(options)) {
  if (!options_.trayAvailable) options_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

AppScenes::~AppScenes() {
  // The views go before the tray and its view model, and none of it asks for the end any more.
  ending_ = true;
  delete trayWindow_.data();
  delete window_.data();
  tray_.reset();
  trayMenu_.reset();
  trayIconModel_.reset();
}

bool AppScenes::trayShown() const { return tray_ && tray_->isVisible(); }

void AppScenes::openMainWindow() {
  if (!window_) {
    auto* window = new MainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    const AppServices* services = app_ ? app_->services() : nullptr;
    if (services) {
      window->setContent(new RootView(ViewEnvironment{*services, app_->helperManager()}, views_, window->sheets()));
    } else {
      const std::exception_ptr error = app_ ? app_->storeError() : startError_;
      window->setContent(new StoreErrorView(StoreErrorViewModel(error, options_.quit)));
    }
    connect(window, &QObject::destroyed, this, [this] { mainWindowClosed(); });
    // Ctrl+Q ends the app from its window too, as the tray menu says.
    auto* quit = new QAction(QStringLiteral("Quit Hearthwall"), window);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] { options_.quit(); });
    window->addAction(quit);
    // The size the user left it at (or the default), as far as this screen has room: at a large
    // text scale or on a small laptop the whole window, with its buttons, stays on screen.
    window->fitToScreen(rememberedWindowSize().value_or(MainWindow::defaultSize));
    window->installEventFilter(this);
    window_ = window;
    windowOpened_ = true;
  }
  // A minimised window comes back too (asked again from the menu, it must be seen).
  window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->activateWindow();
  sayNoTrayOnce();
}

void AppScenes::sayNoTrayOnce() {
  if (!noTrayToSay_ || !window_) return;
  noTrayToSay_ = false;
  if (!trayIconModel_ || !trayIconModel_->noTrayNoticeDue()) return;
  // News, not a question: a notice the user may read or dismiss, not a box that stops the window.
  window_->showNotice(QString::fromLatin1(noTrayTitle), QString::fromLatin1(noTrayMessage));
  trayIconModel_->noTrayNoticeShown();
}

void AppScenes::mainWindowClosed() {
  if (ending_) return;
  // Without the tray icon nothing could bring the window back: closing it is the end.
  if (!trayShown()) options_.quit();
}

void AppScenes::makeTray() {
  trayIconModel_ = std::make_unique<TrayIconViewModel>(*app_);
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setToolTip(appName);
  // Hosts that offer only a menu (and every host's right click) get the tray window's two ways out.
  trayMenu_ = std::make_unique<QMenu>();
  connect(trayMenu_->addAction(QStringLiteral("Open Hearthwall")), &QAction::triggered, this,
          [this] { openMainWindow(); });
  QAction* quit = trayMenu_->addAction(QStringLiteral("Quit Hearthwall"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quit, &QAction::triggered, this, [this] { options_.quit(); });
  tray_->setContextMenu(trayMenu_.get());
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) toggleTrayWindow();
  });
  connect(trayIconModel_.get(), &TrayIconViewModel::presenceChanged, this, [this] { showTrayState(); });
  connect(trayIconModel_.get(), &TrayIconViewModel::symbolChanged, this, [this] { showTrayState(); });
  showTrayState();
}

void AppScenes::showTrayState() {
  const QString symbol = trayIconModel_->symbolName();
  tray_->setIcon(trayIconImage(symbol, symbol == QString::fromLatin1(TrayIconViewModel::runningSymbol)));
  const bool wanted = trayIconModel_->isPresent();
  const bool shown = wanted && options_.trayAvailable();
  tray_->setVisible(shown);
  if (wanted && !shown && trayIconModel_->noTrayNoticeDue()) {
    noTrayToSay_ = true;
    sayNoTrayOnce();
  }
  if (shown) return;
  if (trayWindow_) trayWindow_->close();
  // Switched off while no window is open: nothing is left to come back through.
  if (!window_ && windowOpened_ && !ending_) options_.quit();
}

void AppScenes::toggleTrayWindow() {
  if (trayWindow_) {
    trayWindow_->close();
    return;
  }
  // The icon's click took the keyboard from the open window, which closed: that click closes it.
  if (trayLeftAt_.isValid() && trayLeftAt_.elapsed() < 400) return;
  const AppServices* services = app_ ? app_->services() : nullptr;
  if (!services) return;
  // A tool window, not a popup: Qt leaves popups out of the accessibility tree, so a screen
  // reader would never find this one, and a popup's grab keeps the keyboard from the rest of the
  // desktop. It closes as a popup would when the user goes elsewhere or presses Escape
  // (eventFilter). Wayland draws it a frame of its own; X11 gets it bare, by the icon.
  const bool wayland = QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
  auto* window = new QFrame(nullptr, wayland ? Qt::Tool : Qt::Tool | Qt::FramelessWindowHint);
  window->setObjectName(QStringLiteral("trayWindow"));
  window->setWindowTitle(appName);
  window->setAccessibleName(appName);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  // Always the content's own size: it shrinks when rows go (Resume, Unblock) and grows when they come.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  const ViewEnvironment environment{*services, app_->helperManager()};
  QPointer<AppScenes> self(this);
  QWidget* content = views_.makeTrayWindow(TrayWindowContext{environment,
                                                             [self] {
                                                               if (!self) return;
                                                               if (self->trayWindow_) self->trayWindow_->close();
                                                               self->openMainWindow();
                                                             },
                                                             [self] {
                                                               if (self) self->options_.quit();
                                                             }});
  layout->addWidget(content);
  // At the icon, or at the pointer when the tray does not say where its icon is.
  QRect anchor = tray_ ? tray_->geometry() : QRect();
  if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
  trayRoom_ = options_.screenRoom(anchor.center());
  // No taller than the screen, frame and all: a big household's rows scroll inside it.
  if (trayRoom_.isValid()) content->setMaximumHeight(std::max(0, trayRoom_.height() - 2 * window->frameWidth()));
  trayWindow_ = window;
  placeNear(window, anchor, trayRoom_);
  window->installEventFilter(this);
  window->show();
  window->activateWindow();
}

std::optional<QSize> AppScenes::rememberedWindowSize() const {
  const AppServices* services = app_ ? app_->services() : nullptr;
  if (!services) return std::nullopt;
  const auto stored = services->defaults->object(windowSizeKey);
  if (!stored || !stored->is_array() || stored->size() != 2 || !(*stored)[0].is_number_integer() ||
      !(*stored)[1].is_number_integer()) {
    return std::nullopt;
  }
  const QSize size((*stored)[0].get<int>(), (*stored)[1].get<int>());
  if (size.width() < 200 || size.height() < 200) return std::nullopt;
  return size;
}

void AppScenes::rememberWindowSize(QSize size) {
  const AppServices* services = app_ ? app_->services() : nullptr;
  if (!services || size.isEmpty()) return;
  services->defaults->set(windowSizeKey, Json::array({size.width(), size.height()}));
}

bool AppScenes::eventFilter(QObject* watched, QEvent* event) {
  // The main window's size is kept as it closes: its normal size, not a maximised one.
  // (The type first: a window on its way out is no MainWindow any more, and is not asked about.)
  if (event->type() == QEvent::Close && watched == window_) rememberWindowSize(window_->normalGeometry().size());
  // A window above the icon (a panel at the bottom) keeps its lower edge by the icon. Placed at
  // the pointer instead (the tray said nowhere), it stays where it opened.
  if (watched == trayWindow_ && event->type() == QEvent::Resize && trayWindow_->isVisible() && tray_ &&
      tray_->geometry().isValid()) {
    placeNear(trayWindow_, tray_->geometry(), trayRoom_);
  }
  if (watched == trayWindow_ && trayWindow_->isVisible()) {
    // Another window took the keyboard (the pause menu is a popup of this one and does not).
    if (event->type() == QEvent::WindowDeactivate && !QApplication::activePopupWidget()) {
      QTimer::singleShot(0, trayWindow_, [this, window = trayWindow_] {
        if (!window || window->isActiveWindow() || QApplication::activePopupWidget()) return;
        trayLeftAt_.start();
        window->close();
      });
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      trayWindow_->close();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace hearthwall
