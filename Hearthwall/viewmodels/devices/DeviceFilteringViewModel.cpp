/*
 * Turns one device record into the sentence about whose rules it follows, and wires a
 * website-rules editor to the store and the device manager. The editor holds no device: its
 * callbacks look the record up by id on each call, so a device deleted while the section is open
 * simply yields no rules. Store saves and changes of the default SafeSearch setting both end in
 * the changed signal, after which readers call the getters again.
 */
#include "Hearthwall/viewmodels/devices/DeviceFilteringViewModel.h"

#include "Hearthwall/viewmodels/kit/ObservedValue.h"
#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "HearthwallData/Device.h"
#include "HearthwallData/Profile.h"
#include "HearthwallData/Rule.h"

namespace hearthwall {

namespace {

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

}  // namespace

DeviceFilteringViewModel::DeviceFilteringViewModel(ViewEnvironment environment, UUID deviceID, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), deviceID_(deviceID) {
  // Weak pointers keep the editor's callbacks from extending the lifetime of the container or the
  // device manager; each callback locks them for the length of one call.
  const std::weak_ptr<ModelContainer> container = environment_.services.container;
  const std::weak_ptr<DeviceManager> devices = environment_.services.devices;
  auto find = [container, deviceID]() -> std::shared_ptr<Device> {
    const auto store = container.lock();
    return store ? store->mainContext().find<Device>(deviceID) : nullptr;
  };
  editor_ = new WebsiteRulesEditorViewModel(
      [find] {
        const auto device = find();
        return device ? device->rules() : std::vector<Rule*>{};
      },
      [find, devices](RuleKind kind, std::string text, std::function<void(Outcome<void>)> done) {
        const auto device = find();
        const auto manager = devices.lock();
        if (!device || !manager) return;
        manager->addDeviceRule(kind, std::move(text), device, std::move(done));
      },
      [devices](const UUID& ruleID) {
        if (const auto manager = devices.lock()) manager->deleteRule(ruleID);
      },
      this);
  // The setting appears in the sentence only for a device without a person, yet the signal is sent
  // for assigned devices too.
  follow(environment_.settings().safeSearchForUnassigned(), this, [this](bool) { emit changed(); });
  connect(new StoreChanges(this), &StoreChanges::saved, this, &DeviceFilteringViewModel::changed);
}

DeviceFilteringViewModel::~DeviceFilteringViewModel() = default;

// An assigned device is described purely from its person's level and SafeSearch; the passed
// default is then ignored.
QString DeviceFilteringViewModel::summary(const Device& device, bool safeSearchForUnassigned) {
  if (const Profile* person = device.profile()) {
    QString level = QString::fromUtf8(toStored(person->filterLevel()));
    level[0] = level[0].toUpper();
    return QStringLiteral("Follows %1's rules (%2). SafeSearch %3.")
        .arg(QString::fromStdString(person->name), level, onOff(person->safeSearch));
  }
  return QStringLiteral("Not assigned to a person, so the default rules apply. SafeSearch %1.")
      .arg(onOff(safeSearchForUnassigned));
}

QString DeviceFilteringViewModel::summary() const {
  const auto device = environment_.mainContext().find<Device>(deviceID_);
  if (!device) return {};
  return summary(*device, environment_.settings().safeSearchForUnassigned().get());
}

}  // namespace hearthwall
