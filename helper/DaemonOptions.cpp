#include "helper/DaemonOptions.h"

#include <charconv>

#include "core/Constants.h"
#include "core/IPv4.h"

namespace hearthwall {

namespace {

std::uint16_t parsePort(const std::string& option, const std::string& text, bool allowZero) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535 || (value == 0 && !allowZero)) {
    throw DaemonOptionsError(DaemonOptionsErrorKind::invalidValue,
                             option + " needs a port number, not \"" + text + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

DaemonOptions parseDaemonOptions(const std::vector<std::string>& arguments) {
  DaemonOptions options;
  options.stateDirectory = HearthwallConstants::supportDirectory();
  options.legacyDirectories = HearthwallConstants::legacySupportDirectories();
  options.socketPath = std::string(HearthwallConstants::controlSocketPath);
  bool legacyChosen = false;

  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& option = arguments[index];
    if (option == "--help" || option == "-h") {
      options.showHelp = true;
      continue;
    }
    if (option == "--prepare") {
      options.prepareOnly = true;
      continue;
    }
    if (option == "--firewall-service") {
      options.firewallService = true;
      continue;
    }
    if (option == "--port-in-use-text") {
      options.portInUseText = true;
      continue;
    }
    if (option != "--state-dir" && option != "--dns-port" && option != "--socket" && option != "--dns-host" &&
        option != "--upstream-port" && option != "--firewall-tool" && option != "--legacy-dir" && option != "--user" &&
        option != "--firewall-socket") {
      throw DaemonOptionsError(DaemonOptionsErrorKind::unknownOption, "Unknown option \"" + option + "\"");
    }
    if (index + 1 >= arguments.size() || arguments[index + 1].empty()) {
      throw DaemonOptionsError(DaemonOptionsErrorKind::missingValue, option + " needs a value");
    }
    const std::string& value = arguments[++index];
    if (option == "--state-dir") {
      options.stateDirectory = value;
      if (!legacyChosen) options.legacyDirectories.clear();
    } else if (option == "--legacy-dir") {
      if (!legacyChosen) options.legacyDirectories.clear();
      legacyChosen = true;
      options.legacyDirectories.emplace_back(value);
    } else if (option == "--user") {
      options.user = value;
    } else if (option == "--firewall-socket") {
      options.firewallSocket = value;
    } else if (option == "--dns-port") {
      options.dnsPort = parsePort(option, value, false);
    } else if (option == "--socket") {
      options.socketPath = value;
    } else if (option == "--dns-host") {
      if (!IPv4::parse(value)) {
        throw DaemonOptionsError(DaemonOptionsErrorKind::invalidValue,
                                 "--dns-host needs an IPv4 address, not \"" + value + "\"");
      }
      options.dnsHost = value;
    } else if (option == "--upstream-port") {
      options.upstreamPort = parsePort(option, value, false);
    } else {
      options.firewallTool = value;
    }
  }
  return options;
}

std::string daemonUsage() {
  return "Usage: HearthwallHelper [options]\n"
         "The Hearthwall DNS filter daemon. It serves DNS and the app as the system user hearthwall-dns:\n"
         "its units start it so, and a start as root splits off a serving part that runs as that user,\n"
         "keeping only a small part root for the firewall.\n"
         "\n"
         "  --prepare             adopt an earlier name's state, hand the state folder to the user, and exit\n"
         "  --firewall-service    answer the serving user's firewall requests as root (the firewall unit)\n"
         "  --port-in-use-text    print what is reported when another program holds the DNS port, and exit\n"
         "\n"
         "Options for tests and local runs:\n"
         "  --state-dir DIR       state folder (default /var/lib/hearthwall; no earlier folder is adopted)\n"
         "  --legacy-dir DIR      an earlier name's state folder to adopt (repeatable)\n"
         "  --user NAME           the system user that serves (default hearthwall-dns)\n"
         "  --firewall-socket PATH  where the firewall requests are answered\n"
         "                        (default /run/hearthwall-firewall.sock)\n"
         "  --dns-port PORT       DNS port (default 53)\n"
         "  --socket PATH         the control socket (default /run/hearthwall/helper.sock)\n"
         "  --dns-host ADDRESS    IPv4 address DNS listens on (default 0.0.0.0)\n"
         "  --upstream-port PORT  port of the upstream resolvers (default 53)\n"
         "  --firewall-tool PATH  the ufw program (default /usr/sbin/ufw)\n"
         "  -h, --help            show this text\n";
}

}  // namespace hearthwall
