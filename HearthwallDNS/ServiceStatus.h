#pragma once
// The daemon's status document assembled from what the filter service's parts know at one moment.
// A pure function: the filter service gathers the facts on its strand and hands them over.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HearthwallDNS/ServingState.h"
#include "base/Moment.h"
#include "core/BlocklistSources.h"
#include "core/FilterConfiguration.h"
#include "core/HelperPayloads.h"

namespace hearthwall {

struct ServiceFacts {
  std::int64_t protocolVersion = 0;
  std::string helperVersion;
  std::int32_t processID = 0;
  Moment startedAt;
  bool serverRunning = false;
  // Why the filter's start failed, while it is tried again.
  std::optional<std::string> startProblem;
  // The server's last failure (a start, or the upstream's set-up).
  std::optional<std::string> serverError;
  // Why the query log is unavailable, when it is.
  std::optional<std::string> queryLogError;
  // Why the saved configuration is not the one in force, when it could not be read at start-up.
  std::optional<std::string> configurationProblem;
  // What in the state folder the serving user does not own, found at start-up.
  std::optional<std::string> stateOwnershipProblem;
  // The state folder, when the disk holding it is full (the query log paused, or a save failed),
  // and whether the query log is paused for it.
  std::optional<std::string> fullStateFolder;
  bool logPausedForSpace = false;
  // Query log entries dropped lately (the log could not keep up).
  std::uint64_t droppedLogEntries = 0;
  // The port the server answers on, else the configured one.
  std::uint16_t port = 53;
  // The configuration in force, and whether it came from a saved file (not the built-in default).
  const FilterConfiguration* configuration = nullptr;
  bool configurationSaved = false;
  ServingState::Statistics statistics;
  std::optional<std::vector<BlocklistStatus>> blocklists;
  bool preventingSleep = false;
};

// "HearthwallHelper doesn't own <count> items in its state folder <folder> and may not be able to
// use them: <first entries>[ and <n> more]. Restarting the HearthwallHelper service hands them
// over." Nothing when `count` is 0.
std::optional<std::string> unownedStateText(const std::string& folder, const std::vector<std::string>& entries,
                                            std::size_t count);

// The status without its firewall state (the daemon's front adds that). `dnsServerError` names the
// most pressing problem: a failed start, the server's own, then a saved configuration that could
// not be read, state the serving user does not own, a full disk, an unavailable query log, and
// entries the log dropped.
HelperStatus assembleStatus(ServiceFacts facts);

}  // namespace hearthwall
