#include "helper/Firewall.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "base/UTF8.h"
#include "core/Constants.h"
#include "platform/ProcessRunner.h"

namespace hearthwall {

namespace {

class UfwTool final : public FirewallTool {
 public:
  explicit UfwTool(FirewallToolOptions options)
      : options_(std::move(options)), name_(std::filesystem::path(options_.path).filename().string()) {
    if (!options_.logger) {
      options_.logger = makeSystemLogger(std::string(HearthwallConstants::helperBundleIdentifier), "firewall");
    }
  }

  std::optional<std::string> run(const std::vector<std::string>& arguments) override {
    ProcessRunOptions runOptions;
    runOptions.timeout = options_.timeout;
    try {
      ProcessRunResult result = runProcess(options_.path, arguments, runOptions);
      if (result.timedOut) {
        options_.logger->error(
            formatLog("%s failed: %s", name_.c_str(),
                      formatLog("no answer within %lld ms", static_cast<long long>(options_.timeout.count())).c_str()));
        return std::nullopt;
      }
      return UTF8::decodeLossy(std::move(result.output));
    } catch (const ProcessRunError& error) {
      options_.logger->error(formatLog("%s failed: %s", name_.c_str(), error.what()));
      return std::nullopt;
    }
  }

  bool missing() override {
    std::error_code error;
    // Not found, as opposed to found but out of reach (which running it will report).
    if (std::filesystem::status(options_.path, error).type() != std::filesystem::file_type::not_found) return false;
    if (!reportedMissing_.exchange(true)) {
      options_.logger->info(formatLog("No firewall to open: %s is not installed", options_.path.c_str()));
    }
    return true;
  }

 private:
  FirewallToolOptions options_;
  std::string name_;
  std::atomic<bool> reportedMissing_{false};
};

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t index = 0;
  while (index < line.size()) {
    while (index < line.size() && (line[index] == ' ' || line[index] == '\t' || line[index] == '\r')) ++index;
    const std::size_t start = index;
    while (index < line.size() && line[index] != ' ' && line[index] != '\t' && line[index] != '\r') ++index;
    if (index > start) out.push_back(line.substr(start, index - start));
  }
  return out;
}

bool isPortList(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == ',' || c == ':')) return false;
  }
  return true;
}

std::optional<long> number(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "53", "53,80", "50:60": whether `port` is among them.
bool portListHolds(std::string_view list, std::uint16_t port) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view item = list.substr(start, comma - start);
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      if (number(item) == port) return true;
    } else {
      const auto low = number(item.substr(0, colon));
      const auto high = number(item.substr(colon + 1));
      if (low && high && *low <= port && port <= *high) return true;
    }
    start = comma + 1;
  }
  return false;
}

// Whether a rule line of the status table lets connections to `port` over `protocol` ("udp",
// "tcp", or empty for either) in: an ALLOW or LIMIT rule (not OUT) whose target names the port
// (for that protocol or for both), or names no port at all ("Anywhere").
bool ruleAllows(std::string_view line, std::uint16_t port, std::string_view protocol = {}) {
  const auto tokens = words(line);
  for (std::size_t action = 1; action < tokens.size(); ++action) {
    if (tokens[action] != "ALLOW" && tokens[action] != "LIMIT") continue;
    if (action + 1 < tokens.size() && tokens[action + 1] == "OUT") return false;
    bool namesPort = false;
    for (std::size_t index = 0; index < action; ++index) {
      std::string_view target = tokens[index];
      std::string_view targetProtocol;
      if (const auto slash = target.find('/'); slash != std::string_view::npos) {
        targetProtocol = target.substr(slash + 1);
        target = target.substr(0, slash);
      }
      if (!isPortList(target)) continue;
      namesPort = true;
      const bool protocolMatches = protocol.empty() || targetProtocol.empty() || targetProtocol == protocol;
      if (protocolMatches && portListHolds(target, port)) return true;
    }
    return !namesPort && tokens[0] == "Anywhere";
  }
  return false;
}

