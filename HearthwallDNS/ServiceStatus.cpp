/*
 * Builds the status from facts handed over by value, moving strings and lists out where it can,
 * with no waiting and no state of its own. The status has room for one problem text, so a chain of
 * tests decides which fact fills it.
 */
#include "HearthwallDNS/ServiceStatus.h"

#include <map>
#include <utility>

namespace hearthwall {

// `entries` may list fewer items than `count`, which is the total. A count of 5 with entries a and
// b reads "5 items ... them: a, b and 3 more"; a count of 1 switches to the singular wording.
std::optional<std::string> unownedStateText(const std::string& folder, const std::vector<std::string>& entries,
                                            std::size_t count) {
  if (count == 0) return std::nullopt;
  std::string text = "HearthwallHelper doesn't own " + std::to_string(count) + (count == 1 ? " item" : " items") +
                     " in its state folder " + folder + " and may not be able to use " +
                     (count == 1 ? "it: " : "them: ");
  for (std::size_t index = 0; index < entries.size(); ++index) text += (index ? ", " : "") + entries[index];
  // The test also keeps the unsigned subtraction from wrapping when there are more entries than
  // the count.
  if (count > entries.size()) text += " and " + std::to_string(count - entries.size()) + " more";
  return text + ". Restarting the HearthwallHelper service hands " + (count == 1 ? "it" : "them") + " over.";
}

HelperStatus assembleStatus(ServiceFacts facts) {
  HelperStatus status;
  status.protocolVersion = facts.protocolVersion;
  status.helperVersion = std::move(facts.helperVersion);
  status.processID = facts.processID;
  status.startedAt = facts.startedAt;
  status.dnsServerRunning = facts.serverRunning;
  // The first match wins and hides the rest: with a full disk and 12 dropped entries, only the
  // disk is reported.
  if (facts.startProblem) {
    status.dnsServerError = std::move(facts.startProblem);
  } else if (facts.serverError) {
    status.dnsServerError = std::move(facts.serverError);
  } else if (facts.configurationProblem) {
    status.dnsServerError = std::move(facts.configurationProblem);
  } else if (facts.stateOwnershipProblem) {
    status.dnsServerError = std::move(facts.stateOwnershipProblem);
  } else if (facts.fullStateFolder) {
    // "Paused" only while it is.
    status.dnsServerError = facts.logPausedForSpace ? diskFullText(*facts.fullStateFolder)
                                                    : diskFullSavingText(*facts.fullStateFolder);
  } else if (facts.queryLogError) {
    status.dnsServerError = std::string(queryLogUnavailablePrefix) + *facts.queryLogError;
  } else if (facts.droppedLogEntries > 0) {
    status.dnsServerError = droppedEntriesText(facts.droppedLogEntries);
  }
  status.dnsPort = facts.port;
  // Without a configuration these fields keep their defaults. The pointer is read only during this
  // call, so the configuration need not live longer.
  if (const auto* configuration = facts.configuration) {
    status.dnsEnabled = configuration->dnsEnabled;
    status.upstreamResolver = configuration->upstreamResolver;
    status.failMode = configuration->failMode;
    if (facts.configurationSaved) status.configurationGeneratedAt = configuration->generatedAt;
  }
  status.queriesAnswered = facts.statistics.answered;
  status.queriesFiltered = facts.statistics.filtered;
  std::map<std::string, Moment> lookups;
  // Keys change from addresses to their text, so the result is ordered by that text.
  for (const auto& [mac, moment] : facts.statistics.lastLookupByMAC) lookups.emplace(mac.description(), moment);
  status.lastLookupByMAC = std::move(lookups);
  status.blocklists = std::move(facts.blocklists);
  status.preventingSleep = facts.preventingSleep;
  return status;
}

}  // namespace hearthwall
