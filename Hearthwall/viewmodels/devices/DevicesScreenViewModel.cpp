/*
 * Builds the device table: fetches the records, filters them by the offline switch and the search
 * text, sorts them by a list of keys and turns each into display cells. Search, sort order and
 * switch are kept here, and only the switch is written to the defaults. Nothing computed is
 * cached, so rows and the empty state are worked out afresh on each call. Setters, store saves and
 * the clock tick just emit the changed signal, telling readers to ask again. Menu contents and
 * actions are delegated to the shared device access menu.
 */
#include "Hearthwall/viewmodels/devices/DevicesScreenViewModel.h"

#include <algorithm>
#include <limits>

#include <QStringList>

#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "Hearthwall/viewmodels/kit/TextInput.h"
#include "HearthwallData/Device.h"
#include "HearthwallData/Profile.h"

namespace hearthwall {

namespace {

// Shown for a missing value, and also compared against when a row is spoken, so cells that mean
// "nothing" must use this same text.
const QString dash = QStringLiteral("\u2014");

DevicesScreenViewModel::Cell optionalCell(const std::optional<std::string>& value) {
  if (!value) return {dash, DevicesScreenViewModel::Tone::secondary};
  return {QString::fromStdString(*value), DevicesScreenViewModel::Tone::primary};
}

DevicesScreenViewModel::Tone toneOf(AccessTint tint) {
  switch (tint) {
    case AccessTint::orange: return DevicesScreenViewModel::Tone::orange;
    case AccessTint::indigo: return DevicesScreenViewModel::Tone::indigo;
    case AccessTint::green: return DevicesScreenViewModel::Tone::green;
    case AccessTint::red: return DevicesScreenViewModel::Tone::red;
  }
  // Reached only by a value outside the listed tints; the cell then gets the plain colour.
  return DevicesScreenViewModel::Tone::primary;
}

// The address as a number for the "IP Address" column: the dot-separated pieces that are numbers
// 0 to 255 (empty pieces and others dropped); exactly four make the address, anything else (no
// address, 10.0.0, 192.168.1.256) sorts after every address. The store's own key lets a piece over
// 255 spill into its neighbour, which would sort 192.168.1.256 as 192.168.2.0.
std::int64_t addressKey(const Device& device) {
  constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
  if (!device.currentIP) return last;
  std::vector<std::int64_t> numbers;
  for (const QString& piece : QString::fromStdString(*device.currentIP).split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
    // The length limit keeps the conversion below within range, and the ASCII test rejects digits
    // of other scripts, which isDigit alone would accept. Leading zeros are read as decimal: "010"
    // counts as 10.
    if (piece.size() > 3 ||
        !std::all_of(piece.begin(), piece.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; })) {
      continue;
    }
    const int number = piece.toInt();
    if (number <= 255) numbers.push_back(number);
  }
  if (numbers.size() != 4) return last;
  return numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3];
}

// -1, 0 or 1 as `a` sorts before, with or after `b` by the key, ascending.
int compare(const Device& a, const Device& b, DevicesScreenViewModel::SortKey key) {
  auto order = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (key) {
    // Plain code-point order: UTF-8 bytes compare as their code points do.
    case DevicesScreenViewModel::SortKey::name: return order(a.displayName(), b.displayName());
    // Orders by the stored type text, which need not match the order of the titles shown in the
    // column.
    case DevicesScreenViewModel::SortKey::type: return order(a.typeRaw, b.typeRaw);
    case DevicesScreenViewModel::SortKey::ipAddress: return order(addressKey(a), addressKey(b));
    case DevicesScreenViewModel::SortKey::lastSeen: return order(a.lastSeen, b.lastSeen);
  }
  return 0;
}

}  // namespace

