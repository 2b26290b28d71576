#pragma once
// The daemons of the app's two earlier names, which may still run and hold port 53 after an
// upgrade: the fixed table of them and the probe that asks systemd whether one runs. The probe
// runs a tool and blocks until it exits, so the app calls it on a worker.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hearthwall {

struct LegacyHelper {
  // The earlier app's name as the user knows it ("Brightmoor").
  std::string appName;
  // The earlier app's identifier ("com.velm.Brightmoor").
  std::string appBundleID;

  // The earlier daemon's systemd unit: the app's name in lower case and "-helper.service".
  std::string unitName() const;

  // The earlier apps, in detection order: Brightmoor, then Corvalis.
  static const std::vector<LegacyHelper>& known();
  // Whether systemd runs the earlier daemon now: `systemctl is-active --quiet <unit>` (an argument
  // vector, no shell) exits 0. A tool that cannot be started, or does not finish in 10 s, counts
  // as not running.
  static bool isRunning(const LegacyHelper& helper, const std::string& systemctl = "/usr/bin/systemctl");
  // The first entry of known() that `isRunning` finds running, asked in order; later entries are
  // not asked once one runs.
  static std::optional<LegacyHelper> detect(const std::function<bool(const LegacyHelper&)>& isRunning);

  friend bool operator==(const LegacyHelper&, const LegacyHelper&) = default;
};

}  // namespace hearthwall
