// The registry of the app's views: each view step adds the factories of its views to the frame's
// slots here (a screen for its sidebar item, the inspector, the banner, the scan button, the
// status badge, the setup, the tray window's content). A slot left empty shows the frame's
// placeholder. One block per view, each with its own includes above it, so that adding one never
// touches another's lines.
#include "Hearthwall/app/FrameSlots.h"

namespace hearthwall {

FrameSlots registeredViews() {
  FrameSlots views;
  // The view steps' blocks follow, e.g.
  //   views.screens[SidebarItem::people] = [](const ScreenContext& context) { return new PeopleScreen(...); };
  return views;
}

}  // namespace hearthwall
