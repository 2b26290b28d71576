// Switches the daemon's units on or off through the same service-manager layer and unit lists the
// app's install and uninstall use, on the system bus of this process (DBUS_SYSTEM_BUS_ADDRESS):
// the system test points it at a container's bus, to check that what the app does leaves nothing
// listening and brings everything back.
//   hearthwall-unit-switch on|off
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "platform/ServiceManager.h"

int main(int argc, char** argv) {
  using namespace hearthwall;
  const bool on = argc == 2 && std::strcmp(argv[1], "on") == 0;
  const bool off = argc == 2 && std::strcmp(argv[1], "off") == 0;
  if (!on && !off) {
    std::fprintf(stderr, "usage: hearthwall-unit-switch on|off\n");
    return 2;
  }
  const auto& list = on ? std::vector<std::string>(HearthwallConstants::helperUnitsToStart.begin(),
                                                   HearthwallConstants::helperUnitsToStart.end())
                        : std::vector<std::string>(HearthwallConstants::helperUnitsToStop.begin(),
                                                   HearthwallConstants::helperUnitsToStop.end());
  try {
    const auto manager = makeSystemdServiceManager();
    if (on) {
      manager->enableAndStart(list);
    } else {
      manager->stopAndDisable(list);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hearthwall-unit-switch: %s\n", error.what());
    return 1;
  }
  return 0;
}
