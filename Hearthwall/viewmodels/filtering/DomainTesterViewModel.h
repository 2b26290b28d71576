#pragma once
// The domain tester of the DNS filter settings: what the filter would do with one domain for one
// device right now, without a query on the network. Each test builds the configuration exactly as
// the configuration sync builds it for the daemon, compiles the shared filter engine from it with
// an empty category index (the app holds none of the downloaded lists, so category rules never
// match here), evaluates the normalised domain for the chosen device's first MAC address and shows
// the verdict as one line. It stores nothing, sends nothing and asks no lock.
//
// Main thread only; a test is synchronous (a household is small).
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"

namespace hearthwall {

struct FilterVerdict;

class DomainTesterViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* unknownDevice = "Unknown device (default rules)";
  static constexpr const char* domainPrompt = "youtube.com";
  static constexpr const char* invalidDomain = "That isn't a valid domain.";

  struct DeviceOption {
    // Nothing for the unknown device.
    std::optional<UUID> id;
    QString label;
  };

  explicit DomainTesterViewModel(ViewEnvironment environment, QObject* parent = nullptr);

  // The unknown device, then every stored device by first sighting.
  std::vector<DeviceOption> deviceOptions() const;
  const std::optional<UUID>& deviceID() const { return deviceID_; }
  void setDeviceID(std::optional<UUID> id) { deviceID_ = std::move(id); }
  const QString& domain() const { return domain_; }
  void setDomain(const QString& text);
  // The button; Return runs the test even when it is off.
  bool testEnabled() const { return !domain_.isEmpty(); }
  const std::optional<QString>& result() const { return result_; }
  void runTest();

  // The line a verdict gives for the normalised domain.
  static QString verdictText(const FilterVerdict& verdict, const QString& domain);

 signals:
  // The result, the button or the device list changed.
  void changed();

 private:
  ViewEnvironment environment_;
  std::optional<UUID> deviceID_;
  QString domain_;
  std::optional<QString> result_;
};

}  // namespace hearthwall
