#pragma once
// The models of the setup assistant's working steps, each made when its step is shown and
// destroyed when the step is left:
// - HelperStepModel: the daemon's state as the step shows it, its one action (install, reinstall,
//   or the command that unmasks the unit) and a refresh every 2 s after the previous one ends;
// - RouterStepModel: one router detection per assistant, on a worker; a detection cut short by
//   leaving the step is not kept, so the next visit detects again rather than show a guess;
// - DevicesStepModel: the platform's DNS instructions and, refreshed every 3 s, the stored
//   devices whose MAC addresses the daemon has seen a lookup from;
// - TestStepModel: its own connectivity tester, run once on arrival and by "Run Again"; the run
//   belongs to the tester, so a step left mid-run leaves nothing to write into.
// Also the checklist's row texts, shared with the settings' own checklist. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "Hearthwall/services/AppEnumerations.h"
#include "Hearthwall/services/ConnectivityTester.h"
#include "Hearthwall/services/Observable.h"
#include "Hearthwall/viewmodels/filtering/ConnectivityCheckRow.h"
#include "Hearthwall/viewmodels/kit/PollLoop.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "Hearthwall/viewmodels/kit/ViewTint.h"
#include "HearthwallData/Device.h"
#include "HearthwallDiscovery/NetworkInfo.h"
#include "HearthwallDiscovery/RouterDetector.h"

namespace hearthwall {

class HelperStepModel : public QObject {
  Q_OBJECT

 public:
  enum class Action { none, install, reinstall, approve };

  static constexpr std::chrono::seconds pollPeriod{2};
  static constexpr const char* intro = "The filter runs in a helper that your system asks you to approve once.";

  HelperStepModel(ViewEnvironment environment, QObject* parent = nullptr);

  // Starts the poll: a refresh now, and each 2 s after the previous one has ended.
  void start() { poll_.start(); }
  bool isPolling() const { return poll_.isRunning(); }

  HelperState::Kind kind() const;
  // "checkmark.circle.fill" in green while running, else "circle.dashed" in the secondary colour.
  QString symbol() const;
  ViewTint tint() const;
  QString title() const;
  std::optional<QString> detail() const;
  Action action() const;
  // "Install Helper", "Reinstall Helper", "Copy Unmask Command"; empty for none.
  QString actionLabel() const;
  // Off while an install or removal runs, so a second press cannot start a second one beside it.
  bool actionEnabled() const;
  bool showsProgress() const;
  // While the unit waits for an administrator: what to do.
  std::optional<QString> approvalInstruction() const;
  // The command the approve action copies.
  static QString approvalCommand();
  // Install, or remove then install whatever the removal's outcome. The work is the daemon
  // manager's and runs to its end when the step is left. Nothing while busy, or for approve.
  void performAction();

 signals:
  void changed();

 private:
  ViewEnvironment environment_;
  PollLoop poll_;
};

class RouterStepModel : public QObject {
  Q_OBJECT

 public:
  // What the result area shows.
  enum class Result { none, notConnected, unidentified, att, openWrt, unknown };

  static constexpr const char* progressText = "Looking at your router…";

  // `stored` receives a finished detection for the assistant to keep.
  RouterStepModel(BackgroundWork& work, std::function<DetectedRouter(IPv4)> detect, std::optional<NetworkInfo> network,
                  std::optional<DetectedRouter> detected, std::function<void(const DetectedRouter&)> stored,
                  QObject* parent = nullptr);

  // Detects unless a result is kept or there is no gateway to ask.
  void start();

  bool detecting() const { return detecting_; }
  const std::optional<DetectedRouter>& detected() const { return detected_; }
  Result result() const;
  // The headline beside the router symbol ("wifi.router"), for a detected router.
  std::optional<QString> headline() const;
  // The explanation; for no router, its one sentence.
  std::optional<QString> body() const;
  // The AT&T case's note in the secondary colour.
  std::optional<QString> note() const;
  // An OpenWrt router is connected right here with the router settings.
  bool showsRouterSettings() const { return result() == Result::openWrt; }

 signals:
  void changed();

 private:
  BackgroundWork& work_;
  std::function<DetectedRouter(IPv4)> detect_;
  std::optional<NetworkInfo> network_;
  std::optional<DetectedRouter> detected_;
  std::function<void(const DetectedRouter&)> stored_;
  bool detecting_ = false;
};

class DevicesStepModel : public QObject {
  Q_OBJECT

 public:
  struct Row {
    UUID id;
    QString name;
  };

  static constexpr std::chrono::seconds pollPeriod{3};
  static constexpr const char* pickerLabel = "Device type";
  static constexpr const char* warning =
      "Don't add your router or any other server as a second DNS server: devices use whichever answers first, which "
      "skips Hearthwall.";
  static constexpr const char* warningSymbol = "exclamationmark.triangle";
  static constexpr const char* heading = "Devices using Hearthwall";
  static constexpr const char* waiting = "Waiting for a device's first lookup…";
  static constexpr const char* rowSymbol = "checkmark.circle.fill";

  DevicesStepModel(ViewEnvironment environment, std::optional<std::string> macIP, QObject* parent = nullptr);

  // Starts the poll: a refresh now, and each 3 s after the previous one has ended.
  void start() { poll_.start(); }
  bool isPolling() const { return poll_.isRunning(); }

  DNSSetupGuide guide() const { return guide_; }
  void setGuide(DNSSetupGuide guide);
  static QString guideTitle(DNSSetupGuide guide);

  // macIP, or "this computer's address".
  QString addressText() const;
  QString paragraph() const;
  QStringList instructions() const;
  // The stored devices (oldest first) other than this computer that the daemon has seen a lookup
  // from on any of their MAC texts; only a running daemon's status counts.
  std::vector<Row> devicesUsingFilter() const;
  static std::vector<std::shared_ptr<Device>> devicesUsingFilter(const HelperState& state,
                                                                 const std::vector<std::shared_ptr<Device>>& devices);

 signals:
  void changed();

 private:
  ViewEnvironment environment_;
  std::optional<std::string> macIP_;
  DNSSetupGuide guide_ = DNSSetupGuide::iOS;
  PollLoop poll_;
};

class TestStepModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* runAgainLabel = "Run Again";

  TestStepModel(ViewEnvironment environment, std::optional<std::string> macIP,
                ConnectivityTester::Dependencies dependencies, QObject* parent = nullptr);

  // The automatic run on arrival.
  void start() { runAgain(); }
  void runAgain();
  bool runAgainEnabled() const { return !tester_->isRunning().get(); }
  const std::vector<ConnectivityTester::Check>& checks() const { return tester_->checks().get(); }
  const std::shared_ptr<ConnectivityTester>& tester() const { return tester_; }

 signals:
  void changed();

 private:
  ViewEnvironment environment_;
  std::optional<std::string> macIP_;
  std::shared_ptr<ConnectivityTester> tester_;
};

}  // namespace hearthwall
