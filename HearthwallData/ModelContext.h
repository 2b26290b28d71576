#pragma once
// The household model in memory: every record of the store as one object (an identity map per
// record type, loaded whole when the store opens; a household is small), the relationship links
// with both ends kept in step, the delete rules, and save() as one SQLite transaction. What the
// app, the repository and the configuration builder read and edit; main thread only.
//
// Links and delete rules (the store's foreign keys carry the same rules):
//   Profile.devices <-> Device.profile   deleting a person leaves its devices without one
//   Profile.rules   <-> Rule.profile     deleting a person deletes its rules
//   Device.rules    <-> Rule.device      deleting a device deletes its rules
//   Rule.schedule   <-> Schedule.rule    deleting a rule deletes its schedule; deleting a
//                                        schedule leaves its rule without one
// A record must be inserted before it is linked. Fetches and to-many links list records in the
// order they were inserted into the store, so the same store always reads the same way.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "HearthwallData/Blocklist.h"
#include "HearthwallData/Device.h"
#include "HearthwallData/Profile.h"
#include "HearthwallData/Router.h"
#include "HearthwallData/RouterRemoval.h"
#include "HearthwallData/Rule.h"
#include "HearthwallData/Schedule.h"
#include "HearthwallData/StoreDatabase.h"

namespace hearthwall {

class ModelContext {
 public:
  // Loads every record of the database. Throws StoreError.
  explicit ModelContext(StoreDatabase& database);
  // Records that callers still hold are left without links or context.
  ~ModelContext();
  ModelContext(const ModelContext&) = delete;
  ModelContext& operator=(const ModelContext&) = delete;

  // Every held record of the type, in insertion order. R is one of the seven record types.
  template <class R>
  std::vector<std::shared_ptr<R>> fetch() const;
  template <class R>
  std::size_t fetchCount() const;
  // The held record with the id, or nothing.
  template <class R>
  std::shared_ptr<R> find(const UUID& id) const;

  // Adds a new record; inserting a record this context holds does nothing. Throws StoreError
  // (duplicateIdentifier) when another record of the type has the id, also one whose deletion is
  // not saved yet; std::logic_error for a deleted record or one held by another context.
  template <class R>
  void insert(const std::shared_ptr<R>& record);

  // Deletes the record and applies the delete rules above. std::logic_error for a record this
  // context does not hold.
  void deleteRecord(Profile& profile);
  void deleteRecord(Device& device);
  void deleteRecord(Rule& rule);
  void deleteRecord(Schedule& schedule);
  void deleteRecord(Blocklist& list);
  void deleteRecord(Router& router);
  void deleteRecord(RouterRemoval& removal);

  // Relationship setters: the other end follows (the old owner loses the record, the new one
  // gains it). Both records must be held by this context (std::logic_error otherwise).
  void setProfile(Device& device, Profile* profile);
  void setProfile(Rule& rule, Profile* profile);
  void setDevice(Rule& rule, Device* device);
  // The rule's former schedule, and the schedule's former rule, are left without a partner.
  void setSchedule(Rule& rule, Schedule* schedule);

  // Whether anything differs from what the store holds.
  bool hasChanges() const;
  // Writes every change in one transaction, then tells the did-save subscribers (also when there
  // was nothing to write). A failed save throws StoreError (save) and leaves every edit in the
  // context, so a later save can write it.
  void save();

 private:
  template <class R>
  struct Table {
    std::vector<std::shared_ptr<R>> records;
    std::unordered_map<UUID, std::shared_ptr<R>> byID;
    // The row the store holds for each saved record (also for deleted ones until the deletion is
    // saved), by the id's text: what save() compares with.
    std::unordered_map<std::string, StoredRow> saved;
  };

  template <class R>
  Table<R>& table() {
    return std::get<Table<R>>(tables_);
  }
  template <class R>
  const Table<R>& table() const {
    return std::get<Table<R>>(tables_);
  }
  template <class R>
  void load(std::vector<StoredRow>& rows);
  template <class R>
  void snapshotLoaded();
  template <class R>
  std::shared_ptr<R> forget(R& record);
  template <class R>
  TableChanges changesOf() const;
  template <class R>
  void commitSnapshot(const TableChanges& changes);
  template <class R>
  void detachAll();
  void requireHeld(const Record& record) const;
  template <class R>
  static void insertInOrder(std::vector<R*>& list, R* record);
  // Moves `member` from the list of its current owner (`link`) to that of `owner`.
  template <class Owner, class Member>
  static void relink(Owner*& link, Owner* owner, std::vector<Member*> Owner::*list, Member& member);

  StoreDatabase& database_;
  std::tuple<Table<Router>, Table<Device>, Table<Profile>, Table<Rule>, Table<Schedule>, Table<Blocklist>,
             Table<RouterRemoval>>
      tables_;
  std::int64_t nextPosition_ = 1;
};

}  // namespace hearthwall