DevicesScreenViewModel::DevicesScreenViewModel(ViewEnvironment environment, Binding<std::optional<UUID>> selection,
                                               std::shared_ptr<SettingsSuite> defaults, ViewClock clock,
                                               QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      selection_(std::move(selection)),
      defaults_(std::move(defaults)),
      clock_(std::move(clock)) {
  // A missing key lists offline devices; so does anything stored that is not a boolean.
  showOffline_ = defaults_->boolean(showOfflineKey).value_or(true);
  connect(new StoreChanges(this), &StoreChanges::saved, this, &DevicesScreenViewModel::changed);
}

DevicesScreenViewModel::~DevicesScreenViewModel() = default;

void DevicesScreenViewModel::setSearch(const QString& text) {
  if (text == search_) return;
  search_ = text;
  emit changed();
}

void DevicesScreenViewModel::setShowOffline(bool shown) {
  // An unchanged value neither writes the defaults nor makes the table reload.
  if (shown == showOffline_) return;
  showOffline_ = shown;
  defaults_->set(showOfflineKey, shown);
  emit changed();
}

void DevicesScreenViewModel::setSortOrder(std::vector<SortComparator> order) {
  if (order == sortOrder_) return;
  sortOrder_ = std::move(order);
  emit changed();
}

// Choosing the leading key again flips its direction; another key moves to the front ascending and
// the rest become tie-breakers. From name ascending, choosing the address gives address then name,
// both ascending; choosing it again gives address descending, name still ascending.
void DevicesScreenViewModel::sortBy(SortKey key) {
  if (!sortOrder_.empty() && sortOrder_.front().key == key) {
    auto order = sortOrder_;
    order.front().ascending = !order.front().ascending;
    setSortOrder(std::move(order));
    return;
  }
  auto order = sortOrder_;
  // Removes the key's older entry before it is put in front, so it does not linger as a
  // tie-breaker that could never decide anything.
  std::erase_if(order, [key](const SortComparator& comparator) { return comparator.key == key; });
  order.insert(order.begin(), SortComparator{key, true});
  setSortOrder(std::move(order));
}

// Maps a table column to its key; columns that return nothing have no sort key.
std::optional<DevicesScreenViewModel::SortKey> DevicesScreenViewModel::sortKey(int column) {
  switch (column) {
    case 0: return SortKey::name;
    case 3: return SortKey::type;
    case 4: return SortKey::ipAddress;
    case 7: return SortKey::lastSeen;
    default: return std::nullopt;
  }
}

QString DevicesScreenViewModel::queryText(const QString& search) { return trimmingBlanks(search).toLower(); }

// The query must already be trimmed and lower-cased, as queryText returns it, because only the
// device's texts are lowered here. One text has to contain the whole query; words are not matched
// separately.
bool DevicesScreenViewModel::matchesSearch(const Device& device, const QString& query) {
  if (query.isEmpty()) return true;
  std::vector<std::string> texts{device.displayName()};
  for (const auto* value : {&device.hostname, &device.currentIP, &device.vendor}) {
    if (*value) texts.push_back(**value);
  }
  if (device.profile()) texts.push_back(device.profile()->name);
  // Only the first address: the others are old randomised ones the user never sees here.
  if (!device.macAddresses.empty()) texts.push_back(device.macAddresses.front());
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return QString::fromStdString(text).toLower().contains(query); });
}

std::vector<std::shared_ptr<Device>> DevicesScreenViewModel::visibleDevices() const {
  const QString query = queryText(search_);
  std::vector<std::shared_ptr<Device>> devices;
  for (auto& device : environment_.mainContext().fetch<Device>()) {
    if (!showOffline_ && !device->isOnline) continue;
    if (!matchesSearch(*device, query)) continue;
    devices.push_back(std::move(device));
  }
  // The first key that differs decides. Devices equal on all keys, or an empty sort order, keep
  // the fetch order because the sort is stable. Descending reverses the address key as well, so
  // devices without a usable address then come first.
  std::stable_sort(devices.begin(), devices.end(), [this](const auto& a, const auto& b) {
    for (const SortComparator& comparator : sortOrder_) {
      const int order = compare(*a, *b, comparator.key);
      if (order != 0) return comparator.ascending ? order < 0 : order > 0;
    }
    return false;
  });
  return devices;
}

