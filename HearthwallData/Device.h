#pragma once
// One device on the home network: what discovery learned about it (MAC addresses, address,
// names, vendor, kind, when and how it was seen), what the parent decided (name, kind, person,
// block, pause) and its own rules, plus the derived values the views, the repository and the
// configuration builder share (display name, parsed MACs, the schedules in force, sort key). A
// stored record of the household model; main thread only. The person and rule links are kept by
// the ModelContext.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HearthwallData/Record.h"
#include "base/Moment.h"
#include "core/DiscoveryRecords.h"
#include "core/Enumerations.h"
#include "core/MACAddress.h"
#include "core/Schedule.h"

namespace hearthwall {

class Calendar;
class Profile;
class Rule;

class Device final : public Record {
 public:
  // The addresses are stored in their text form, in order (a repeat stays); discovery facts not
  // named here start absent, sources empty, both flags false. The person is linked through the
  // context (ModelContext::setProfile).
  Device(UUID id, const std::vector<MACAddress>& macAddresses, std::optional<std::string> currentIP,
         std::optional<std::string> hostname, std::optional<std::string> customName, std::optional<std::string> vendor,
         DeviceType type, Moment firstSeen, Moment lastSeen, bool isOnline, bool isBlocked,
         std::optional<Moment> pausedUntil);

  // MAC addresses in their lowercase colon text form.
  std::vector<std::string> macAddresses;
  // Dotted-quad IPv4 text.
  std::optional<std::string> currentIP;
  std::optional<std::string> hostname;
  // The name the parent gave the device.
  std::optional<std::string> customName;
  // Vendor of the MAC address's maker prefix.
  std::optional<std::string> vendor;
  // Raw text of the DeviceType; read through type().
  std::string typeRaw;
  // When the device was first recorded and last seen online (seconds since 2001, stored exactly).
  Moment firstSeen;
  Moment lastSeen;
  bool isOnline = false;
  bool isBlocked = false;
  // End of a pause; nothing when not paused. An ended pause stays until it is cleared.
  std::optional<Moment> pausedUntil;
  std::optional<std::string> mdnsName;
  std::optional<std::string> model;
  // The link kind a router reported.
  std::optional<std::string> connection;
  // Raw texts of the DiscoverySources that found the device; written through setSources().
  std::vector<std::string> sourcesRaw;
  // The machine that runs the filter: never blocked, paused or made a router block target.
  bool isThisComputer = false;
  // The parent chose the kind; scans then leave typeRaw alone.
  bool typeIsUserSet = false;

  Profile* profile() const noexcept { return profile_; }
  // The device's own rules, in the order they were inserted into the store.
  const std::vector<Rule*>& rules() const noexcept { return rules_; }

  // A text that names no kind (letter case counts) reads as unknown. Writing leaves typeIsUserSet.
  DeviceType type() const;
  void setType(DeviceType type);
  // Unknown texts are skipped; writing stores each source once, in DiscoverySource order.
  std::set<DiscoverySource> sources() const;
  void setSources(const std::set<DiscoverySource>& sources);
  // The stored texts that parse as MAC addresses, in stored order.
  std::vector<MACAddress> macs() const;
  // customName when not empty, else mdnsName, else hostname (these two even when empty), else
  // "<vendor> device", else the first stored MAC text, else "Unknown device". Nothing is trimmed.
  std::string displayName() const;
  // Whether the first parseable MAC address is locally administered (a private address).
  bool usesPrivateAddress() const;
  // currentIP as a number for sorting; absent or unusable addresses sort last (INT64_MAX).
  std::int64_t ipSortKey() const;
  // The windows of the device's own enabled schedule rules; when it has none, those of its
  // person's enabled schedule rules. The two sets are never merged.
  std::vector<ScheduleWindow> effectiveSchedules() const;
  ScheduleState scheduleState(Moment moment, const Calendar& calendar) const;
  // A pause runs while pausedUntil is strictly later than the moment.
  bool isPaused(Moment moment) const { return pausedUntil && *pausedUntil > moment; }

  // Takes over what one scan reports at `now`: online state and last sighting, the address, names,
  // vendor, model, connection, the suggested kind (unless the parent chose one or the suggestion
  // is unknown), sources (only ever added) and the this-computer mark (never removed). Absent values
  // never clear stored ones. Does not save. Defined with the scan merge (ScanMerge.cpp).
  void update(const DiscoveredDevice& discovered, Moment now);

 private:
  friend class ModelContext;
  Profile* profile_ = nullptr;
  std::vector<Rule*> rules_;
};

// The windows of the enabled schedule rules among `rules`, in order.
std::vector<ScheduleWindow> enabledScheduleWindows(const std::vector<Rule*>& rules);

}  // namespace hearthwall