bool statusAllows(std::string_view output, std::uint16_t port, std::string_view protocol) {
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = std::min(output.find('\n', start), output.size());
    if (ruleAllows(output.substr(start, end - start), port, protocol)) return true;
    start = end + 1;
  }
  return false;
}

// A tool's output as one part of a log line: its lines without their ends, joined by ", ".
std::string oneLine(std::string_view output) {
  std::string joined;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = std::min(output.find('\n', start), output.size());
    std::string_view line = output.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) {
      if (!joined.empty()) joined += ", ";
      joined += line;
    }
    start = end + 1;
  }
  return joined;
}

}  // namespace

std::shared_ptr<FirewallTool> makeFirewallTool(FirewallToolOptions options) {
  return std::make_shared<UfwTool>(std::move(options));
}

std::string firewallStateFromStatus(std::string_view output, std::uint16_t port) {
  if (output.find("Status: inactive") != std::string_view::npos) return std::string(FirewallState::off);
  // Anything else is not a status this reads: saying "on" would tell the household the DNS port
  // was open when nothing is known.
  if (output.find("Status: active") == std::string_view::npos) return std::string(FirewallState::unknown);
  if (output.find("allow (incoming)") != std::string_view::npos) return std::string(FirewallState::on);
  const bool deniesIncoming = output.find("deny (incoming)") != std::string_view::npos ||
                              output.find("reject (incoming)") != std::string_view::npos;
  if (!deniesIncoming) return std::string(FirewallState::unknown);
  if (statusAllows(output, port, {})) return std::string(FirewallState::on);
  return std::string(FirewallState::blockingAllIncoming);
}

std::string firewallState(FirewallTool& tool, std::uint16_t port) {
  if (tool.missing()) return std::string(FirewallState::notInstalled);
  const auto output = tool.run({"status", "verbose"});
  if (!output) return std::string(FirewallState::unknown);
  return firewallStateFromStatus(*output, port);
}

std::string allowHelperThroughFirewall(FirewallTool& tool, std::uint16_t port, Logger& logger) {
  if (tool.missing()) return std::string(FirewallState::notInstalled);
  const auto status = tool.run({"status", "verbose"});
  if (!status) return std::string(FirewallState::unknown);
  const std::string state = firewallStateFromStatus(*status, port);
  // Off: nothing to open. Unknown: ufw cannot even tell its state (not set up yet, while the
  // package that brings it is still being configured), so a rule would fail the same way; the
  // next request asks again.
  if (state == FirewallState::off || state == FirewallState::unknown) return state;
  const std::string portText = std::to_string(port);
  bool opened = true;
  bool ran = false;
  std::string parts[2];
  const char* protocols[2] = {"udp", "tcp"};
  for (int index = 0; index < 2; ++index) {
    // A rule of the household's own for the port stays theirs: ufw would put our comment on an
    // identical rule, and removing the package would then remove it.
    if (statusAllows(*status, port, protocols[index])) {
      parts[index] = "already allowed";
      continue;
    }
    ran = true;
    const auto output = tool.run({"allow", portText + "/" + protocols[index], "comment", std::string(ruleComment)});
    if (!output || output->find("ERROR") != std::string::npos) opened = false;
    parts[index] = output ? oneLine(*output) : "-";
  }
  if (ran) logger.notice("Firewall allow for helper: " + parts[0] + " / " + parts[1]);
  return std::string(opened ? FirewallState::on : FirewallState::blockingAllIncoming);
}

FirewallAllowance::FirewallAllowance(std::shared_ptr<Firewall> firewall) : firewall_(std::move(firewall)) {}

void FirewallAllowance::ensure() {
  std::lock_guard lock(mutex_);
  if (open_) return;
  open_ = firewall_->allowDNS() == FirewallState::on;
}

