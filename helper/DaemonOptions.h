#pragma once
// The daemon's command line. In production it runs with no arguments and every default is the
// installed daemon's; the options exist for tests and local runs (another state folder, DNS port
// or socket, a loopback listening address, a local upstream port, another firewall tool).
// Parsed once on the main thread before anything starts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"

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
  bool showHelp = false;
};

// `arguments` excludes the program name. Throws DaemonOptionsError.
DaemonOptions parseDaemonOptions(const std::vector<std::string>& arguments);

// The --help text.
std::string daemonUsage();

}  // namespace hearthwall
