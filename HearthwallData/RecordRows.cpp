#include "HearthwallData/RecordRows.h"

#include <nlohmann/json.hpp>

#include "HearthwallData/Blocklist.h"
#include "HearthwallData/Device.h"
#include "HearthwallData/Profile.h"
#include "HearthwallData/Router.h"
#include "HearthwallData/RouterRemoval.h"
#include "HearthwallData/Rule.h"
#include "HearthwallData/Schedule.h"
#include "HearthwallData/StoreError.h"

namespace hearthwall::RecordRows {
namespace {

// Writing a field.
StoredValue text(const std::string& value) { return value; }
StoredValue text(const std::optional<std::string>& value) {
  if (!value) return std::monostate{};
  return *value;
}
StoredValue flag(bool value) { return std::int64_t{value ? 1 : 0}; }
StoredValue integer(std::int64_t value) { return value; }
// Moments go in as the very double they are, so they come back equal.
StoredValue moment(Moment value) { return value.sinceReference; }
StoredValue moment(const std::optional<Moment>& value) {
  if (!value) return std::monostate{};
  return value->sinceReference;
}
template <class T>
StoredValue list(const std::vector<T>& values) {
  return nlohmann::json(values).dump();
}
StoredValue identifier(const UUID& id) { return id.description(); }
StoredValue reference(const Record* record) {
  if (!record) return std::monostate{};
  return record->id().description();
}

// Reading a field: the column as the field's type, or StoreError (damaged).
class Reader {
 public:
  Reader(const TableSchema& table, const StoredRow& row) : table_(table), row_(row) {
    if (row.size() != table.columns.size())
      throw storeDamagedError(std::string(table.name) + " row of the wrong width");
  }

  UUID id() const {
    const auto parsed = UUID::parse(text(idColumn));
    if (!parsed) throw damaged(idColumn);
    return *parsed;
  }
  std::string text(std::size_t column) const {
    if (const auto* value = std::get_if<std::string>(&row_[column])) return *value;
    throw damaged(column);
  }
  std::optional<std::string> optionalText(std::size_t column) const {
    if (std::holds_alternative<std::monostate>(row_[column])) return std::nullopt;
    return text(column);
  }
  std::int64_t integer(std::size_t column) const {
    if (const auto* value = std::get_if<std::int64_t>(&row_[column])) return *value;
    throw damaged(column);
  }
  bool flag(std::size_t column) const { return integer(column) != 0; }
  Moment moment(std::size_t column) const {
    if (const auto* value = std::get_if<double>(&row_[column])) return Moment{*value};
    // SQLite keeps a REAL that holds a whole number as an integer on disk.
    if (const auto* value = std::get_if<std::int64_t>(&row_[column])) return Moment{static_cast<double>(*value)};
    throw damaged(column);
  }
  std::optional<Moment> optionalMoment(std::size_t column) const {
    if (std::holds_alternative<std::monostate>(row_[column])) return std::nullopt;
    return moment(column);
  }
  template <class T>
  std::vector<T> list(std::size_t column) const {
    try {
      return nlohmann::json::parse(text(column)).get<std::vector<T>>();
    } catch (const nlohmann::json::exception&) {
      throw damaged(column);
    }
  }

 private:
  StoreError damaged(std::size_t column) const {
    return storeDamagedError(std::string(table_.name) + "." + std::string(table_.columns[column]));
  }

