/*
 * Presents one stored profile and turns edits into calls on the devices service. Getters read the
 * record or the store at the time of the call; the switches and pickers keep no copy of their own,
 * so they show a new value once the record holds it. The name is the exception: typed text lives
 * in name_, which appear fills and commitName compares with the record before asking for a rename.
 * The rename is also the one edit whose outcome is handled here.
 */
#include "Hearthwall/viewmodels/people/ProfileDetailViewModel.h"

#include <QPointer>

#include "Hearthwall/viewmodels/devices/AccessControlsViewModel.h"
#include "Hearthwall/viewmodels/kit/Formatters.h"
#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "Hearthwall/viewmodels/kit/TextOrder.h"
#include "HearthwallData/Blocklist.h"
#include "HearthwallData/Device.h"
#include "HearthwallData/Profile.h"
#include "HearthwallData/Rule.h"
#include "core/BlocklistSources.h"

namespace hearthwall {

namespace {

// The rows come out in the order of these arrays, since categoryRows keeps it. A category has to
// be in one of the two to get a row.
constexpr std::array<BlockCategory, 5> blockCategories{BlockCategory::adult, BlockCategory::gambling,
                                                       BlockCategory::social, BlockCategory::games,
                                                       BlockCategory::unsafeSearch};
constexpr std::array<BlockCategory, 3> bypassCategories{BlockCategory::doh, BlockCategory::privateRelay,
                                                        BlockCategory::vpnProxy};

QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

ProfileDetailViewModel::ProfileDetailViewModel(ViewEnvironment environment, std::shared_ptr<Profile> profile,
                                               ViewClock clock, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), profile_(std::move(profile)), clock_(std::move(clock)) {
  connect(new StoreChanges(this), &StoreChanges::saved, this, &ProfileDetailViewModel::changed);
}

UUID ProfileDetailViewModel::profileID() const { return profile_->id(); }
QString ProfileDetailViewModel::storedName() const { return QString::fromStdString(profile_->name); }
QString ProfileDetailViewModel::avatar() const { return QString::fromStdString(profile_->avatar); }

void ProfileDetailViewModel::appear() {
  // name_ starts empty, so this has to run before commitName; otherwise an untouched field would
  // differ from the stored name and ask for a rename to an empty one. Text typed but not committed
  // is overwritten.
  name_ = storedName();
  emit nameTextChanged();
}

void ProfileDetailViewModel::commitName() {
  if (name_ == storedName()) return;
  // Should the outcome arrive after this object is deleted, the QPointer reads null and the
  // callback does nothing.
  QPointer<ProfileDetailViewModel> self(this);
  environment_.services.devices->renameProfile(profile_, name_.toStdString(), [self](Outcome<void> outcome) {
    if (!self) return;
    if (outcome.ok()) {
      self->nameError_.reset();
    } else if (outcome.errorAs<AppLockError>()) {
      // A declined lock is not shown as an error: the text goes back, and the return skips the
      // error signal because nameError_ keeps its earlier value.
      self->name_ = self->storedName();
      emit self->nameTextChanged();
      return;
    } else {
      // The typed text stays in the field beside the message, so it can be corrected and committed
      // again.
      self->nameError_ = QString::fromStdString(outcome.errorDescription());
    }
    emit self->nameErrorChanged();
  });
}

void ProfileDetailViewModel::chooseAvatar(const QString& avatar) {
  environment_.services.devices->setAvatar(profile_->id(), avatar.toStdString());
}

std::vector<ProfileDetailViewModel::LevelEntry> ProfileDetailViewModel::levelEntries() const {
  std::vector<LevelEntry> entries;
  for (const FilterLevel level : {FilterLevel::off, FilterLevel::light, FilterLevel::moderate, FilterLevel::strict}) {
    entries.push_back({level, qtext(title(level))});
  }
  // The picker needs an entry for its current value, so a custom level gives five entries and the
  // other levels give four.
  if (level() == FilterLevel::custom) entries.push_back({FilterLevel::custom, qtext(title(FilterLevel::custom))});
  return entries;
}

FilterLevel ProfileDetailViewModel::level() const { return profile_->filterLevel(); }

QString ProfileDetailViewModel::levelCaption() const {
  switch (level()) {
    case FilterLevel::off: return QStringLiteral("No categories blocked.");
    case FilterLevel::light: return QStringLiteral("Blocks adult content and search engines without SafeSearch.");
    case FilterLevel::moderate:
      return QStringLiteral("Adds gambling and bypass protection (encrypted DNS, Private Relay, VPNs).");
    case FilterLevel::strict: return QStringLiteral("Adds social media and games.");
    case FilterLevel::custom: return QStringLiteral("Your own mix of categories.");
  }
  return {};
}

void ProfileDetailViewModel::chooseLevel(FilterLevel level) {
  environment_.services.devices->setFilterLevel(profile_->id(), level);
}

bool ProfileDetailViewModel::safeSearch() const { return profile_->safeSearch; }

void ProfileDetailViewModel::setSafeSearch(bool on) {
  environment_.services.devices->setSafeSearch(profile_->id(), on);
}

bool ProfileDetailViewModel::allowListMode() const { return profile_->allowListMode; }

void ProfileDetailViewModel::setAllowListMode(bool on) {
  environment_.services.devices->setAllowListMode(profile_->id(), on);
}

std::optional<QString> ProfileDetailViewModel::allowListWarning() const {
  if (!allowListMode()) return std::nullopt;
  return QString::fromLatin1(allowListWarningText);
}

std::vector<ProfileDetailViewModel::CategoryRow> ProfileDetailViewModel::categoryRows(
    std::span<const BlockCategory> categories) const {
  // Read once before the loop, so all rows are judged against the same set.
  const auto blocked = profile_->blockedCategories();
  std::vector<CategoryRow> rows;
  for (const BlockCategory category : categories) {
    rows.push_back({category, qtext(title(category)), qtext(symbolName(category)), listSummary(category),
                    blocked.contains(category)});
  }
  return rows;
}

std::vector<ProfileDetailViewModel::CategoryRow> ProfileDetailViewModel::blockCategoryRows() const {
  return categoryRows(blockCategories);
}

std::vector<ProfileDetailViewModel::CategoryRow> ProfileDetailViewModel::bypassCategoryRows() const {
  return categoryRows(bypassCategories);
}

// Stops at the first enabled list of the category, so further ones don't add to the total. With 40
// built-in domains, a disabled list of 900 and enabled lists of 12,000 and 5,000, fetched in that
// order, the total is 12,040.
QString ProfileDetailViewModel::listSummary(BlockCategory category) const {
  long long total = 0;
  const auto& builtIn = Blocklists::builtInDomains();
  if (const auto found = builtIn.find(category); found != builtIn.end()) {
    total += static_cast<long long>(found->second.size());
  }
  for (const auto& list : environment_.mainContext().fetch<Blocklist>()) {
    if (list->category() == category && list->enabled) {
      total += list->domainCount;
      break;
    }
  }
  if (total == 0) return QStringLiteral("List not downloaded yet");
  return countText(total, clock_.locale) + QStringLiteral(" sites");
}

void ProfileDetailViewModel::setCategory(BlockCategory category, bool on) {
  environment_.services.devices->setCategory(profile_->id(), category, on);
}

QString ProfileDetailViewModel::websitesFooter() const {
  return QStringLiteral("Applies to all of %1's devices. A device's own rules take precedence.").arg(storedName());
}

void ProfileDetailViewModel::addWebsiteRule(RuleKind kind, const QString& text,
                                            std::function<void(Outcome<void>)> done) {
  environment_.services.devices->addProfileRule(kind, text.toStdString(), profile_, std::move(done));
}

void ProfileDetailViewModel::deleteRule(const UUID& ruleID) { environment_.services.devices->deleteRule(ruleID); }

std::vector<ProfileDetailViewModel::DeviceRow> ProfileDetailViewModel::deviceRows() const {
  // Sorts a separate vector of pointers, which leaves the profile's own order alone. The pointers
  // are used within this call; the rows carry values and don't refer back to the devices.
  std::vector<const Device*> devices(profile_->devices().begin(), profile_->devices().end());
  sortByPlainText(devices, [](const Device* device) { return device->displayName(); });
  // One moment serves the whole list. With pauses ending at 20:00, a reading for each row could
  // show one device as paused and the next as allowed.
  const Moment now = clock_.now();
  const auto calendar = clock_.calendar();
  std::vector<DeviceRow> rows;
  for (const Device* device : devices) {
    DeviceRow row;
    row.id = device->id();
    row.symbol = qtext(symbolName(device->type()));
    row.name = QString::fromStdString(device->displayName());
    row.online = device->isOnline;
    const AccessState state = AccessState::of(*device, now, *calendar);
    // An allowed device leaves stateLabel empty and stateTint at its green default, so a view
    // should test the label rather than the tint.
    if (!state.isAllowed()) {
      row.stateLabel = state.label(now, *calendar, clock_);
      row.stateTint = state.tint();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

QString ProfileDetailViewModel::noDevicesText() const {
  // The single arg call fills both places, because QString replaces all occurrences of the
  // lowest-numbered marker.
  return QStringLiteral("No devices yet. Drag devices onto %1 on the Network Map, or pick %1 in a device's details.")
      .arg(storedName());
}

std::vector<ProfileDetailViewModel::PauseChoice> ProfileDetailViewModel::pauseChoices() {
  std::vector<PauseChoice> choices;
  for (const PausePreset preset : allCases<PausePreset>()) choices.push_back({preset, pausePresetTitle(preset)});
  return choices;
}

void ProfileDetailViewModel::pauseAll(PausePreset preset) {
  environment_.services.devices->pausePerson(profile_->id(), preset);
}

void ProfileDetailViewModel::resumeAll() { environment_.services.devices->resumePerson(profile_->id()); }

QString ProfileDetailViewModel::deleteButtonTitle() const {
  return QStringLiteral("Delete %1\u2026").arg(storedName());
}

QString ProfileDetailViewModel::deleteConfirmTitle() const { return QStringLiteral("Delete %1?").arg(storedName()); }

// Asking the user is the view's job; this requests the deletion without a further question. The
// shared pointer in profile_ keeps the object alive afterwards.
void ProfileDetailViewModel::confirmDelete() { environment_.services.devices->deletePerson(profile_->id()); }

}  // namespace hearthwall