FirewallStateCache::FirewallStateCache(std::function<std::string()> read, const Clock& clock)
    : read_(std::move(read)), clock_(clock) {}

std::string FirewallStateCache::state() {
  const auto cached = cached_.get();
  const double now = clock_.uptime();
  if (cached && now - cached->checkedAt < lifetime) return cached->state;
  std::string state = read_();
  cached_.set(Reading{state, clock_.uptime()});
  return state;
}

namespace {

bool isStateWord(std::string_view text) {
  return text == FirewallState::off || text == FirewallState::on || text == FirewallState::blockingAllIncoming ||
         text == FirewallState::unknown || text == FirewallState::notInstalled;
}

class LocalFirewall final : public Firewall {
 public:
  LocalFirewall(std::shared_ptr<FirewallTool> tool, std::uint16_t port, std::shared_ptr<Logger> logger)
      : tool_(std::move(tool)), port_(port), logger_(std::move(logger)) {}

  std::string state() override { return firewallState(*tool_, port_); }
  std::string allowDNS() override { return allowHelperThroughFirewall(*tool_, port_, *logger_); }

 private:
  std::shared_ptr<FirewallTool> tool_;
  std::uint16_t port_;
  std::shared_ptr<Logger> logger_;
};

class DelegatedFirewall final : public Firewall {
 public:
  DelegatedFirewall(FirewallRequester ask, std::shared_ptr<FirewallTool> tool)
      : ask_(std::move(ask)), tool_(std::move(tool)) {}

  std::string state() override {
    if (tool_->missing()) return std::string(FirewallState::notInstalled);
    auto answer = ask_(firewallStateRequest);
    if (!answer || !isStateWord(*answer)) return std::string(FirewallState::unknown);
    return std::move(*answer);
  }

  std::string allowDNS() override {
    if (tool_->missing()) return std::string(FirewallState::notInstalled);
    auto answer = ask_(firewallAllowRequest);
    if (!answer || !isStateWord(*answer)) return std::string(FirewallState::unknown);
    return std::move(*answer);
  }

 private:
  FirewallRequester ask_;
  std::shared_ptr<FirewallTool> tool_;
};

}  // namespace

std::shared_ptr<Firewall> makeLocalFirewall(std::shared_ptr<FirewallTool> tool, std::uint16_t port,
                                            std::shared_ptr<Logger> logger) {
  return std::make_shared<LocalFirewall>(std::move(tool), port, std::move(logger));
}

std::shared_ptr<Firewall> makeDelegatedFirewall(FirewallRequester ask, std::shared_ptr<FirewallTool> tool) {
  return std::make_shared<DelegatedFirewall>(std::move(ask), std::move(tool));
}

FirewallRootPart::FirewallRootPart(std::shared_ptr<FirewallTool> tool, std::uint16_t port,
                                   std::shared_ptr<Logger> logger, const Clock& clock)
    : tool_(std::move(tool)), port_(port), logger_(std::move(logger)), clock_(clock) {}

std::optional<std::string> FirewallRootPart::answer(std::string_view request) {
  std::lock_guard lock(mutex_);
  if (request == firewallStateRequest) {
    // However often the serving process asks, root runs the tool at most once an interval.
    if (reading_ && clock_.uptime() - reading_->readAt < stateReadInterval) return reading_->state;
    std::string state = firewallState(*tool_, port_);
    reading_ = Reading{state, clock_.uptime()};
    return state;
  }
  if (request == firewallAllowRequest) {
    // Read afresh each time: the firewall may have been switched on, or its rule removed, since
    // the serving process last asked (it asks when it starts, and after configurations while the
    // port is not open). A request costs one reading; rules are added only where missing.
    std::string state = allowHelperThroughFirewall(*tool_, port_, *logger_);
    reading_ = Reading{state, clock_.uptime()};
    return state;
  }
  return std::nullopt;
}

}  // namespace hearthwall