  const TableSchema& table_;
  const StoredRow& row_;
};

}  // namespace

std::int64_t position(const StoredRow& row) {
  if (row.empty() || !std::holds_alternative<std::int64_t>(row[positionColumn])) {
    throw storeDamagedError("a row without its position");
  }
  return std::get<std::int64_t>(row[positionColumn]);
}

std::optional<UUID> link(const StoredRow& row, std::size_t column) {
  if (column >= row.size() || std::holds_alternative<std::monostate>(row[column])) return std::nullopt;
  const auto* text = std::get_if<std::string>(&row[column]);
  const auto id = text ? UUID::parse(*text) : std::nullopt;
  if (!id) throw storeDamagedError("a relationship that names no record");
  return id;
}

// Router ---------------------------------------------------------------------------------------

template <>
const TableSchema& table<Router>() {
  static const TableSchema schema{
      "Router",
      {"position", "id", "brandRaw", "model", "gatewayIP", "adapterTypeRaw", "keychainRef", "lastReachable",
       "macAddress", "manufacturer", "firmwareVersion", "username", "useHTTPS"},
      R"(CREATE TABLE Router (
           position INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, brandRaw TEXT NOT NULL, model TEXT NOT NULL,
           gatewayIP TEXT NOT NULL, adapterTypeRaw TEXT NOT NULL, keychainRef TEXT, lastReachable REAL,
           macAddress TEXT, manufacturer TEXT, firmwareVersion TEXT, username TEXT,
           useHTTPS INTEGER NOT NULL DEFAULT 0))"};
  return schema;
}

template <>
StoredRow row(const Router& router, std::int64_t position) {
  return {integer(position),         identifier(router.id()),      text(router.brandRaw),
          text(router.model),        text(router.gatewayIP),       text(router.adapterTypeRaw),
          text(router.keyringRef),   moment(router.lastReachable), text(router.macAddress),
          text(router.manufacturer), text(router.firmwareVersion), text(router.username),
          flag(router.useHTTPS)};
}

template <>
std::shared_ptr<Router> record(const StoredRow& row) {
  const Reader read(table<Router>(), row);
  auto router = std::make_shared<Router>(read.id(), RouterBrand::unknown, read.text(3), read.text(4),
                                         RouterAdapterType::dnsOnly, read.optionalText(6), read.optionalMoment(7));
  router->brandRaw = read.text(2);
  router->adapterTypeRaw = read.text(5);
  router->macAddress = read.optionalText(8);
  router->manufacturer = read.optionalText(9);
  router->firmwareVersion = read.optionalText(10);
  router->username = read.optionalText(11);
  router->useHTTPS = read.flag(12);
  return router;
}

// Device ---------------------------------------------------------------------------------------

template <>
const TableSchema& table<Device>() {
  static const TableSchema schema{
      "Device",
      {"position", "id",         "macAddresses", "currentIP", "hostname",      "customName",  "vendor",
       "typeRaw",  "firstSeen",  "lastSeen",     "isOnline",  "isBlocked",     "pausedUntil", "bonjourName",
       "model",    "connection", "sourcesRaw",   "isThisMac", "typeIsUserSet", "profile"},
      R"(CREATE TABLE Device (
           position INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, macAddresses TEXT NOT NULL, currentIP TEXT,
           hostname TEXT, customName TEXT, vendor TEXT, typeRaw TEXT NOT NULL, firstSeen REAL NOT NULL,
           lastSeen REAL NOT NULL, isOnline INTEGER NOT NULL, isBlocked INTEGER NOT NULL, pausedUntil REAL,
           bonjourName TEXT, model TEXT, connection TEXT, sourcesRaw TEXT NOT NULL DEFAULT '[]',
           isThisMac INTEGER NOT NULL DEFAULT 0, typeIsUserSet INTEGER NOT NULL DEFAULT 0,
           profile TEXT REFERENCES Profile (id) ON DELETE SET NULL);
         CREATE INDEX DeviceProfile ON Device (profile))"};
  return schema;
}

template <>
StoredRow row(const Device& device, std::int64_t position) {
  return {
      integer(position),          identifier(device.id()),     list(device.macAddresses),  text(device.currentIP),
      text(device.hostname),      text(device.customName),     text(device.vendor),        text(device.typeRaw),
      moment(device.firstSeen),   moment(device.lastSeen),     flag(device.isOnline),      flag(device.isBlocked),
      moment(device.pausedUntil), text(device.mdnsName),       text(device.model),         text(device.connection),
      list(device.sourcesRaw),    flag(device.isThisComputer), flag(device.typeIsUserSet), reference(device.profile())};
}

