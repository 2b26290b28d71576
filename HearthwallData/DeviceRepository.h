#pragma once
// The household model's edit surface: every validated change the app makes to its store, and the
// merge of each network scan into the device records. A light value over the main context that
// callers make whenever they need one; it keeps no state. Every operation runs on the main thread
// and to its end without waiting. Conventions: bad input is refused with a RepositoryError before
// the first change; text a person typed is trimmed before it is tested or stored; an operation
// that changes records saves the context at its end, passes the store's errors on unchanged and
// undoes nothing after a failed save; the record of the machine that runs the filter
// (Device::isThisComputer) is never blocked, paused or made a router block target.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "HearthwallData/ModelContext.h"
#include "HearthwallData/RepositoryError.h"
#include "base/Moment.h"
#include "core/BlocklistSources.h"
#include "core/DiscoveryRecords.h"
#include "core/MACAddress.h"

namespace hearthwall {

class Calendar;

class DeviceRepository {
 public:
  // The counts of one scan merge.
  struct ApplyResult {
    // New device records.
    int inserted = 0;
    // Discovered devices that matched a record, online or not, one per discovered device.
    int updated = 0;
    // Stored devices that were online and that this scan did not see online.
    int wentOffline = 0;

    friend bool operator==(const ApplyResult&, const ApplyResult&) = default;
  };

  explicit DeviceRepository(ModelContext& context) : context_(&context) {}
  ModelContext& context() const { return *context_; }

  // Scans ------------------------------------------------------------------------------------

  // Merges a scan's devices (in the scan's order) into the records by MAC text: a match is
  // updated, an unknown online device becomes a new record first seen `now`, an unknown offline
  // one is ignored; stored online devices the scan did not see online go offline. Always saves.
  ApplyResult apply(const std::vector<DiscoveredDevice>& devices, Moment now);
  // The router record for the scan's gateway: the one with its address, else the first stored
  // one re-pointed, else a new one; takes over what the gateway reports (a model starting "BGW"
  // makes the brand att) and saves.
  std::shared_ptr<Router> upsertRouter(const GatewayInfo& gateway, Moment now);

  // Devices ----------------------------------------------------------------------------------

  // The trimmed text as the device's name; an empty one removes the name.
  void rename(Device& device, std::string_view name);
  // The kind, as the parent's choice: later scans leave it alone.
  void setType(Device& device, DeviceType type);
  void assign(Device& device, Profile* profile);
  // Blocking clears a pause and is refused for this computer; unblocking is never refused.
  void setBlocked(Device& device, bool blocked);
  // Pausing is refused for this computer; a blocked device is left as it is, unsaved. A moment in
  // the past is taken as given; nothing resumes.
  void pause(Device& device, std::optional<Moment> until);
  // Pauses (or resumes) each of the person's devices except this computer and blocked ones.
  void pauseAll(Profile& profile, std::optional<Moment> until);
  // Removes every pause that ends at or before the moment; saves only when one was removed.
  int clearExpiredPauses(Moment moment);
  // The earliest pause end strictly after the moment.
  std::optional<Moment> nextPauseExpiry(Moment after) const;
  // The MAC addresses the router must block now, each with the end of its block (nothing: until
  // further notice): blocked devices, paused ones, and those a schedule blocks in the calendar.
  // A later device wins a MAC that two devices share; this computer is never a target.
  std::map<MACAddress, std::optional<Moment>> activeBlocks(Moment now, const Calendar& calendar) const;
  // Refuses the record of this computer.
  static void ensureNotThisComputer(const Device& device);

  // People, rules and schedules --------------------------------------------------------------

  // A website rule (blockDomain or allowDomain only) for the normalised domain. An owner's rule
  // for the same domain is reused, switched to the kind asked for and enabled.
  std::shared_ptr<Rule> addDomainRule(RuleKind kind, std::string_view value, Device& device);
  std::shared_ptr<Rule> addDomainRule(RuleKind kind, std::string_view value, Profile& profile);
  // A new person under the trimmed name (unique under case folding): level moderate, SafeSearch
  // on, allow-list mode off, and the moderate preset's six category rules.
  std::shared_ptr<Profile> createProfile(std::string_view name, std::string avatar);
  // Makes the person's category rules exactly one enabled rule per category of the set (new
  // ones in the order of their raw texts); other kinds of rule are untouched. Does not save.
  void replaceCategoryRules(const std::set<BlockCategory>& categories, Profile& profile);
  void renameProfile(Profile& profile, std::string_view name);
  // Sets each value that is given; saves also when none is.
  void updateProfile(Profile& profile, std::optional<std::string> avatar, std::optional<bool> safeSearch,
                     std::optional<bool> allowListMode);
  // The level's preset as the person's categories, and the level; custom changes nothing.
  void applyLevel(FilterLevel level, Profile& profile);
  // One category on or off; the level follows the resulting set.
  void setCategory(BlockCategory category, bool blocked, Profile& profile);
  // A schedule rule of exactly one owner, named by the trimmed name ("Schedule" when empty). Days
  // outside 1-7 are dropped; no day left is refused.
  std::shared_ptr<Rule> addSchedule(std::string_view name, const std::set<int>& days, TimeOfDay start, TimeOfDay end,
                                    ScheduleAction action, Profile* profile, Device* device);
  void updateSchedule(Rule& rule, std::string_view name, const std::set<int>& days, TimeOfDay start, TimeOfDay end,
                      ScheduleAction action);
  void setRuleEnabled(Rule& rule, bool enabled);
  // Sets each person's level to the one matching the person's blocked categories; returns the
  // names of the people changed, in fetch order, and saves only when there are any.
  std::vector<std::string> reconcileFilterLevels();
  void deleteRule(Rule& rule);
  void deleteProfile(Profile& profile);

  // Category lists ---------------------------------------------------------------------------

  // A row for each default list whose category has no row yet (whatever that row's address or
  // state); saves only when it inserted one.
  void seedBlocklists();
  // The address, trimmed of blanks, as the row's source: refused unless it is an https address
  // with a host (the test the daemon's validation applies). A new address clears the row's
  // download date and count; saves also when the address is unchanged.
  void setBlocklistURL(Blocklist& list, std::string_view text);
  // Back to the default address of the row's category; nothing for a category without one.
  void resetBlocklistURL(Blocklist& list);
  void setBlocklistEnabled(Blocklist& list, bool enabled);
  // Takes over the daemon's domain count and download date for each row whose category and
  // address a status reports with a date; saves only when a row changed.
  void applyBlocklistStatuses(const std::vector<BlocklistStatus>& statuses);

 private:
  std::shared_ptr<Rule> addDomainRule(RuleKind kind, std::string_view value, const std::vector<Rule*>& ownerRules,
                                      Profile* profile, Device* device);
  // Refuses a trimmed name that another stored person's name equals under case folding.
  void requireUnusedName(const std::string& name, const Profile* renamed) const;

  ModelContext* context_;
};

}  // namespace hearthwall
