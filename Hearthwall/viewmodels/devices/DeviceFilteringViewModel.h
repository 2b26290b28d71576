#pragma once
// The inspector's "Filtering" section: the one sentence that says whose rules the device follows
// (its person's, with the level and SafeSearch, or the defaults for devices without a person) and
// the device's own website rules, which take precedence over the person's. Adding a rule waits for
// its outcome (the editor shows the store's refusal); deleting runs through DeviceManager::deleteRule
// and reports through the window's alert. Main thread only.
#include <QObject>
#include <QString>

#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "Hearthwall/viewmodels/kit/WebsiteRulesEditorViewModel.h"
#include "base/UUID.h"

namespace hearthwall {

class Device;

class DeviceFilteringViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* header = "Filtering";
  static constexpr const char* footer =
      "Includes subdomains: blocking example.com also blocks www.example.com. Rules here override the person's rules.";

  DeviceFilteringViewModel(ViewEnvironment environment, UUID deviceID, QObject* parent = nullptr);
  ~DeviceFilteringViewModel() override;

  // "Follows <person>'s rules (<Level>). SafeSearch on|off." or "Not assigned to a person, so the
  // default rules apply. SafeSearch on|off."; empty once the device is gone.
  QString summary() const;
  static QString summary(const Device& device, bool safeSearchForUnassigned);

  // The device's own website rules.
  WebsiteRulesEditorViewModel& rules() { return *editor_; }

 signals:
  // The summary or the rules may read differently.
  void changed();

 private:
  ViewEnvironment environment_;
  UUID deviceID_;
  WebsiteRulesEditorViewModel* editor_;
};

}  // namespace hearthwall
