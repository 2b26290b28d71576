#pragma once
// The settings' DNS filter sections: whether the filter runs, SafeSearch for devices without a
// person, keeping the computer awake, the daemon's live state and counters, whether the rules
// reached the daemon; the upstream resolvers and the failure mode; this computer's address for the
// devices with its connectivity checks. Every setting changes only through the app lock (a refused
// change leaves the control on the stored value), and every change of one of the four filter
// settings while the view exists, from here or elsewhere, asks the configuration sync for an
// immediate send: the sync follows only the store's saves, and these settings live outside it.
//
// Main thread only. The address read and the connectivity run go to workers; the tester belongs
// to this view model and goes with it.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "Hearthwall/services/ConnectivityTester.h"
#include "Hearthwall/services/FilterSettings.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "Hearthwall/viewmodels/kit/ViewTint.h"

namespace hearthwall {

class DNSFilterSettingsViewModel : public QObject {
  Q_OBJECT

 public:
  // The reasons the lock asks with.
  static constexpr const char* dnsReason = "turn the DNS filter on or off";
  static constexpr const char* settingsReason = "change Hearthwall settings";
  static constexpr const char* resolverReason = "change Hearthwall's upstream resolver";
  // The "Rules" row while the daemon runs but keeps this account out.
  static constexpr const char* refusedAccountRules =
      "Saved here, not applied: the helper is running, but this account can't reach it until it joins the "
      "hearthwall group (see Privileged helper above).";

  // What the status rows of the "DNS Filter" section show.
  struct StatusGroup {
    enum class Kind { helperUnavailable, listening, off, notRunning };
    Kind kind = Kind::helperUnavailable;
    // The "Status" row's text and its symbol and tint (no symbol for "Off").
    QString text;
    QString symbol;
    StatusTint tint = StatusTint::orange;
    // Under the row: the explanation (secondary) or the filter problem (red).
    std::optional<QString> note;
    // "Lookups answered" and "Blocked or rewritten", while listening.
    std::optional<QString> answered;
    std::optional<QString> filtered;
    // "Open <app> to Uninstall Its Helper", when the earlier app is installed here.
    std::optional<QString> legacyButton;
  };
  // The "Rules" row; nothing while no sync has run.
  struct RulesRow {
    // otherHousehold: the daemon holds another account's household, written after ours.
    enum class Kind { applied, failed, syncing, waiting, otherHousehold };
    Kind kind;
    QString text;
  };

  // This computer's address on the active network; nothing without one. Blocking: run on a worker.
  using AddressReader = std::function<std::optional<std::string>()>;
  // The desktop entry of an earlier app installed here; nothing when it is not installed.
  using ApplicationFinder = std::function<std::optional<QString>(const LegacyHelper&)>;

  // What the view model asks of the system; each left empty is the real one.
  struct SystemAccess {
    AddressReader readAddress;
    ApplicationFinder findApplication;
    ConnectivityTester::Probe probe;
  };

  explicit DNSFilterSettingsViewModel(ViewEnvironment environment, QObject* parent = nullptr);
  DNSFilterSettingsViewModel(ViewEnvironment environment, SystemAccess system, QObject* parent = nullptr);
  ~DNSFilterSettingsViewModel() override;

  // The sections come on screen: the address is read once and the resolver fields refilled.
  void appear();

  // The three toggles and the failure mode show what is stored; a change asks the lock first.
  bool dnsEnabled() const { return settings().dnsEnabled().get(); }
  void setDnsEnabled(bool on);
  bool safeSearchForUnassigned() const { return settings().safeSearchForUnassigned().get(); }
  void setSafeSearchForUnassigned(bool on);
  bool preventSleep() const { return settings().preventSleep().get(); }
  void setPreventSleep(bool on);
  FailMode failMode() const { return settings().failMode().get(); }
  void setFailMode(FailMode mode);
  QString failModeText() const;
  // Under the keep-awake switch: what sleep costs, and the lid sentence the checklist says too.
  static QString keepAwakeExplanation();

  StatusGroup statusGroup() const;
  std::optional<RulesRow> rulesRow() const;
  // Opens the earlier app, so its daemon can be uninstalled there.
  void openLegacyApp() const;

  // Resolvers.
  UpstreamPreset preset() const { return preset_; }
  // Custom shows the fields at once; a named pair is stored only after the lock says yes.
  void choosePreset(UpstreamPreset preset);
  const QString& customPrimary() const { return customPrimary_; }
  void setCustomPrimary(const QString& text) { customPrimary_ = text; }
  const QString& customFallback() const { return customFallback_; }
  void setCustomFallback(const QString& text) { customFallback_ = text; }
  void saveResolvers();
  const std::optional<QString>& resolverError() const { return resolverError_; }
  // "1.1.1.3, 1.0.0.3": the stored pair.
  QString addressesText() const;

  // This computer's address; nothing before the read or without a network.
  const std::optional<QString>& address() const { return address_; }
  // "Test Connectivity" before the first run, then "Test Again".
  QString testButtonTitle() const;
  bool testEnabled() const { return !tester_->isRunning().get(); }
  const std::vector<ConnectivityTester::Check>& checks() const { return tester_->checks().get(); }
  // The tester whose checklist the section shows (the same checklist view as the setup's).
  const std::shared_ptr<ConnectivityTester>& tester() const { return tester_; }
  void runConnectivityTest();

 signals:
  // Anything shown changed.
  void changed();

 private:
  FilterSettings& settings() const { return environment_.settings(); }
  template <class T>
  void guardedSet(const char* reason, void (FilterSettings::*setter)(T), T value);
  void fillResolvers();
  void requestSync();
  // "7:01 AM" today, with the date on any other day of the local calendar.
  QString whenText(Moment moment) const;
  // Redraws just after the next local midnight, and again at every one after: "Applied 11:59 PM"
  // gains its date when the day it names is over.
  void armMidnight();

  ViewEnvironment environment_;
  AddressReader readAddress_;
  ApplicationFinder findApplication_;
  std::shared_ptr<ConnectivityTester> tester_;
  std::optional<QString> address_;
  UpstreamPreset preset_ = UpstreamPreset::cloudflare;
  QString customPrimary_;
  QString customFallback_;
  std::optional<QString> resolverError_;
  MainExecutor::TaskID midnight_ = 0;
};

}  // namespace hearthwall
