#pragma once
// The device inspector's logic: the selected device found in the store (or the empty state), its
// header, the identity fields (the name, committed on Return and when the field loses focus and
// only when it differs from the stored name; the person, with "New Person…"; the type, saved at
// once), and the network facts discovery learned. The name and type are saved straight through
// the repository without the app lock, as the household expects of naming a device; the person
// goes through DeviceManager::setPerson. The access and filtering sections have view models of
// their own. One per inspected device: another selection makes a new one. Main thread only.
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "Hearthwall/viewmodels/kit/ViewClock.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "base/UUID.h"
#include "core/Enumerations.h"

namespace hearthwall {

class Device;
class Profile;

class DeviceInspectorViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* emptyTitle = "No Device Selected";
  static constexpr const char* emptySymbol = "cursorarrow.click";
  static constexpr const char* emptyDescription = "Select a device on the map or in the list.";
  static constexpr const char* identityHeader = "Identity";
  static constexpr const char* networkHeader = "Network";
  static constexpr const char* privateAddressNote =
      "This device uses a private (randomised) Wi-Fi address. If it forgets the network it may reappear as a new "
      "device.";
  // The person picker's value that stands for "New Person…" and nothing else.
  static UUID newPersonTag();

  struct Header {
    QString typeSymbol;
    QString name;
    bool isOnline = false;
    QString onlineText;           // "Online" or "Offline"
    bool isThisComputer = false;  // adds "· This computer"
  };

  // An entry of the person picker; a divider has no title.
  struct PersonEntry {
    QString title;
    std::optional<UUID> value;
    bool divider = false;
    friend bool operator==(const PersonEntry&, const PersonEntry&) = default;
  };

  struct TypeEntry {
    DeviceType type;
    QString title;
    QString symbol;
  };

  // A row of the network facts: a title and its value; the private-address note has no title.
  struct Fact {
    QString title;
    QString value;
    bool selectable = true;
    bool monospaced = false;
    bool isNote = false;
    friend bool operator==(const Fact&, const Fact&) = default;
  };

  // Nothing selected (or an id that is not stored) shows the empty state. `clock` writes the dates.
  DeviceInspectorViewModel(ViewEnvironment environment, std::optional<UUID> deviceID, ViewClock clock = {},
                           QObject* parent = nullptr);
  ~DeviceInspectorViewModel() override;

  // The record; null for the empty state.
  std::shared_ptr<Device> device() const;
  std::optional<UUID> deviceID() const { return deviceID_; }

  std::optional<Header> header() const;

  // The name field: its text (the custom name when the view model was made), its placeholder.
  const QString& name() const { return name_; }
  void setName(const QString& text) { name_ = text; }
  QString namePlaceholder() const;
  // Return, or the field lost focus: saves the text when it differs from the stored custom name
  // (no custom name reads as empty; the comparison is exact). The window's error line takes the
  // outcome: cleared, or the failure's message.
  void commitName();

  // "Unassigned", the people by name, a divider, "New Person…".
  std::vector<PersonEntry> personEntries() const;
  // The device's person; nothing for "Unassigned".
  std::optional<UUID> personSelection() const;
  // "New Person…" opens the sheet and changes nothing; any other choice assigns (nothing found
  // assigns no person) through the lock and returns at once.
  void selectPerson(std::optional<UUID> value);
  bool showNewPerson() const { return showNewPerson_; }
  // The sheet closed, with or without a person.
  void newPersonDismissed();
  // The sheet created `person`: this device gets it.
  void personCreated(const std::shared_ptr<Profile>& person);

  static std::vector<TypeEntry> typeEntries();
  std::optional<DeviceType> typeSelection() const;
  // Saves the type (also the current one) and marks it as the user's choice.
  void selectType(DeviceType type);

  std::vector<Fact> facts() const;
  // The device's sources in their order, by name, joined with ", ".
  static QString foundByText(const Device& device);

 signals:
  // The record, its person or the people changed.
  void changed();
  void showNewPersonChanged();

 private:
  void assign(std::optional<UUID> personID);

  ViewEnvironment environment_;
  std::optional<UUID> deviceID_;
  ViewClock clock_;
  QString name_;
  bool showNewPerson_ = false;
};

}  // namespace hearthwall
