#include "HearthwallData/ModelContext.h"

#include <algorithm>
#include <stdexcept>

#include "HearthwallData/RecordRows.h"
#include "HearthwallData/SaveSignal.h"
#include "HearthwallData/StoreError.h"

namespace hearthwall {
namespace {

template <class R>
void erase(std::vector<R*>& list, const R* record) {
  list.erase(std::remove(list.begin(), list.end(), record), list.end());
}

}  // namespace

ModelContext::ModelContext(StoreDatabase& database) : database_(database) {
  auto routers = database.readAll(RecordRows::table<Router>());
  auto devices = database.readAll(RecordRows::table<Device>());
  auto profiles = database.readAll(RecordRows::table<Profile>());
  auto rules = database.readAll(RecordRows::table<Rule>());
  auto schedules = database.readAll(RecordRows::table<Schedule>());
  auto lists = database.readAll(RecordRows::table<Blocklist>());
  auto removals = database.readAll(RecordRows::table<RouterRemoval>());
  load<Router>(routers);
  load<Device>(devices);
  load<Profile>(profiles);
  load<Rule>(rules);
  load<Schedule>(schedules);
  load<Blocklist>(lists);
  load<RouterRemoval>(removals);

  // Links are made through the setters so both ends agree; a link to a missing record is dropped
  // (and the row corrected at the next save).
  const auto linked = [](const auto& found) { return found ? found.get() : nullptr; };
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (const auto id = RecordRows::link(devices[i], RecordRows::deviceProfileColumn)) {
      setProfile(*table<Device>().records[i], linked(find<Profile>(*id)));
    }
  }
  for (std::size_t i = 0; i < rules.size(); ++i) {
    auto& rule = *table<Rule>().records[i];
    if (const auto id = RecordRows::link(rules[i], RecordRows::ruleProfileColumn)) {
      setProfile(rule, linked(find<Profile>(*id)));
    }
    if (const auto id = RecordRows::link(rules[i], RecordRows::ruleDeviceColumn)) {
      setDevice(rule, linked(find<Device>(*id)));
    }
  }
  for (std::size_t i = 0; i < schedules.size(); ++i) {
    if (const auto id = RecordRows::link(schedules[i], RecordRows::scheduleRuleColumn)) {
      if (auto* rule = linked(find<Rule>(*id))) setSchedule(*rule, table<Schedule>().records[i].get());
    }
  }
  snapshotLoaded<Router>();
  snapshotLoaded<Device>();
  snapshotLoaded<Profile>();
  snapshotLoaded<Rule>();
  snapshotLoaded<Schedule>();
  snapshotLoaded<Blocklist>();
  snapshotLoaded<RouterRemoval>();
}

ModelContext::~ModelContext() {
  detachAll<Router>();
  detachAll<Device>();
  detachAll<Profile>();
  detachAll<Rule>();
  detachAll<Schedule>();
  detachAll<Blocklist>();
  detachAll<RouterRemoval>();
}

template <class R>
void ModelContext::detachAll() {
  for (const auto& record : table<R>().records) {
    record->context_ = nullptr;
    if constexpr (std::is_same_v<R, Profile>) {
      record->devices_.clear();
      record->rules_.clear();
    } else if constexpr (std::is_same_v<R, Device>) {
      record->profile_ = nullptr;
      record->rules_.clear();
    } else if constexpr (std::is_same_v<R, Rule>) {
      record->profile_ = nullptr;
      record->device_ = nullptr;
      record->schedule_ = nullptr;
    } else if constexpr (std::is_same_v<R, Schedule>) {
      record->rule_ = nullptr;
    }
  }
}

template <class R>
void ModelContext::load(std::vector<StoredRow>& rows) {
  auto& records = table<R>();
  for (const auto& row : rows) {
    auto record = RecordRows::record<R>(row);
    record->position_ = RecordRows::position(row);
    record->context_ = this;
    nextPosition_ = std::max(nextPosition_, record->position_ + 1);
    records.byID.emplace(record->id(), record);
    records.records.push_back(std::move(record));
  }
}

// The snapshot is the loaded record's own row, so a value the record reads differently from the
// file (a dropped link) is written back at the next save and nothing else is.
template <class R>
void ModelContext::snapshotLoaded() {
  auto& records = table<R>();
  for (const auto& record : records.records) {
    records.saved.emplace(record->id().description(), RecordRows::row(*record, record->position_));
  }
}

