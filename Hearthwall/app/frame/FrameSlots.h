#pragma once
// The seam between the window's frame and the views that fill it. The frame (the root view, the
// sidebar, the tray window) decides where and when a view appears; what it shows there is made by
// a factory registered here: the screen of each sidebar item, the device inspector, the discovery
// banner and the scan button of the device screens, the daemon status badge, the first-run setup
// and the tray window's content. A slot without a factory shows the frame's placeholder, so every
// screen is reachable before its view exists. Each view step registers its factories in
// registeredViews() (AppViews.cpp) and touches nothing else of the frame.
//
// Factories run on the main thread and hand over a new widget, which the frame owns and deletes
// when it leaves the screen (a screen when another item is chosen, the inspector when another
// device is chosen, the tray content when its window closes); a view keeps its state in its own
// view model, made by its factory, and reaches the services only through the environment.
#include <functional>
#include <map>
#include <optional>

#include "Hearthwall/services/AppEnumerations.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "base/UUID.h"

class QWidget;

namespace hearthwall {

class RootViewModel;

namespace kit {
class SheetHost;
}

// What a screen of the main window (and the device inspector beside it) is made with. It is valid
// only while the factory runs: a view that needs the environment later keeps a copy (a cheap
// value), and a QPointer to anything else it keeps.
struct ScreenContext {
  const ViewEnvironment& environment;
  // The device screens' shared selection: selectedDeviceID() and setSelectedDeviceID(), with
  // selectedDeviceChanged() on each change.
  RootViewModel& root;
  // The main window's sheets: a screen presents its sheets and alerts here.
  kit::SheetHost& sheets;
};

// What the tray window's content is made with; like ScreenContext, valid only while the factory
// runs (copy what you keep).
struct TrayWindowContext {
  const ViewEnvironment& environment;
  // Shows the main window (making it when it was closed) and brings it to the front.
  std::function<void()> openMainWindow;
  // Ends the app.
  std::function<void()> quit;
};

struct FrameSlots {
  using Screen = std::function<QWidget*(const ScreenContext&)>;
  // The device inspector for the selected device; none when no device is selected. It gets the
  // screen's context because it presents sheets of its own (a new person) in the main window.
  using Inspector = std::function<QWidget*(const ScreenContext&, std::optional<UUID> deviceID)>;
  using Accessory = std::function<QWidget*(const ViewEnvironment&)>;
  // The status badge; pressing it calls `showDetails`, which chooses the settings screen.
  using StatusBadge = std::function<QWidget*(const ViewEnvironment&, std::function<void()> showDetails)>;
  // The first-run setup; `dismiss` ends its sheet. Its Skip and Finish set the setup as done.
  using Onboarding = std::function<QWidget*(const ViewEnvironment&, std::function<void()> dismiss)>;
  using TrayWindow = std::function<QWidget*(const TrayWindowContext&)>;

  std::map<SidebarItem, Screen> screens;
  Inspector deviceInspector;
  Accessory discoveryBanner;
  Accessory scanToolbarItem;
  StatusBadge statusBadge;
  Onboarding onboarding;
  TrayWindow trayWindow;

  // Each makes the registered view, or the frame's placeholder. The banner and the scan button
  // have none: without a factory they give nothing and their place stays empty.
  QWidget* makeScreen(SidebarItem item, const ScreenContext& context) const;
  QWidget* makeInspector(const ScreenContext& context, std::optional<UUID> deviceID) const;
  QWidget* makeDiscoveryBanner(const ViewEnvironment& environment) const;
  QWidget* makeScanToolbarItem(const ViewEnvironment& environment) const;
  QWidget* makeStatusBadge(const ViewEnvironment& environment, std::function<void()> showDetails) const;
  QWidget* makeOnboarding(const ViewEnvironment& environment, std::function<void()> dismiss) const;
  QWidget* makeTrayWindow(const TrayWindowContext& context) const;
};

// The app's views: the frame's slots with every factory the view steps have registered.
FrameSlots registeredViews();

}  // namespace hearthwall
