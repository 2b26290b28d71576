#pragma once
// The host firewall as the daemon meets it: reading its state for the status ("off", "on",
// "blocking all incoming", "unknown", "not installed") and, once the DNS server listens, opening the DNS port in
// it. The firewall is ufw, driven through its command-line tool with an argument vector and a
// time limit; without the tool (Debian installs none by default) there is no firewall to open.
// The serving process reaches it through the root part's two fixed requests once it gave up root,
// and the root part answers them with what it read and did. The state cache lives in the
// daemon's front; its lock is held only to copy the value, never while the tool runs. Any
// thread; the tool runs block the caller.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
// No ufw on this system: nothing to block the DNS port, and nothing to open.
inline constexpr std::string_view notInstalled = "not installed";
}  // namespace FirewallState

// Runs the firewall tool; its combined output (invalid UTF-8 replaced by U+FFFD), or nothing when
// it could not be run to its end (missing, not executable, out of time), which it logs.
class FirewallTool {
 public:
  virtual ~FirewallTool() = default;
  virtual std::optional<std::string> run(const std::vector<std::string>& arguments) = 0;
  // Whether the tool is not installed at all: no firewall to open. Said once at info level, the
  // first time it is found missing; nothing else about it is logged.
  virtual bool missing() = 0;
};

struct FirewallToolOptions {
  std::string path = "/usr/sbin/ufw";
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  // The "firewall" category of the daemon's log when null.
  std::shared_ptr<Logger> logger;
};

std::shared_ptr<FirewallTool> makeFirewallTool(FirewallToolOptions options = {});

// The state that `ufw status verbose` output shows for a DNS server on `port`: "off" when
// inactive; when active, "blocking all incoming" with incoming connections denied by default and
// no rule allowing the port, "on" when incoming connections are allowed by default or by a rule;
// "unknown" for any output it cannot read (an error text, nothing at all).
std::string firewallStateFromStatus(std::string_view output, std::uint16_t port);

// Runs the tool once and reads the state; "unknown" when it is missing or could not be run.
std::string firewallState(FirewallTool& tool, std::uint16_t port);

// The comment that marks the rules the daemon adds as its own; removing the package removes the
// rules that carry it.
inline constexpr std::string_view ruleComment = "Hearthwall DNS";

// Opens `port` for UDP and TCP where no rule allows it yet, unless the firewall is off, not
// installed or cannot tell its state, and logs what the rules' runs said on one line. Returns the
// state for the port afterwards: "on" once open, "blocking all incoming" when a rule could not be
// added, otherwise the state that stopped it.
std::string allowHelperThroughFirewall(FirewallTool& tool, std::uint16_t port, Logger& logger);

// The two requests a serving process that gave up root may send the root part: the firewall's
// state, and opening the DNS port; each is answered with a state word (for the allowance, the
// state once it ran).
// Nothing the serving process sends becomes part of a command; the root part knows its port
// itself.
inline constexpr std::string_view firewallStateRequest = "firewall-state";
inline constexpr std::string_view firewallAllowRequest = "firewall-allow-dns";

// Sends one request to the root part; its answer, or nothing.
using FirewallRequester = std::function<std::optional<std::string>(std::string_view request)>;

// The firewall as the serving process uses it: the state for the status, and the allowance.
class Firewall {
 public:
  virtual ~Firewall() = default;
  // One of the four state words.
  virtual std::string state() = 0;
  // Opens the DNS port where needed; the state word afterwards ("on" once open).
  virtual std::string allowDNS() = 0;
};

// The serving process's allowance: asked once the DNS server's listeners are open (never before:
// DNS must not wait for ufw) and again after configurations, until an answer says the port is
// open; a firewall that was off, missing or still being set up is then picked up at the next
// configuration. A new daemon start asks afresh. Any thread; calls are serialized and block.
class FirewallAllowance {
 public:
  explicit FirewallAllowance(std::shared_ptr<Firewall> firewall);
  void ensure();

 private:
  std::shared_ptr<Firewall> firewall_;
  std::mutex mutex_;
  bool open_ = false;
};

// The firewall run from this process itself (no root part to ask).
std::shared_ptr<Firewall> makeLocalFirewall(std::shared_ptr<FirewallTool> tool, std::uint16_t port,
                                            std::shared_ptr<Logger> logger);

// The firewall as the serving process reaches it once it gave up root: both asked of the root
// part through `ask`, whose state answer counts only when it is one of the four words. `tool` is
// the firewall tool as seen from here, only asked whether it is installed: without it there is
// nothing to ask.
std::shared_ptr<Firewall> makeDelegatedFirewall(FirewallRequester ask, std::shared_ptr<FirewallTool> tool);

// The root part's answers to the serving process, which it does not trust: the state request
// gets the state's word, read with the tool at most once per `stateReadInterval` (a request within
// it gets the last reading); the allow request reads the firewall afresh and adds the rules that
// are missing (the same fixed ones whatever was asked), answered with the state afterwards;
// anything else gets no answer. Any thread; requests are answered one at a time.
class FirewallRootPart {
 public:
  // How long a reading of the state answers later requests (seconds on the boot clock).
  static constexpr double stateReadInterval = 60;

  // `clock` must outlive the root part.
  FirewallRootPart(std::shared_ptr<FirewallTool> tool, std::uint16_t port, std::shared_ptr<Logger> logger,
                   const Clock& clock = systemClock());

  std::optional<std::string> answer(std::string_view request);

 private:
  struct Reading {
    std::string state;
    double readAt = 0;  // boot-clock seconds
  };
  std::shared_ptr<FirewallTool> tool_;
  std::uint16_t port_;
  std::shared_ptr<Logger> logger_;
  const Clock& clock_;
  std::mutex mutex_;
  std::optional<Reading> reading_;
};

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