template <>
std::shared_ptr<Device> record(const StoredRow& row) {
  const Reader read(table<Device>(), row);
  auto device = std::make_shared<Device>(read.id(), std::vector<MACAddress>{}, read.optionalText(3),
                                         read.optionalText(4), read.optionalText(5), read.optionalText(6),
                                         DeviceType::unknown, read.moment(8), read.moment(9), read.flag(10),
                                         read.flag(11), read.optionalMoment(12));
  device->macAddresses = read.list<std::string>(2);
  device->typeRaw = read.text(7);
  device->mdnsName = read.optionalText(13);
  device->model = read.optionalText(14);
  device->connection = read.optionalText(15);
  device->sourcesRaw = read.list<std::string>(16);
  device->isThisComputer = read.flag(17);
  device->typeIsUserSet = read.flag(18);
  return device;
}

// Profile --------------------------------------------------------------------------------------

template <>
const TableSchema& table<Profile>() {
  static const TableSchema schema{"Profile",
                                  {"position", "id", "name", "avatar", "filterLevelRaw", "safeSearch", "allowListMode"},
                                  R"(CREATE TABLE Profile (
           position INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, name TEXT NOT NULL, avatar TEXT NOT NULL,
           filterLevelRaw TEXT NOT NULL, safeSearch INTEGER NOT NULL, allowListMode INTEGER NOT NULL))"};
  return schema;
}

template <>
StoredRow row(const Profile& profile, std::int64_t position) {
  return {integer(position),          identifier(profile.id()),     text(profile.name),
          text(profile.avatar),       text(profile.filterLevelRaw), flag(profile.safeSearch),
          flag(profile.allowListMode)};
}

template <>
std::shared_ptr<Profile> record(const StoredRow& row) {
  const Reader read(table<Profile>(), row);
  auto profile = std::make_shared<Profile>(read.id(), read.text(2), read.text(3), FilterLevel::moderate, read.flag(5),
                                           read.flag(6));
  profile->filterLevelRaw = read.text(4);
  return profile;
}

// Rule -----------------------------------------------------------------------------------------

template <>
const TableSchema& table<Rule>() {
  static const TableSchema schema{"Rule",
                                  {"position", "id", "kindRaw", "value", "enabled", "profile", "device"},
                                  R"(CREATE TABLE Rule (
           position INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, kindRaw TEXT NOT NULL, value TEXT NOT NULL,
           enabled INTEGER NOT NULL,
           profile TEXT REFERENCES Profile (id) ON DELETE CASCADE,
           device TEXT REFERENCES Device (id) ON DELETE CASCADE);
         CREATE INDEX RuleProfile ON Rule (profile);
         CREATE INDEX RuleDevice ON Rule (device))"};
  return schema;
}

template <>
StoredRow row(const Rule& rule, std::int64_t position) {
  return {integer(position),  identifier(rule.id()),     text(rule.kindRaw),      text(rule.value),
          flag(rule.enabled), reference(rule.profile()), reference(rule.device())};
}

template <>
std::shared_ptr<Rule> record(const StoredRow& row) {
  const Reader read(table<Rule>(), row);
  auto rule = std::make_shared<Rule>(read.id(), RuleKind::blockDomain, read.text(3), read.flag(4));
  rule->kindRaw = read.text(2);
  return rule;
}

// Schedule -------------------------------------------------------------------------------------

template <>
const TableSchema& table<Schedule>() {
  static const TableSchema schema{"Schedule",
                                  {"position", "id", "days", "startMinutes", "endMinutes", "actionRaw", "rule"},
                                  R"(CREATE TABLE Schedule (
           position INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, days TEXT NOT NULL,
           startMinutes INTEGER NOT NULL, endMinutes INTEGER NOT NULL, actionRaw TEXT NOT NULL,
           rule TEXT REFERENCES Rule (id) ON DELETE CASCADE);
         CREATE INDEX ScheduleRule ON Schedule (rule))"};
  return schema;
}

