#include "HearthwallDiscovery/DiscoveryError.h"

#include "base/SystemCallError.h"

namespace hearthwall {

DiscoveryError DiscoveryError::notOnLocalNetwork(std::string interface) {
  const std::string message = "The active interface (" + interface + ") has no local IPv4 network to scan.";
  return DiscoveryError(DiscoveryErrorKind::notOnLocalNetwork, message, std::move(interface), 0);
}

DiscoveryError DiscoveryError::system(std::string call, std::int32_t code) {
  // One wording for every failed system call in the program.
  const std::string message = SystemCallError(call, code).message();
  return DiscoveryError(DiscoveryErrorKind::system, message, std::move(call), code);
}

DiscoveryError DiscoveryError::routerHTTPStatus(long status) {
  return DiscoveryError(DiscoveryErrorKind::routerHTTPStatus,
                        "The router's device list returned HTTP " + std::to_string(status) + ".", {}, status);
}

DiscoveryError DiscoveryError::routerUnreachable(std::string description) {
  const std::string message = "Couldn't reach the router: " + description;
  return DiscoveryError(DiscoveryErrorKind::routerUnreachable, message, std::move(description), 0);
}

DiscoveryError DiscoveryError::noActiveNetwork() {
  return DiscoveryError(DiscoveryErrorKind::noActiveNetwork, "This computer isn't connected to a network.", {}, 0);
}

DiscoveryError DiscoveryError::localNetworkDenied() {
  // Linux has no per-app local-network permission; what stops a program's local traffic here is
  // the firewall's outgoing rules.
  return DiscoveryError(DiscoveryErrorKind::localNetworkDenied,
                        "Hearthwall isn't allowed to access the local network. Allow its outgoing traffic "
                        "in the firewall (ufw or nftables).",
                        {}, 0);
}

DiscoveryError DiscoveryError::routerUnrecognized() {
  return DiscoveryError(DiscoveryErrorKind::routerUnrecognized,
                        "The router's device list page wasn't in a format Hearthwall understands.", {}, 0);
}

}  // namespace hearthwall
