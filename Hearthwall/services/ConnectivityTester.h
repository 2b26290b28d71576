#pragma once
// The five-item checklist that tells a parent whether this computer really filters the network:
// the daemon's DNS server runs, it answers on this computer's own address, names on the internet
// resolve through it, the firewall lets devices reach it, and the computer stays awake. The first,
// fourth and fifth items come from the daemon's status, read through the daemon manager; the
// second and third send real DNS queries to this computer's address on the daemon's DNS port, the
// road a device's lookup takes. The tester forms no overall verdict: views show the five items.
//
// Each view that shows the checklist owns its own tester, on the main thread; the probes run one
// after the other on a worker and come back there.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Hearthwall/services/BackgroundWork.h"
#include "Hearthwall/services/DNSProbe.h"
#include "Hearthwall/services/HelperManager.h"
#include "Hearthwall/services/Observable.h"

namespace hearthwall {

class ConnectivityTester : public std::enable_shared_from_this<ConnectivityTester> {
 public:
  // One item's outcome; passed, warning and failed carry the text the view shows beside it.
  class State {
   public:
    enum class Kind {
      // The claim holds (text: how).
      passed,
      // The claim is not confirmed or holds only partly (text: what to do).
      warning,
      // The claim does not hold (text: why).
      failed,
      // Not evaluated yet in this run.
      pending,
      // Its network probe is under way.
      running,
    };
    static State passed(std::string text) { return State(Kind::passed, std::move(text)); }
    static State warning(std::string text) { return State(Kind::warning, std::move(text)); }
    static State failed(std::string text) { return State(Kind::failed, std::move(text)); }
    static State pending() { return State(Kind::pending, {}); }
    static State running() { return State(Kind::running, {}); }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    friend bool operator==(const State&, const State&) = default;

   private:
    State(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
  };

  struct Check {
    // "server", "address", "upstream", "firewall" or "awake".
    std::string id;
    // What the item claims.
    std::string title;
    State state = State::pending();
    friend bool operator==(const Check&, const Check&) = default;
  };

  // How long each probe waits for its answer.
  static constexpr std::chrono::milliseconds probeTimeout{3000};
  // The ordinary public name the upstream item resolves; its passed text starts with it.
  static constexpr std::string_view publicName = "example.com";
  // The firewall item's title once the daemon reports no firewall installed (naming ufw before).
  static constexpr std::string_view noFirewallTitle = "No firewall stands between devices and Hearthwall";
  // What keeping awake cannot do, said the same way here and in the DNS settings: logind still
  // suspends a laptop whose lid closes, unless it counts as docked (an external display).
  static constexpr std::string_view lidSentence =
      "Closing a laptop's lid still sleeps it unless an external display is connected.";

  // One DNS query (server, port, name, type, time limit) and the reply's bytes; blocking, run on
  // a worker. Throws as DNSProbe::query does.
  using Probe = std::function<DNSBytes(std::string_view server, std::int64_t port, std::string_view name,
                                       std::uint16_t type, std::chrono::milliseconds timeout)>;

  struct Dependencies {
    Probe probe = DNSProbe::query;
    std::chrono::milliseconds timeout = probeTimeout;
    // Whether the user has asked for the computer to be kept awake (the filter settings' switch):
    // then a daemon that does not keep it awake was refused the sleep inhibitor, or is not
    // running, and the awake item says so instead of asking for the switch. Unknown when empty.
    std::function<bool()> keepAwakeWanted;
  };

  // `work` must outlive the tester. Nothing runs until run().
  static std::shared_ptr<ConnectivityTester> make(BackgroundWork& work, Dependencies dependencies);
  static std::shared_ptr<ConnectivityTester> make(BackgroundWork& work) { return make(work, Dependencies{}); }

  // The checklist of the current or last run, in display order; empty before the first run.
  const Observable<std::vector<Check>>& checks() const { return checks_; }
  const Observable<bool>& isRunning() const { return isRunning_; }

  // Runs the checklist: refreshes the daemon manager, then the items in order. `macIP` is this
  // computer's IPv4 address on the active network as the view knows it, or nothing when it has
  // none. A call while a run is under way does nothing (and calls `done` at once). Never
  // fails: every failure ends as an item's state.
  void run(std::optional<std::string> macIP, std::shared_ptr<HelperManager> helper, std::function<void()> done = {});

 private:
  ConnectivityTester(BackgroundWork& work, Dependencies dependencies);

  struct Run {
    std::optional<std::string> macIP;
    std::shared_ptr<HelperManager> helper;
    std::function<void()> done;
    // The daemon's status, when its state is running.
    std::optional<HelperStatus> status;
    // The port the probes ask: the daemon's DNS port, or 53 without one.
    std::int64_t port = 53;
  };

  void afterRefresh(std::shared_ptr<Run> run);
  void probeAddress(std::shared_ptr<Run> run);
  void probeUpstream(std::shared_ptr<Run> run);
  // The firewall and awake items from the status, then the end of the run.
  void finish(const std::shared_ptr<Run>& run);
  void setState(std::string_view id, State state);
  void setTitle(std::string_view id, std::string title);

  BackgroundWork& work_;
  Dependencies dependencies_;
  Observable<std::vector<Check>> checks_;
  Observable<bool> isRunning_{false};
};

}  // namespace hearthwall
