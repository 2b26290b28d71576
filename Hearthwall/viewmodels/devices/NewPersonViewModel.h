#pragma once
// The sheet that creates a person: a name, one of the twelve avatars, Create and Cancel. Create
// goes through DeviceManager::createProfile (the app lock first, then the store, which trims the
// name and refuses an empty or taken one); the created person goes to the presenter (the people
// screen selects it, the device inspector assigns its device to it) and the sheet closes. The
// lock's refusal leaves the sheet as it was; the store's refusal is shown under the avatars.
// Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"

namespace hearthwall {

class Profile;

// The twelve avatars a person can have: eight symbols, then four emoji.
const std::vector<QString>& avatarChoices();
// The words an avatar is called by, for a screen reader and a menu ("Child", "Girl"): never a
// symbol's internal name or a bare emoji. An avatar outside the choices is "Custom avatar".
QString avatarTitle(const QString& avatar);

class NewPersonViewModel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* title = "New Person";
  static constexpr const char* namePlaceholder = "Name";
  static constexpr const char* cancelTitle = "Cancel";
  static constexpr const char* createTitle = "Create";

  // `onCreate` gets the created person; `dismiss` closes the sheet (after onCreate).
  NewPersonViewModel(ViewEnvironment environment, std::function<void(std::shared_ptr<Profile>)> onCreate,
                     std::function<void()> dismiss, QObject* parent = nullptr);

  const QString& name() const { return name_; }
  void setName(const QString& text);
  const QString& avatar() const { return avatar_; }
  void setAvatar(const QString& avatar);
  const std::optional<QString>& error() const { return error_; }

  // Off while the name is only blanks (spaces and tabs); submitting the field creates anyway.
  bool canCreate() const;
  // Creates the person with the name as typed and the chosen avatar.
  void create();
  void cancel();

 signals:
  void changed();

 private:
  ViewEnvironment environment_;
  std::function<void(std::shared_ptr<Profile>)> onCreate_;
  std::function<void()> dismiss_;
  QString name_;
  QString avatar_ = QStringLiteral("person.fill");
  std::optional<QString> error_;
};

}  // namespace hearthwall