template <>
StoredRow row(const Schedule& schedule, std::int64_t position) {
  return {integer(position),
          identifier(schedule.id()),
          list(schedule.days),
          integer(schedule.startMinutes),
          integer(schedule.endMinutes),
          text(schedule.actionRaw),
          reference(schedule.rule())};
}

template <>
std::shared_ptr<Schedule> record(const StoredRow& row) {
  const Reader read(table<Schedule>(), row);
  auto schedule = std::make_shared<Schedule>(read.id(), std::vector<int>{}, TimeOfDay{}, TimeOfDay{},
                                             ScheduleAction::block);
  // Stored values are taken as they are: the record never re-checks what it once stored.
  schedule->days = read.list<int>(2);
  const auto minutes = [&](std::size_t column) {
    const auto value = read.integer(column);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
      throw storeDamagedError("Schedule minutes out of range");
    }
    return static_cast<int>(value);
  };
  schedule->startMinutes = minutes(3);
  schedule->endMinutes = minutes(4);
  schedule->actionRaw = read.text(5);
  return schedule;
}

// RouterRemoval --------------------------------------------------------------------------------

template <>
const TableSchema& table<RouterRemoval>() {
  static const TableSchema schema{"RouterRemoval",
                                  {"position", "id", "host", "useHTTPS", "username", "keychainRef", "recordedAt"},
                                  R"(CREATE TABLE RouterRemoval (
           position INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, host TEXT NOT NULL,
           useHTTPS INTEGER NOT NULL DEFAULT 0, username TEXT NOT NULL, keychainRef TEXT,
           recordedAt REAL NOT NULL))"};
  return schema;
}

template <>
StoredRow row(const RouterRemoval& removal, std::int64_t position) {
  return {integer(position),      identifier(removal.id()), text(removal.host),        flag(removal.useHTTPS),
          text(removal.username), text(removal.keyringRef), moment(removal.recordedAt)};
}

template <>
std::shared_ptr<RouterRemoval> record(const StoredRow& row) {
  const Reader read(table<RouterRemoval>(), row);
  return std::make_shared<RouterRemoval>(read.id(), read.text(2), read.flag(3), read.text(4), read.optionalText(5),
                                         read.moment(6));
}

// Blocklist ------------------------------------------------------------------------------------

template <>
const TableSchema& table<Blocklist>() {
  static const TableSchema schema{
      "Blocklist",
      {"position", "id", "categoryRaw", "sourceURL", "lastUpdated", "domainCount", "enabled"},
      R"(CREATE TABLE Blocklist (
           position INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, categoryRaw TEXT NOT NULL,
           sourceURL TEXT NOT NULL, lastUpdated REAL, domainCount INTEGER NOT NULL,
           enabled INTEGER NOT NULL DEFAULT 1))"};
  return schema;
}

template <>
StoredRow row(const Blocklist& list, std::int64_t position) {
  return {integer(position),        identifier(list.id()),
          text(list.categoryRaw),   text(list.sourceURL.absoluteString()),
          moment(list.lastUpdated), integer(list.domainCount),
          flag(list.enabled)};
}

template <>
std::shared_ptr<Blocklist> record(const StoredRow& row) {
  const Reader read(table<Blocklist>(), row);
  // Only parsed addresses are ever stored, so one that no longer parses is damage.
  const auto url = URL::parse(read.text(3));
  if (!url) throw storeDamagedError("Blocklist.sourceURL");
  auto list = std::make_shared<Blocklist>(read.id(), BlockCategory::adult, *url, read.optionalMoment(4),
                                          read.integer(5));
  list->categoryRaw = read.text(2);
  list->enabled = read.flag(6);
  return list;
}

}  // namespace hearthwall::RecordRows
