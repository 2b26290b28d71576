#pragma once
// The daemon's command line. In production it runs with no arguments and every default is the
// installed daemon's (the unit adds --prepare for its root step before the daemon starts); the
// other options exist for tests and local runs (another state folder, earlier folders, DNS port or
// socket, a loopback listening address, a local upstream port, another firewall tool or user).
// Parsed once on the main thread before anything starts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "core/Constants.h"

namespace hearthwall {

enum class DaemonOptionsErrorKind { unknownOption, missingValue, invalidValue };
using DaemonOptionsError = TypedError<DaemonOptionsErrorKind>;

struct DaemonOptions {
  std::filesystem::path stateDirectory;
  // Earlier app names' state folders to adopt; none when another state folder is chosen.
  std::vector<std::filesystem::path> legacyDirectories;
  std::string dnsHost = "0.0.0.0";
  std::uint16_t dnsPort = 53;
  std::string socketPath;
  std::optional<std::uint16_t> upstreamPort;  // the resolvers' port, 53 when unset
  std::string firewallTool = "/usr/sbin/ufw";
  // The system user the serving process runs as when started as root.
  std::string user = std::string(HearthwallConstants::daemonUser);
  // Only adopt an earlier name's state and hand the state folder to `user`, then leave: what the
  // unit runs as root before it starts the sandboxed daemon.
  bool prepareOnly = false;
  // Serve only the firewall's fixed commands for the serving user, as root, on `firewallSocket`
  // (or the socket the service manager hands over): what the firewall unit runs.
  bool firewallService = false;
  // Where the root part answers the firewall requests of a serving process started on its own.
  std::string firewallSocket = "/run/hearthwall-firewall.sock";
  // Only print what the daemon reports when another program holds its DNS port, and leave: the
  // package's install says the same words when it finds the port taken.
  bool portInUseText = false;
  bool showHelp = false;
};

// `arguments` excludes the program name. Throws DaemonOptionsError.
DaemonOptions parseDaemonOptions(const std::vector<std::string>& arguments);

// The --help text.
std::string daemonUsage();

}  // namespace hearthwall