template <class R>
std::vector<std::shared_ptr<R>> ModelContext::fetch() const {
  return table<R>().records;
}

template <class R>
std::size_t ModelContext::fetchCount() const {
  return table<R>().records.size();
}

template <class R>
std::shared_ptr<R> ModelContext::find(const UUID& id) const {
  const auto& records = table<R>();
  const auto found = records.byID.find(id);
  return found == records.byID.end() ? nullptr : found->second;
}

template <class R>
void ModelContext::insert(const std::shared_ptr<R>& record) {
  if (!record) throw std::logic_error("inserting no record");
  if (record->context_ == this) return;
  if (record->context_ || record->deleted_) throw std::logic_error("the record cannot be inserted here");
  auto& records = table<R>();
  if (records.byID.contains(record->id()) || records.saved.contains(record->id().description())) {
    throw duplicateIdentifierError(record->id());
  }
  record->context_ = this;
  record->position_ = nextPosition_++;
  records.byID.emplace(record->id(), record);
  records.records.push_back(record);
}

void ModelContext::requireHeld(const Record& record) const {
  if (record.context_ != this) throw std::logic_error("the record is not in this context");
}

template <class R>
std::shared_ptr<R> ModelContext::forget(R& record) {
  auto& records = table<R>();
  const auto held = std::find_if(records.records.begin(), records.records.end(),
                                 [&](const auto& candidate) { return candidate.get() == &record; });
  auto keep = std::move(*held);
  records.records.erase(held);
  records.byID.erase(record.id());
  record.context_ = nullptr;
  record.deleted_ = true;
  return keep;
}

void ModelContext::deleteRecord(Profile& profile) {
  requireHeld(profile);
  for (auto* rule : std::vector<Rule*>(profile.rules_)) deleteRecord(*rule);
  for (auto* device : profile.devices_) device->profile_ = nullptr;
  profile.devices_.clear();
  const auto keep = forget(profile);
}

void ModelContext::deleteRecord(Device& device) {
  requireHeld(device);
  for (auto* rule : std::vector<Rule*>(device.rules_)) deleteRecord(*rule);
  setProfile(device, nullptr);
  const auto keep = forget(device);
}

void ModelContext::deleteRecord(Rule& rule) {
  requireHeld(rule);
  if (rule.schedule_) deleteRecord(*rule.schedule_);
  setProfile(rule, nullptr);
  setDevice(rule, nullptr);
  const auto keep = forget(rule);
}

void ModelContext::deleteRecord(Schedule& schedule) {
  requireHeld(schedule);
  if (schedule.rule_) schedule.rule_->schedule_ = nullptr;
  schedule.rule_ = nullptr;
  const auto keep = forget(schedule);
}

void ModelContext::deleteRecord(Blocklist& list) {
  requireHeld(list);
  const auto keep = forget(list);
}

void ModelContext::deleteRecord(Router& router) {
  requireHeld(router);
  const auto keep = forget(router);
}

void ModelContext::deleteRecord(RouterRemoval& removal) {
  requireHeld(removal);
  const auto keep = forget(removal);
}

// Keeps a to-many list in insertion order whatever order links are made in, so a list read
// before a save reads the same after the store is opened again.
template <class R>
void ModelContext::insertInOrder(std::vector<R*>& list, R* record) {
  const auto at = std::find_if(list.begin(), list.end(),
                               [&](const R* other) { return other->position_ > record->position_; });
  list.insert(at, record);
}

template <class Owner, class Member>
void ModelContext::relink(Owner*& link, Owner* owner, std::vector<Member*> Owner::*list, Member& member) {
  if (link == owner) return;
  if (link) erase(link->*list, &member);
  link = owner;
  if (owner) insertInOrder(owner->*list, &member);
}

void ModelContext::setProfile(Device& device, Profile* profile) {
  requireHeld(device);
  if (profile) requireHeld(*profile);
  relink(device.profile_, profile, &Profile::devices_, device);
}

void ModelContext::setProfile(Rule& rule, Profile* profile) {
  requireHeld(rule);
  if (profile) requireHeld(*profile);
  relink(rule.profile_, profile, &Profile::rules_, rule);
}

void ModelContext::setDevice(Rule& rule, Device* device) {
  requireHeld(rule);
  if (device) requireHeld(*device);
  relink(rule.device_, device, &Device::rules_, rule);
}

