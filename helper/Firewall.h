#pragma once
// The host firewall as the daemon meets it: reading its state for the status ("off", "on",
// "blocking all incoming", "unknown") and, once at start-up, opening the DNS port in it. The
// firewall is ufw, driven through its command-line tool with an argument vector and a time
// limit. The state cache lives in the daemon's front; its lock is held only to copy the value,
// never while the tool runs. Any thread; the tool runs block the caller.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Box.h"
#include "platform/Clock.h"
#include "platform/Logger.h"

namespace hearthwall {

namespace FirewallState {
inline constexpr std::string_view off = "off";
inline constexpr std::string_view on = "on";
inline constexpr std::string_view blockingAllIncoming = "blocking all incoming";
inline constexpr std::string_view unknown = "unknown";
}  // namespace FirewallState

// Runs the firewall tool; its combined output (invalid UTF-8 replaced by U+FFFD), or nothing when
// it could not be run to its end (missing, not executable, out of time), which it logs.
class FirewallTool {
 public:
  virtual ~FirewallTool() = default;
  virtual std::optional<std::string> run(const std::vector<std::string>& arguments) = 0;
};

struct FirewallToolOptions {
  std::string path = "/usr/sbin/ufw";
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  // The "firewall" category of the daemon's log when null.
  std::shared_ptr<Logger> logger;
};

std::shared_ptr<FirewallTool> makeFirewallTool(FirewallToolOptions options = {});

// The state that `ufw status verbose` output shows for a DNS server on `port`: "off" when
// inactive; "blocking all incoming" when active with incoming connections denied by default and
// no rule allowing the port; "on" otherwise (an error text included).
std::string firewallStateFromStatus(std::string_view output, std::uint16_t port);

// Runs the tool once and reads the state; "unknown" when it could not be run.
std::string firewallState(FirewallTool& tool, std::uint16_t port);

// Opens `port` for UDP and TCP unless the firewall is off, and logs both outputs.
void allowHelperThroughFirewall(FirewallTool& tool, std::uint16_t port, Logger& logger);

// The two requests a serving process that gave up root may send the root part: the tool's status
// output, and opening the DNS port once. Nothing the serving process sends becomes part of a
// command; the root part knows its port itself.
inline constexpr std::string_view firewallStateRequest = "firewall-state";
inline constexpr std::string_view firewallAllowRequest = "firewall-allow-dns";

// Sends one request to the root part; its answer, or nothing.
using FirewallRequester = std::function<std::optional<std::string>(std::string_view request)>;

// The firewall tool as the serving process reaches it once it gave up root: `status verbose` goes
// to the root part through `ask`; every other command is refused here (nothing is run).
std::shared_ptr<FirewallTool> makeDelegatedFirewallTool(FirewallRequester ask);

// The root part's answer to one request of the serving process: the state command's output, an
// empty text once the DNS `port` was opened (both outputs logged), or nothing for anything else
// (or when the tool could not run).
std::optional<std::string> answerFirewallRequest(std::string_view request, FirewallTool& tool, std::uint16_t port,
                                                 Logger& logger);

// The state kept for a while, so frequent status requests do not run the tool each time.
class FirewallStateCache {
 public:
  // How long a reading is used (seconds on the boot clock).
  static constexpr double lifetime = 600;

  // `clock` must outlive the cache.
  FirewallStateCache(std::function<std::string()> read, const Clock& clock = systemClock());

  // The cached state when younger than `lifetime`; otherwise a fresh reading, then cached. Two
  // callers that both find it stale both read; the later store wins.
  std::string state();

 private:
  struct Reading {
    std::string state;
    double checkedAt = 0;  // boot-clock seconds
  };
  std::function<std::string()> read_;
  const Clock& clock_;
  Box<std::optional<Reading>> cached_;
};

}  // namespace hearthwall
