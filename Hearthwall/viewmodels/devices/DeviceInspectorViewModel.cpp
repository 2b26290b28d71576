/*
 * Reads one device from the store by id for each query, so header, person, type and facts reflect
 * the record at the moment of asking. The name field is the exception: it keeps its own text,
 * which reaches the store only through the commit. Name and type go directly to the repository,
 * with a thrown failure turned into the device manager's error text, while a person choice is
 * handed to the device manager by id. Store saves are passed on as the changed signal, and a
 * missing record gives empty results instead of an error.
 */
#include "Hearthwall/viewmodels/devices/DeviceInspectorViewModel.h"

#include <algorithm>

#include "Hearthwall/services/Outcome.h"
#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "HearthwallData/Device.h"
#include "HearthwallData/DeviceRepository.h"
#include "HearthwallData/Profile.h"

namespace hearthwall {

// The picker's values are person ids, so its last entry needs an id of its own that can be
// compared in the same way. The value is parsed once and stays the same for the process.
UUID DeviceInspectorViewModel::newPersonTag() {
  static const UUID tag = *UUID::parse("00000000-0000-0000-0000-0000000000AA");
  return tag;
}

DeviceInspectorViewModel::DeviceInspectorViewModel(ViewEnvironment environment, std::optional<UUID> deviceID,
                                                   ViewClock clock, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), deviceID_(deviceID), clock_(std::move(clock)) {
  // Copied only here. Later store saves emit the changed signal without touching this text, so a
  // half-typed name survives a background update.
  if (const auto record = device()) name_ = QString::fromStdString(record->customName.value_or(""));
  connect(new StoreChanges(this), &StoreChanges::saved, this, &DeviceInspectorViewModel::changed);
}

DeviceInspectorViewModel::~DeviceInspectorViewModel() = default;

std::shared_ptr<Device> DeviceInspectorViewModel::device() const {
  if (!deviceID_) return nullptr;
  return environment_.mainContext().find<Device>(*deviceID_);
}

std::optional<DeviceInspectorViewModel::Header> DeviceInspectorViewModel::header() const {
  const auto record = device();
  if (!record) return std::nullopt;
  return Header{QString::fromUtf8(symbolName(record->type())), QString::fromStdString(record->displayName()),
                record->isOnline, record->isOnline ? QStringLiteral("Online") : QStringLiteral("Offline"),
                record->isThisComputer};
}

QString DeviceInspectorViewModel::namePlaceholder() const {
  const auto record = device();
  if (!record) return QStringLiteral("Name");
  // The mDNS name wins over the hostname when both are known. An entry that is present but empty
  // is still used, because only presence is tested.
  if (record->mdnsName) return QString::fromStdString(*record->mdnsName);
  if (record->hostname) return QString::fromStdString(*record->hostname);
  return QStringLiteral("Name");
}

void DeviceInspectorViewModel::commitName() {
  const auto record = device();
  if (!record) return;
  // An unchanged field returns before any write and also before the error is cleared, so merely
  // leaving the field keeps an earlier failure visible.
  if (name_ == QString::fromStdString(record->customName.value_or(""))) return;
  DeviceManager& devices = *environment_.services.devices;
  try {
    DeviceRepository(environment_.mainContext()).rename(*record, name_.toStdString());
    devices.clearError();
  } catch (...) {
    // The typed text stays in the field after a failure and still differs from the stored name, so
    // the next commit tries again.
    devices.setLastError(describe(std::current_exception()));
  }
}

std::vector<DeviceInspectorViewModel::PersonEntry> DeviceInspectorViewModel::personEntries() const {
  std::vector<PersonEntry> entries{{QStringLiteral("Unassigned"), std::nullopt, false}};
  auto people = environment_.mainContext().fetch<Profile>();
  // Names compare by their bytes, so capitals come before lower case: "Zoe" sorts ahead of "anna".
  // People with equal names keep the order in which the store returned them.
  std::stable_sort(people.begin(), people.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  for (const auto& person : people) entries.push_back({QString::fromStdString(person->name), person->id(), false});
  // The divider carries the same empty value as "Unassigned"; only its flag tells the two apart.
  entries.push_back({QString(), std::nullopt, true});
  entries.push_back({QStringLiteral("New Person\u2026"), newPersonTag(), false});
  return entries;
}

std::optional<UUID> DeviceInspectorViewModel::personSelection() const {
  const auto record = device();
  if (!record || !record->profile()) return std::nullopt;
  return record->profile()->id();
}

void DeviceInspectorViewModel::selectPerson(std::optional<UUID> value) {
  // The tag has to be caught before assigning, or it would be passed on as if it were a person's
  // id. An empty value never equals the tag, so "Unassigned" goes on to the assignment.
  if (value == newPersonTag()) {
    showNewPerson_ = true;
    emit showNewPersonChanged();
    return;
  }
  assign(value);
}

void DeviceInspectorViewModel::newPersonDismissed() {
  // Closing an already closed sheet sends no second signal.
  if (!showNewPerson_) return;
  showNewPerson_ = false;
  emit showNewPersonChanged();
}

// Assigns only; the sheet's shown state is left for the dismissal call to reset.
void DeviceInspectorViewModel::personCreated(const std::shared_ptr<Profile>& person) {
  if (person) assign(person->id());
}

void DeviceInspectorViewModel::assign(std::optional<UUID> personID) {
  if (!deviceID_) return;
  environment_.services.devices->setPerson(*deviceID_, personID);
}

std::vector<DeviceInspectorViewModel::TypeEntry> DeviceInspectorViewModel::typeEntries() {
  std::vector<TypeEntry> entries;
  for (const DeviceType type : allCases<DeviceType>()) {
    entries.push_back({type, QString::fromUtf8(displayName(type)), QString::fromUtf8(symbolName(type))});
  }
  return entries;
}

std::optional<DeviceType> DeviceInspectorViewModel::typeSelection() const {
  const auto record = device();
  if (!record) return std::nullopt;
  return record->type();
}

void DeviceInspectorViewModel::selectType(DeviceType type) {
  const auto record = device();
  if (!record) return;
  DeviceManager& devices = *environment_.services.devices;
  try {
    DeviceRepository(environment_.mainContext()).setType(*record, type);
    devices.clearError();
  } catch (...) {
    devices.setLastError(describe(std::current_exception()));
  }
}

QString DeviceInspectorViewModel::foundByText(const Device& device) {
  QStringList names;
  // A std::set of the enumeration: already in the sources' declared order.
  for (const DiscoverySource source : device.sources()) names << QString::fromUtf8(displayName(source));
  return names.join(QStringLiteral(", "));
}

std::vector<DeviceInspectorViewModel::Fact> DeviceInspectorViewModel::facts() const {
  const auto record = device();
  if (!record) return {};
  std::vector<Fact> facts;
  // A fact that is missing or stored as empty text gets no row, unlike the name placeholder, which
  // tests presence alone.
  auto optionalRow = [&facts](const char* title, const std::optional<std::string>& value) {
    if (value && !value->empty()) facts.push_back({QString::fromUtf8(title), QString::fromStdString(*value)});
  };
  optionalRow("IP address", record->currentIP);
  for (const std::string& mac : record->macAddresses) {
    facts.push_back({QStringLiteral("MAC address"), QString::fromStdString(mac), true, true, false});
  }
  // The note directly follows the address rows because it explains them. It has no title and
  // cannot be selected.
  if (record->usesPrivateAddress())
    facts.push_back({QString(), QString::fromUtf8(privateAddressNote), false, false, true});
  optionalRow("Vendor", record->vendor);
  optionalRow("Hostname", record->hostname);
  optionalRow("mDNS name", record->mdnsName);
  optionalRow("Model", record->model);
  optionalRow("Connection", record->connection);
  const auto calendar = clock_.calendar();
  facts.push_back({QStringLiteral("First seen"), clock_.dateTimeText(record->firstSeen, *calendar), false});
  // An online device reads "Now" whatever its stored last-seen time says.
  facts.push_back({QStringLiteral("Last seen"),
                   record->isOnline ? QStringLiteral("Now") : clock_.dateTimeText(record->lastSeen, *calendar), false});
  const QString foundBy = foundByText(*record);
  if (!foundBy.isEmpty()) facts.push_back({QStringLiteral("Found by"), foundBy});
  return facts;
}

}  // namespace hearthwall
