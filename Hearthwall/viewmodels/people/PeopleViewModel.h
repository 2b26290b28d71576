#pragma once
// The people screen's logic: the household's people in name order with each one's subtitle
// ("3 devices · Custom"), the single selection (the first person when the screen opens with none),
// which person the detail area shows, and the texts of the empty state. New people come from the
// new-person sheet, whose created person becomes the selection. A selection whose person was
// deleted stays, and the detail area asks for a choice. Main thread only; the list follows the
// store's saves.
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "base/UUID.h"

namespace hearthwall {

class Profile;

class PeopleViewModel : public QObject {
  Q_OBJECT

 public:
  struct Row {
    UUID id;
    QString name;
    QString avatar;
    QString subtitle;
  };

  static constexpr const char* title = "People";
  static constexpr const char* addPersonTitle = "Add Person";
  static constexpr const char* addPersonSymbol = "person.badge.plus";
  static constexpr const char* emptySymbol = "person.2";
  static constexpr const char* emptyDescription =
      "Add a person for each family member, then assign their devices on the map or in the device list.";

  explicit PeopleViewModel(ViewEnvironment environment, QObject* parent = nullptr);

  // "1 device · Moderate", "0 devices · Off": the count, then the level's raw value capitalised.
  static QString subtitle(const Profile& profile);

  // Every person, by name in the store's text order (byte order, stable).
  std::vector<Row> rows() const;

  // The screen came on screen: selects the first person when none is selected.
  void appear();
  const std::optional<UUID>& selection() const { return selection_; }
  void setSelection(std::optional<UUID> id);
  // The listed person whose id is the selection; nothing when none matches.
  std::shared_ptr<Profile> selectedProfile() const;
  // The empty state's title: "No people yet" without people, else "Select a person".
  QString emptyTitle() const;
  // The new-person sheet created a person: it becomes the selection.
  void personCreated(const UUID& id) { setSelection(id); }

 signals:
  // The people changed (a store save).
  void changed();
  void selectionChanged();

 private:
  std::vector<std::shared_ptr<Profile>> profiles() const;

  ViewEnvironment environment_;
  std::optional<UUID> selection_;
};

}  // namespace hearthwall