// The caller supplies the moment and calendar, so the access label and the relative time in a row
// are judged at the same instant.
DevicesScreenViewModel::Row DevicesScreenViewModel::row(const Device& device, Moment now,
                                                        const Calendar& calendar) const {
  Row row;
  row.id = device.id();
  row.name = QString::fromStdString(device.displayName());
  row.isOnline = device.isOnline;
  row.typeSymbol = QString::fromUtf8(symbolName(device.type()));
  row.isThisComputer = device.isThisComputer;

  const AccessState state = AccessState::of(device, now, calendar);
  row.access = state.isAllowed() ? Cell{dash, Tone::secondary}
                                 : Cell{state.label(now, calendar, clock_), toneOf(state.tint())};
  row.person = device.profile() ? Cell{QString::fromStdString(device.profile()->name), Tone::primary}
                                : Cell{dash, Tone::secondary};
  row.type = Cell{QString::fromUtf8(displayName(device.type())), Tone::primary};
  row.address = optionalCell(device.currentIP);
  // The private-address hint stands in only for an absent vendor; a known vendor is shown even if
  // the device uses a private address.
  if (device.vendor) {
    row.vendor = optionalCell(device.vendor);
  } else {
    row.vendor = {device.usesPrivateAddress() ? QStringLiteral("Private address") : dash, Tone::secondary};
  }
  row.connection = optionalCell(device.connection);
  row.lastSeen = device.isOnline ? Cell{QStringLiteral("Online"), Tone::green}
                                 : Cell{clock_.relativeText(device.lastSeen, now, calendar), Tone::secondary};
  return row;
}

// Works from the finished cells and replaces the dash with words, since a dash would tell a
// listener nothing: an unassigned, unrestricted online device reads as its name, then "Online,
// Unassigned, Allowed".
QString DevicesScreenViewModel::spokenRow(const Row& row) {
  QStringList parts{row.name, row.isOnline ? QStringLiteral("Online") : QStringLiteral("Offline"),
                    row.person.text == dash ? QStringLiteral("Unassigned") : row.person.text,
                    row.access.text == dash ? QStringLiteral("Allowed") : row.access.text};
  if (row.isThisComputer) parts << QString::fromUtf8(thisComputerBadge);
  return parts.join(QStringLiteral(", "));
}

std::vector<DevicesScreenViewModel::Row> DevicesScreenViewModel::rows() const {
  // Read once for the whole table, so two rows cannot be judged on different sides of a schedule's
  // boundary.
  const Moment now = clock_.now();
  const auto calendar = clock_.calendar();
  std::vector<Row> rows;
  for (const auto& device : visibleDevices()) rows.push_back(row(*device, now, *calendar));
  return rows;
}

DevicesScreenViewModel::EmptyState DevicesScreenViewModel::emptyState() const {
  // The store's count is tested first, because an empty store also gives an empty visible list and
  // would otherwise be reported as a search without results. Devices hidden only by the offline
  // switch count as no results too.
  if (environment_.mainContext().fetchCount<Device>() == 0) return EmptyState::noDevices;
  if (visibleDevices().empty()) return EmptyState::noResults;
  return EmptyState::none;
}

QString DevicesScreenViewModel::noResultsTitle() const {
  // Trimmed but not lower-cased, so the title quotes the user's own capitals. A blank search can
  // get here when the offline switch hides every device.
  const QString query = trimmingBlanks(search_);
  if (query.isEmpty()) return QStringLiteral("No Results");
  return QStringLiteral("No Results for \u201C%1\u201D").arg(query);
}

QString DevicesScreenViewModel::noResultsDescription() {
  return QStringLiteral("Check the spelling or try a new search.");
}

std::vector<AccessMenuItem> DevicesScreenViewModel::contextMenu(const std::vector<UUID>& ids) const {
  // A menu belongs to exactly one device: none or several selected give an empty menu, as does an
  // id that is no longer stored.
  if (ids.size() != 1) return {};
  const auto device = environment_.mainContext().find<Device>(ids.front());
  if (!device) return {};
  return DeviceAccessMenu::items(*device, clock_);
}

void DevicesScreenViewModel::performMenuAction(const UUID& id, AccessAction action) {
  DeviceAccessMenu::perform(environment_, id, action);
}

// No time is stored here; readers call rows again, which takes the current moment and so refreshes
// relative times and access states.
void DevicesScreenViewModel::tick() { emit changed(); }

}  // namespace hearthwall
