/*
 * Works out rows, the first pick and the selected person from a fresh sorted fetch on each call,
 * so no people are cached here and no list goes stale after a save. The selection is kept as an
 * id, not an object, and is matched against the fetched people when asked for. The store's saved
 * signal is passed on as changed, which tells the view to read again.
 */
#include "Hearthwall/viewmodels/people/PeopleViewModel.h"

#include <algorithm>

#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "HearthwallData/Profile.h"

namespace hearthwall {

PeopleViewModel::PeopleViewModel(ViewEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  connect(new StoreChanges(this), &StoreChanges::saved, this, &PeopleViewModel::changed);
}

QString PeopleViewModel::subtitle(const Profile& profile) {
  const auto count = profile.devices().size();
  QString level = QString::fromLatin1(toStored(profile.filterLevel()));
  // The check keeps level[0] from indexing an empty string.
  if (!level.isEmpty()) level[0] = level[0].toUpper();
  return QStringLiteral("%1 device%2 \u00B7 %3")
      .arg(count)
      .arg(count == 1 ? QLatin1String() : QLatin1String("s"))
      .arg(level);
}

std::vector<std::shared_ptr<Profile>> PeopleViewModel::profiles() const {
  auto profiles = environment_.mainContext().fetch<Profile>();
  // Names compare byte by byte, so "Zoe" (Z is 90) comes before "adam" (a is 97).
  std::stable_sort(profiles.begin(), profiles.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  return profiles;
}

std::vector<PeopleViewModel::Row> PeopleViewModel::rows() const {
  std::vector<Row> rows;
  for (const auto& profile : profiles()) {
    rows.push_back({profile->id(), QString::fromStdString(profile->name), QString::fromStdString(profile->avatar),
                    subtitle(*profile)});
  }
  return rows;
}

void PeopleViewModel::appear() {
  // An existing selection stays even when its person is gone, so reopening the screen doesn't move
  // it.
  if (selection_) return;
  const auto all = profiles();
  if (!all.empty()) setSelection(all.front()->id());
}

void PeopleViewModel::setSelection(std::optional<UUID> id) {
  // Choosing the same id again emits nothing.
  if (id == selection_) return;
  selection_ = id;
  emit selectionChanged();
}

std::shared_ptr<Profile> PeopleViewModel::selectedProfile() const {
  if (!selection_) return nullptr;
  for (const auto& profile : profiles()) {
    if (profile->id() == *selection_) return profile;
  }
  return nullptr;
}

QString PeopleViewModel::emptyTitle() const {
  return environment_.mainContext().fetchCount<Profile>() == 0 ? QStringLiteral("No people yet")
                                                               : QStringLiteral("Select a person");
}

}  // namespace hearthwall
