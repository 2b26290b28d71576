/*
 * Joins the stored blocklists, the helper's report and the people's blocked categories into one
 * CategoryData per category. The screen creates its sections once; each helper state change or
 * store save then rebuilds the data and pushes it into them by position. Edits travel the other
 * way, from a section to the device service, and are seen again through such a reload. A refresh
 * of all lists goes to the helper first and then rereads its state before the button is released.
 */
#include "Hearthwall/viewmodels/filtering/CategoriesViewModel.h"

#include <algorithm>

#include <QPointer>

#include "Hearthwall/viewmodels/kit/ObservedValue.h"
#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "core/BlocklistSources.h"

namespace hearthwall {

namespace {

// Passes the length along, since a string_view need not end in a zero byte.
QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

CategorySectionViewModel::CategorySectionViewModel(ViewEnvironment environment, CategoryData data, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), data_(std::move(data)) {}

QString CategorySectionViewModel::title() const { return fromView(hearthwall::title(data_.category)); }
QString CategorySectionViewModel::symbol() const { return fromView(symbolName(data_.category)); }

QString CategorySectionViewModel::usedByText() const {
  return data_.usedBy.isEmpty() ? QStringLiteral("Nobody") : listText(data_.usedBy);
}

// The map holds only categories with a built-in set, so a missing key gives no text rather than "0
// sites".
std::optional<QString> CategorySectionViewModel::builtInText() const {
  const auto& builtIn = Blocklists::builtInDomains();
  const auto found = builtIn.find(data_.category);
  if (found == builtIn.end()) return std::nullopt;
  // A plain number, no grouping, and the same word for every count.
  return QString::number(qulonglong(found->second.size())) + QStringLiteral(" sites");
}

void CategorySectionViewModel::setDownloadEnabled(bool enabled) {
  if (!data_.blocklist) return;
  // Shown again as stored until the save comes back through the screen.
  emit changed();
  environment_.services.devices->setBlocklistEnabled(data_.blocklist->id(), enabled);
}

// A list without a download date counts as never downloaded, whatever its domainCount says. The
// relative time is measured from the services' clock at the moment of the call, so the text ages
// only when it is read again.
QString CategorySectionViewModel::downloadedText() const {
  if (!data_.blocklist || !data_.blocklist->lastUpdated) return QStringLiteral("Not yet");
  return countText(data_.blocklist->domainCount) + QStringLiteral(" sites · ") +
         relative_.format(*data_.blocklist->lastUpdated, environment_.services.clock->now());
}

std::optional<QString> CategorySectionViewModel::downloadError() const {
  if (!data_.status || !data_.status->lastError) return std::nullopt;
  return QString::fromStdString(*data_.status->lastError);
}

// Empty without a stored list, so an untouched empty field equals it and saveEnabled() stays
// false.
QString CategorySectionViewModel::storedURL() const {
  return data_.blocklist ? QString::fromStdString(data_.blocklist->sourceURL.absoluteString()) : QString();
}

void CategorySectionViewModel::setUrlText(const QString& text) {
  if (text == urlText_) return;
  urlText_ = text;
  emit changed();
}

bool CategorySectionViewModel::saveEnabled() const { return urlText_ != storedURL(); }

void CategorySectionViewModel::appear() {
  urlText_ = storedURL();
  emit changed();
}

// Sends the text as it stands now; typing while the lock asks does not alter what is saved. The
// answer has three outcomes: stored, refused by the user, or failed with a reason to show.
void CategorySectionViewModel::save() {
  if (!data_.blocklist) return;
  environment_.services.devices->setBlocklistURL(
      urlText_.toStdString(), data_.blocklist, [self = QPointer(this)](Outcome<void> outcome) {
        if (!self) return;
        if (outcome.ok()) {
          self->urlError_.reset();
        } else if (const auto refused = outcome.errorAs<AppLockError>();
                   refused && refused->kind() == AppLockErrorKind::notAuthorized) {
          // A declined prompt puts the stored address back and shows no error. Other failures keep
          // the typed text so it can be corrected.
          self->urlText_ = self->storedURL();
        } else {
          self->urlError_ = QString::fromStdString(outcome.errorDescription());
        }
        emit self->changed();
      });
}

void CategorySectionViewModel::resetToDefault() {
  if (!data_.blocklist) return;
  environment_.services.devices->resetBlocklistURL(data_.blocklist->id(), [self = QPointer(this)] {
    if (!self) return;
    // Read only once the service has finished, so the field shows whatever address is stored by
    // then, the default or the unchanged one.
    self->urlText_ = self->storedURL();
    emit self->changed();
  });
}

// Leaves urlText_ alone: a reload can come at any store save, and copying the stored address here
// would wipe out an address being typed.
void CategorySectionViewModel::update(CategoryData data) {
  data_ = std::move(data);
  emit changed();
}

CategoriesViewModel::CategoriesViewModel(ViewEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  // The sections are children of the screen and live as long as it does. They are never added,
  // removed or reordered later, which reload() depends on.
  for (auto& data : categories()) sections_.push_back(new CategorySectionViewModel(environment_, data, this));
  follow(environment_.helperManager->state(), this, [this](const HelperState&) { reload(); });
  connect(new StoreChanges(this), &StoreChanges::saved, this, &CategoriesViewModel::reload);
}

bool CategoriesViewModel::helperRunning() const {
  return environment_.helperManager->state().get().kind() == HelperState::Kind::running;
}

QString CategoriesViewModel::notRunningNote() const {
  const auto step = environment_.helperManager->state().get().setUpStep();
  return step ? QString::fromStdString(*step) : QString::fromUtf8(notRunningText);
}

// Builds everything afresh from the store and the current helper state. The sort by category text
// comes before the search, so when several lists claim one category the same choice rule applies
// on each call; the stable sort leaves ties in fetch order.
std::vector<CategoryData> CategoriesViewModel::categories() const {
  auto& context = environment_.mainContext();
  auto lists = context.fetch<Blocklist>();
  std::stable_sort(lists.begin(), lists.end(),
                   [](const auto& a, const auto& b) { return a->categoryRaw < b->categoryRaw; });
  auto profiles = context.fetch<Profile>();
  std::stable_sort(profiles.begin(), profiles.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  const auto& state = environment_.helperManager->state().get();
  // Stays null unless the helper runs and its status includes list reports, so no section shows a
  // report left from an earlier run. It points into the helper's state, which must not be replaced
  // during this call.
  const std::vector<BlocklistStatus>* statuses = nullptr;
  if (state.kind() == HelperState::Kind::running && state.status()->blocklists) statuses = &*state.status()->blocklists;

  std::vector<CategoryData> result;
  for (const auto category : allCases<BlockCategory>()) {
    CategoryData data;
    data.category = category;
    const auto list = std::find_if(lists.begin(), lists.end(),
                                   [&](const auto& l) { return l->category() == category; });
    if (list != lists.end()) data.blocklist = *list;
    if (statuses) {
      const auto status = std::find_if(statuses->begin(), statuses->end(),
                                       [&](const BlocklistStatus& s) { return s.category == category; });
      if (status != statuses->end()) data.status = *status;
    }
    // The profiles are already sorted by name, so appending in this order keeps usedBy sorted.
    for (const auto& profile : profiles) {
      if (profile->blockedCategories().count(category) != 0) data.usedBy << QString::fromStdString(profile->name);
    }
    result.push_back(std::move(data));
  }
  return result;
}

void CategoriesViewModel::appear() {
  for (auto* section : sections_) section->appear();
}

void CategoriesViewModel::reload() {
  auto data = categories();
  // Both vectors follow allCases<BlockCategory>(), so index i is the same category in each and the
  // sizes agree.
  for (std::size_t i = 0; i < sections_.size(); ++i) sections_[i]->update(std::move(data[i]));
  emit changed();
}

// The guard allows one refresh at a time and none without a running helper. isRefreshing_ is set
// before the request leaves and is cleared on both ways out, or the button would stay off.
void CategoriesViewModel::refreshAll() {
  if (!refreshEnabled()) return;
  isRefreshing_ = true;
  refreshError_.reset();
  emit changed();
  // The client and the manager outlive the screen; the answer is dropped when the screen has gone.
  environment_.services.helperClient->refreshBlocklists([self = QPointer(this),
                                                         manager = environment_.helperManager](Outcome<void> outcome) {
    if (!outcome.ok()) {
      if (!self) return;
      self->refreshError_ = QStringLiteral("Couldn't refresh: ") + QString::fromStdString(outcome.errorDescription());
      self->isRefreshing_ = false;
      emit self->changed();
      return;
    }
    // Success alone does not end the refresh: the helper's state is read again first, so the
    // button returns when the new counts and errors can be shown. The manager is captured directly
    // so this step runs even if the screen has gone.
    manager->refresh([self] {
      if (!self) return;
      self->isRefreshing_ = false;
      emit self->changed();
    });
  });
}

}  // namespace hearthwall
