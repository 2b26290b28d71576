#include "Hearthwall/services/ConnectivityTester.h"

#include <algorithm>

#include "core/Constants.h"

namespace hearthwall {

namespace {

// What a reply that is not a DNS message is called in the checklist.
constexpr std::string_view unreadableReply = "The reply isn't a readable DNS message.";

std::vector<ConnectivityTester::Check> pendingChecklist(const std::optional<std::string>& macIP) {
  std::string address = "Answers on this computer's network address";
  if (macIP) address += " (" + *macIP + ")";
  return {
      {"server", "Hearthwall's DNS server is running", ConnectivityTester::State::pending()},
      {"address", address, ConnectivityTester::State::pending()},
      {"upstream", "Can look up websites on the internet", ConnectivityTester::State::pending()},
      {"firewall", "The ufw firewall lets devices reach Hearthwall", ConnectivityTester::State::pending()},
      {"awake", "This computer stays awake while filtering", ConnectivityTester::State::pending()},
  };
}

// The reply's A answers, or the description of why there is no readable reply.
struct ProbeReading {
  std::optional<DNSResponseReader::Answers> answers;
  std::string failure;
  bool timedOut = false;
  bool unreadable = false;
};

ProbeReading read(const Outcome<DNSBytes>& reply) {
  if (!reply.ok()) {
    const auto error = reply.errorAs<ProbeError>();
    return {std::nullopt, reply.errorDescription(), error && error->kind() == ProbeErrorKind::timeout, false};
  }
  auto answers = DNSResponseReader::answers(reply.value(), DNSRecordType::a);
  if (!answers) return {std::nullopt, std::string(unreadableReply), false, true};
  return {std::move(answers).value(), {}};
}

// Why `place` gave no usable answer, as one sentence: the failure's own words inside it, never a
// sentence in brackets.
std::string noAnswerFrom(const std::string& place, const ProbeReading& reading) {
  if (reading.timedOut) return "No answer from " + place + " within 3 seconds.";
  if (reading.unreadable) return "The reply from " + place + " isn't a readable DNS message.";
  std::string reason = reading.failure;
  while (!reason.empty() && reason.back() == '.') reason.pop_back();
  return "No answer from " + place + " (" + reason + ").";
}

}  // namespace

std::shared_ptr<ConnectivityTester> ConnectivityTester::make(BackgroundWork& work, Dependencies dependencies) {
  return std::shared_ptr<ConnectivityTester>(new ConnectivityTester(work, std::move(dependencies)));
}

ConnectivityTester::ConnectivityTester(BackgroundWork& work, Dependencies dependencies)
    : work_(work), dependencies_(std::move(dependencies)) {}

void ConnectivityTester::run(std::optional<std::string> macIP, std::shared_ptr<HelperManager> helper,
                             std::function<void()> done) {
  if (isRunning_.get()) {
    if (done) done();
    return;
  }
  isRunning_.set(true);
  checks_.set(pendingChecklist(macIP));
  auto current = std::make_shared<Run>();
  current->macIP = std::move(macIP);
  current->helper = std::move(helper);
  current->done = std::move(done);
  current->helper->refresh([weak = weak_from_this(), current] {
    if (const auto self = weak.lock()) self->afterRefresh(current);
  });
}

void ConnectivityTester::afterRefresh(std::shared_ptr<Run> run) {
  const HelperState state = run->helper->state().get();
  // Only a running daemon's status counts: an outdated daemon's fields may mean something else.
  if (state.kind() == HelperState::Kind::running) run->status = state.status();
  if (run->status && run->status->dnsPort) run->port = *run->status->dnsPort;

  if (run->status && run->status->dnsServerRunning) {
    setState("server", State::passed("Listening on port " + std::to_string(run->port) + "."));
  } else if (run->status && run->status->dnsServerError) {
    setState("server", State::failed(*run->status->dnsServerError));
  } else {
    setState("server", State::failed(state.detail().value_or("The helper isn't running.")));
  }

  if (!run->macIP) {
    setState("address", State::failed("This computer isn't on a network."));
    setState("upstream", State::failed("Skipped."));
    return finish(run);
  }
  probeAddress(std::move(run));
}

void ConnectivityTester::probeAddress(std::shared_ptr<Run> run) {
  setState("address", State::running());
  work_.run(
      [probe = dependencies_.probe, timeout = dependencies_.timeout, server = *run->macIP, port = run->port] {
        return probe(server, port, ConnectivityCheck::domain, DNSRecordType::a, timeout);
      },
      [weak = weak_from_this(), run](Outcome<DNSBytes> reply) {
        const auto self = weak.lock();
        if (!self) return;
        const std::string place = *run->macIP + ":" + std::to_string(run->port);
        const auto reading = read(reply);
        if (!reading.answers) {
          self->setState("address", State::failed(noAnswerFrom(place, reading)));
        } else {
          const auto& records = reading.answers->records;
          const DNSBytes expected(ConnectivityCheck::expectedAddress.begin(), ConnectivityCheck::expectedAddress.end());
          if (records.size() == 1 && records.front().data == expected) {
            self->setState("address", State::passed("Hearthwall answered at " + *run->macIP + "."));
          } else {
            self->setState("address", State::failed("Something other than Hearthwall answered on " + place + "."));
          }
        }
        self->probeUpstream(run);
      });
}

void ConnectivityTester::probeUpstream(std::shared_ptr<Run> run) {
  setState("upstream", State::running());
  work_.run([probe = dependencies_.probe, timeout = dependencies_.timeout, server = *run->macIP,
             port = run->port] { return probe(server, port, publicName, DNSRecordType::a, timeout); },
            [weak = weak_from_this(), run](Outcome<DNSBytes> reply) {
              const auto self = weak.lock();
              if (!self) return;
              const auto reading = read(reply);
              if (!reading.answers) {
                self->setState("upstream", State::failed(reading.failure));
              } else if (reading.answers->rcode == 0 && !reading.answers->records.empty()) {
                self->setState("upstream", State::passed(std::string(publicName) + " resolved through Hearthwall."));
              } else {
                self->setState("upstream", State::failed("The upstream resolver didn't answer (code " +
                                                         std::to_string(reading.answers->rcode) +
                                                         "). Check Settings → Upstream resolver."));
              }
              self->finish(run);
            });
}

void ConnectivityTester::finish(const std::shared_ptr<Run>& run) {
  const auto& status = run->status;
  const std::optional<std::string> firewall = status ? status->firewallState : std::nullopt;
  if (firewall == "not installed") {
    // No ufw to name: the item claims only what holds.
    setTitle("firewall", std::string(noFirewallTitle));
    setState("firewall",
             State::passed("No firewall is installed, so nothing blocks devices from reaching Hearthwall."));
  } else if (firewall == "off") {
    setState("firewall", State::passed("The firewall is off."));
  } else if (firewall == "on") {
    setState("firewall", State::passed("The firewall is on, and Hearthwall has opened its DNS port in it."));
  } else if (firewall == "blocking all incoming") {
    setState("firewall", State::failed("The firewall blocks all incoming connections. Allow DNS through it with "
                                       "“sudo ufw allow 53” in a terminal."));
  } else {
    setState("firewall", State::warning("Couldn't read the firewall state."));
  }

  const bool wanted = dependencies_.keepAwakeWanted && dependencies_.keepAwakeWanted();
  if (status && status->preventingSleep == true) {
    setState("awake", State::passed("Hearthwall prevents idle sleep. " + std::string(lidSentence)));
  } else if (wanted && status) {
    setState("awake", State::warning("“Keep this computer awake” is on, but the helper couldn't take systemd-logind's "
                                     "idle-sleep inhibitor, so this computer may sleep, and devices using Hearthwall "
                                     "lose internet while it does. The helper's log says why (journalctl -u "
                                     "hearthwall-helper); without polkitd the inhibitor is refused."));
  } else if (wanted) {
    setState("awake", State::warning("This computer may sleep, and devices using Hearthwall lose internet while it "
                                     "does: the helper, which keeps it awake, isn't running."));
  } else {
    setState("awake", State::warning("This computer may sleep, and devices using Hearthwall lose internet while it "
                                     "does. Turn on “Keep this computer awake” in Settings."));
  }

  isRunning_.set(false);
  if (run->done) run->done();
}

void ConnectivityTester::setTitle(std::string_view id, std::string title) {
  auto checks = checks_.get();
  const auto found = std::find_if(checks.begin(), checks.end(), [&](const Check& check) { return check.id == id; });
  if (found == checks.end()) return;
  found->title = std::move(title);
  checks_.set(std::move(checks));
}

void ConnectivityTester::setState(std::string_view id, State state) {
  auto checks = checks_.get();
  const auto found = std::find_if(checks.begin(), checks.end(), [&](const Check& check) { return check.id == id; });
  if (found == checks.end()) return;
  found->state = std::move(state);
  checks_.set(std::move(checks));
}

}  // namespace hearthwall
