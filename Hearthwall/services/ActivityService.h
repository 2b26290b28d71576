#pragma once
// The activity screen's model: the daemon's query-log entries and statistics for the screen's
// filters (time range, device, result, search text), in pages of 200, newest first, paging back in
// time; the loading and error state the screen shows; and the export of up to 20,000 entries with
// its CSV text. Every request goes to the daemon through the helper client; the service stores
// nothing, so its filters start afresh at every launch.
//
// Paging never loses or repeats a lookup that shares its time stamp with others: the daemon pages
// by "strictly earlier than" a time, so a full page gives back the entries that share its last
// time stamp (others at that time may not have fit) and the next page starts with all of them.
//
// A helper that nothing listens for (stopped) is said so in `error`, in plain words; the socket's
// own words go to the log.
//
// Filter changes reload by themselves: at once for the range, device and result, 0.3 s after the
// last edit of the search text. One instance for the life of the app, on the main thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Hearthwall/services/ActivityExport.h"
#include "Hearthwall/services/DebouncedTask.h"
#include "Hearthwall/services/HelperClient.h"
#include "Hearthwall/services/Observable.h"
#include "base/UUID.h"
#include "core/Enumerations.h"
#include "core/QueryLogPayloads.h"
#include "platform/Clock.h"
#include "platform/Logger.h"
#include "platform/MainExecutor.h"

namespace hearthwall {

class ActivityService : public std::enable_shared_from_this<ActivityService> {
 public:
  // The time window, in the order the range picker lists them.
  enum class Range { hour, day, week, month };

  // Entries per screen page, top domains per statistics request, entries per export request.
  static constexpr std::int64_t pageSize = 200;
  static constexpr std::int64_t statsLimit = 10;
  static constexpr std::int64_t exportPageSize = 1000;
  // What the activity screen exports at most.
  static constexpr std::int64_t exportLimit = 20000;
  // The wait after the last edit of the search text.
  static constexpr std::chrono::milliseconds searchDelay{300};

  struct Dependencies {
    std::shared_ptr<HelperClient> client;
    // The wall clock the range windows start from.
    const Clock* clock = &systemClock();
    // Where a connection failure's own words go (category "helper" of the app's log when none is
    // given); the screen says what it means.
    std::shared_ptr<Logger> logger;
  };

  using Done = std::function<void()>;
  using ExportDone = std::function<void(Outcome<std::vector<QueryLogEntry>>)>;

  // `main` must outlive the service.
  static std::shared_ptr<ActivityService> make(MainExecutor& main, Dependencies dependencies);

  // The entries shown, newest first, page after page.
  const Observable<std::vector<QueryLogEntry>>& entries() const { return entries_; }
  // Statistics for the current filters.
  const Observable<std::optional<QueryStats>>& stats() const { return stats_; }
  // A page load is under way.
  const Observable<bool>& isLoading() const { return isLoading_; }
  // The last failure, as the screen shows it.
  const Observable<std::optional<std::string>>& error() const { return error_; }
  // The last page was full, so older entries may exist.
  const Observable<bool>& hasMore() const { return hasMore_; }
  const Observable<Range>& range() const { return range_; }
  const Observable<std::optional<UUID>>& deviceFilter() const { return deviceFilter_; }
  const Observable<std::optional<QueryResult>>& resultFilter() const { return resultFilter_; }
  const Observable<std::string>& search() const { return search_; }

  // Filter writes: a changed value schedules a reload (the search text after searchDelay, the
  // others at once); an unchanged one does nothing. Nothing shown is cleared until the reload's
  // results arrive.
  void setRange(Range range);
  void setDeviceFilter(std::optional<UUID> device);
  void setResultFilter(std::optional<QueryResult> result);
  void setSearch(std::string text);
  // Whether a scheduled reload still waits.
  bool isReloadPending() const { return pending_.isWaiting(); }

  // Loads a page before `before` (none: the newest): `reset` replaces the entries and reloads the
  // statistics, otherwise the page is appended. A call while a load is under way is dropped.
  // Never fails: a failure lands in `error`, the entries and statistics kept. `done` runs when
  // the load has ended (at once for a dropped call).
  void load(std::optional<Moment> before, bool reset, Done done = {});
  // The page older than the oldest entry shown, when the last page was full.
  void loadMore(Done done = {});
  // Every entry of the current filters, newest first, in requests of 1000, stopping once `limit`
  // is reached; at most `limit` rounded up to a whole 1000. Completes on the main thread with the
  // entries or the first failure (nothing partial). Touches no observable value.
  void fetchAllForExport(std::int64_t limit, ExportDone done);
  // The CSV text of `entries`, with `deviceName` giving each one's device cell.
  static std::string exportCSV(const std::vector<QueryLogEntry>& entries,
                               const std::function<std::string(const QueryLogEntry&)>& deviceName) {
    return ActivityExport::csv(entries, deviceName);
  }

  // The request for the current filters: the range's start as `since`, the search text trimmed of
  // blanks (the request lowercases and shortens it), the clock read now.
  QueryLogRequest makeRequest(std::optional<Moment> before, std::int64_t limit) const;

  // How many entries of a full page to keep: all but the trailing run that shares the last
  // entry's time stamp, which the next page (strictly before the last kept time) brings whole. A
  // page of one time stamp throughout is kept whole, so paging always moves on.
  static std::size_t completeEntries(std::span<const QueryLogEntry> page);

 private:
  ActivityService(MainExecutor& main, Dependencies dependencies);

  void scheduleReload(std::chrono::nanoseconds delay);
  void finishLoad(const Done& done);
  // One export request from `cursor`, adding to `gathered`.
  void fetchExportPage(std::shared_ptr<std::vector<QueryLogEntry>> gathered, std::optional<Moment> cursor,
                       std::int64_t limit, ExportDone done);

  Dependencies dependencies_;
  Observable<std::vector<QueryLogEntry>> entries_;
  Observable<std::optional<QueryStats>> stats_;
  Observable<bool> isLoading_{false};
  Observable<std::optional<std::string>> error_;
  Observable<bool> hasMore_{false};
  Observable<Range> range_{Range::day};
  Observable<std::optional<UUID>> deviceFilter_;
  Observable<std::optional<QueryResult>> resultFilter_;
  Observable<std::string> search_;
  DebouncedTask pending_;
};

// "hour", "day", "week", "month"; and back (nothing for any other text).
std::string_view toStored(ActivityService::Range range);
template <>
std::optional<ActivityService::Range> fromStored<ActivityService::Range>(std::string_view text);
// Every range, in picker order.
template <>
std::span<const ActivityService::Range> allCases<ActivityService::Range>();

namespace ActivityRanges {

// The window's length: 3600, 86400, 604800 (7 days) or 2592000 (30 days) seconds.
double seconds(ActivityService::Range range);
// The window's start: `now` minus its length.
Moment startDate(ActivityService::Range range, Moment now);

}  // namespace ActivityRanges
}  // namespace hearthwall