void ModelContext::setSchedule(Rule& rule, Schedule* schedule) {
  requireHeld(rule);
  if (schedule) requireHeld(*schedule);
  if (rule.schedule_ == schedule) return;
  if (rule.schedule_) rule.schedule_->rule_ = nullptr;
  if (schedule && schedule->rule_) schedule->rule_->schedule_ = nullptr;
  rule.schedule_ = schedule;
  if (schedule) schedule->rule_ = &rule;
}

template <class R>
TableChanges ModelContext::changesOf() const {
  const auto& records = table<R>();
  TableChanges changes{&RecordRows::table<R>(), {}, {}, {}};
  for (const auto& record : records.records) {
    auto row = RecordRows::row(*record, record->position_);
    const auto saved = records.saved.find(record->id().description());
    if (saved == records.saved.end()) {
      changes.inserted.push_back(std::move(row));
    } else if (saved->second != row) {
      changes.updated.push_back(std::move(row));
    }
  }
  for (const auto& [id, row] : records.saved) {
    const auto parsed = UUID::parse(id);
    if (parsed && !records.byID.contains(*parsed)) changes.deleted.push_back(*parsed);
  }
  return changes;
}

template <class R>
void ModelContext::commitSnapshot(const TableChanges& changes) {
  auto& saved = table<R>().saved;
  for (const auto& id : changes.deleted) saved.erase(id.description());
  for (const auto* rows : {&changes.inserted, &changes.updated}) {
    for (const auto& row : *rows) saved[std::get<std::string>(row[RecordRows::idColumn])] = row;
  }
}

bool ModelContext::hasChanges() const {
  const auto changed = [](const TableChanges& changes) {
    return !changes.inserted.empty() || !changes.updated.empty() || !changes.deleted.empty();
  };
  return changed(changesOf<Router>()) || changed(changesOf<Device>()) || changed(changesOf<Profile>()) ||
         changed(changesOf<Rule>()) || changed(changesOf<Schedule>()) || changed(changesOf<Blocklist>()) ||
         changed(changesOf<RouterRemoval>());
}

void ModelContext::save() {
  // Parents before children for new rows; children before parents for deletions.
  std::vector<TableChanges> upserts{changesOf<Router>(),       changesOf<Profile>(),  changesOf<Device>(),
                                    changesOf<Rule>(),         changesOf<Schedule>(), changesOf<Blocklist>(),
                                    changesOf<RouterRemoval>()};
  std::vector<TableChanges> deletions{upserts[4], upserts[3], upserts[2], upserts[1],
                                      upserts[5], upserts[0], upserts[6]};
  SaveEvent event{this, 0, 0, 0};
  for (const auto& changes : upserts) {
    event.inserted += changes.inserted.size();
    event.updated += changes.updated.size();
    event.deleted += changes.deleted.size();
  }
  if (event.inserted + event.updated + event.deleted > 0) {
    database_.write(upserts, deletions);
    commitSnapshot<Router>(upserts[0]);
    commitSnapshot<Profile>(upserts[1]);
    commitSnapshot<Device>(upserts[2]);
    commitSnapshot<Rule>(upserts[3]);
    commitSnapshot<Schedule>(upserts[4]);
    commitSnapshot<Blocklist>(upserts[5]);
    commitSnapshot<RouterRemoval>(upserts[6]);
  }
  StoreSaves::notify(event);
}

#define HEARTHWALL_CONTEXT_RECORD(R)                                       \
  template std::vector<std::shared_ptr<R>> ModelContext::fetch<R>() const; \
  template std::size_t ModelContext::fetchCount<R>() const;                \
  template std::shared_ptr<R> ModelContext::find<R>(const UUID& id) const; \
  template void ModelContext::insert<R>(const std::shared_ptr<R>& record);
HEARTHWALL_CONTEXT_RECORD(Router)
HEARTHWALL_CONTEXT_RECORD(Device)
HEARTHWALL_CONTEXT_RECORD(Profile)
HEARTHWALL_CONTEXT_RECORD(Rule)
HEARTHWALL_CONTEXT_RECORD(Schedule)
HEARTHWALL_CONTEXT_RECORD(Blocklist)
HEARTHWALL_CONTEXT_RECORD(RouterRemoval)
#undef HEARTHWALL_CONTEXT_RECORD

}  // namespace hearthwall
