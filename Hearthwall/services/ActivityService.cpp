/*
 * Fetches the activity list and its statistics from the helper for the current filters. A changed
 * filter schedules `load` through `pending_`; that load replaces the entries and then asks for
 * statistics, while `loadMore` uses the same `load` to append from the oldest entry held.
 * `isLoading_` admits one load at a time and stays set until `finishLoad`. The export pages
 * through the same kind of request, but leaves that flag and the shown entries alone. Replies hold
 * the service weakly and are dropped once it is gone.
 */
#include "Hearthwall/services/ActivityService.h"

#include <array>

#include "core/Constants.h"
#include "platform/HelperSocket.h"
#include "platform/UnicodeText.h"

namespace hearthwall {

namespace {

constexpr std::string_view failurePrefix = "Couldn't load activity from the helper: ";

void call(const ActivityService::Done& done) {
  if (done) done();
}

// The error a screen shows for a failed request. "No such file or directory" says nothing to a
// parent: a helper that nothing listens for is not running, and the words go to the log.
template <class T>
std::string failureText(const Outcome<T>& failed, Logger& logger) {
  const std::string description = failed.errorDescription();
  // Only a failed connection is logged and reworded; other errors keep their own description after
  // the prefix.
  if (const auto error = failed.template errorAs<HelperClientError>();
      error && error->kind() == HelperClientErrorKind::connectFailed) {
    logger.error(formatLog("Activity request failed: %s", description.c_str()));
    return std::string(failurePrefix) + "the helper isn't running.";
  }
  return std::string(failurePrefix) + description;
}

}  // namespace

std::shared_ptr<ActivityService> ActivityService::make(MainExecutor& main, Dependencies dependencies) {
  if (!dependencies.logger) {
    dependencies.logger = makeSystemLogger(std::string(HearthwallConstants::appBundleIdentifier), "helper");
  }
  // The constructor is private, so `std::make_shared` can't call it. A shared_ptr must own the
  // object all the same: without one `weak_from_this` is empty and the replies would be dropped.
  return std::shared_ptr<ActivityService>(new ActivityService(main, std::move(dependencies)));
}

ActivityService::ActivityService(MainExecutor& main, Dependencies dependencies)
    : dependencies_(std::move(dependencies)), pending_(main) {}

void ActivityService::setRange(Range range) {
  // Even without a delay the reload goes through `pending_`, the task the search text also uses,
  // instead of calling `load` from here.
  if (range_.set(range)) scheduleReload(std::chrono::nanoseconds::zero());
}

void ActivityService::setDeviceFilter(std::optional<UUID> device) {
  if (deviceFilter_.set(device)) scheduleReload(std::chrono::nanoseconds::zero());
}

void ActivityService::setResultFilter(std::optional<QueryResult> result) {
  if (resultFilter_.set(result)) scheduleReload(std::chrono::nanoseconds::zero());
}

void ActivityService::setSearch(std::string text) {
  // A copy, not a move: GCC 12's optimizer warns of an uninitialised string when the moved-into
  // parameter is compared, which it is not; a search text is a few characters.
  if (search_.set(text)) scheduleReload(searchDelay);
}

void ActivityService::scheduleReload(std::chrono::nanoseconds delay) {
  pending_.schedule<ActivityService>(delay, weak_from_this(),
                                     [](ActivityService& self) { self.load(std::nullopt, true); });
}

QueryLogRequest ActivityService::makeRequest(std::optional<Moment> before, std::int64_t limit) const {
  // Worked out anew for each request, so the window's start moves on with the clock between pages;
  // `before` sets the newer end.
  const auto since = ActivityRanges::startDate(range_.get(), dependencies_.clock->now());
  return QueryLogRequest(before, since, deviceFilter_.get(), resultFilter_.get(),
                         std::string(UnicodeText::trimmingWhitespace(search_.get())), limit);
}

// Expects entries ordered by time. Stamps 9, 8, 7, 7 keep two entries, and the next page, strictly
// before 8, brings both 7s. An empty page gives 0, as the loop test stops before `page.back()` is
// read.
std::size_t ActivityService::completeEntries(std::span<const QueryLogEntry> page) {
  std::size_t kept = page.size();
  while (kept > 0 && page[kept - 1].timestamp == page.back().timestamp) --kept;
  // Zero here would leave a page of one time stamp without a last entry to page from, and
  // `fetchExportPage` would index before its first element.
  return kept == 0 ? page.size() : kept;
}

void ActivityService::load(std::optional<Moment> before, bool reset, Done done) {
  if (isLoading_.get()) return call(done);
  // Set before the request goes out, so a call made while the reply is awaited finds it. On a
  // reset it covers the statistics request too.
  isLoading_.set(true);
  dependencies_.client->queryLog(
      makeRequest(before, pageSize),
      [weak = weak_from_this(), reset, done = std::move(done)](Outcome<std::vector<QueryLogEntry>> page) {
        const auto self = weak.lock();
        if (!self) return;
        if (!page.ok()) {
          // `hasMore_` is left as it was, so a failed `loadMore` can be tried again from the same
          // entry.
          self->error_.set(failureText(page, *self->dependencies_.logger));
          return self->finishLoad(done);
        }
        auto& received = page.value();
        // Measured before the cut below: 200 received with three sharing the last stamp leaves
        // 197, yet older entries may still exist.
        const bool full = static_cast<std::int64_t>(received.size()) == pageSize;
        if (full) received.resize(completeEntries(received));
        if (reset) {
          self->entries_.set(std::move(received));
        } else {
          auto entries = self->entries_.get();
          entries.insert(entries.end(), received.begin(), received.end());
          self->entries_.set(std::move(entries));
        }
        self->hasMore_.set(full);
        if (!reset) {
          self->error_.set(std::nullopt);
          return self->finishLoad(done);
        }
        // Asked without a `before`, so the figures cover the whole window and not just the page;
        // this is why appending a page skips them.
        self->dependencies_.client->queryStats(self->makeRequest(std::nullopt, statsLimit),
                                               [weak = self->weak_from_this(), done](Outcome<QueryStats> stats) {
                                                 const auto self = weak.lock();
                                                 if (!self) return;
                                                 if (stats.ok()) {
                                                   self->stats_.set(std::move(stats.value()));
                                                   self->error_.set(std::nullopt);
                                                 } else {
                                                   // The new entries are already in place by now; only
                                                   // the statistics stay as they were.
                                                   self->error_.set(failureText(stats, *self->dependencies_.logger));
                                                 }
                                                 self->finishLoad(done);
                                               });
      });
}

void ActivityService::finishLoad(const Done& done) {
  // Cleared before `done` runs, so that `done` may start another load without having it dropped.
  isLoading_.set(false);
  call(done);
}

void ActivityService::loadMore(Done done) {
  // The empty check also protects `back()` below.
  if (!hasMore_.get() || entries_.get().empty()) return call(done);
  load(entries_.get().back().timestamp, false, std::move(done));
}

void ActivityService::fetchAllForExport(std::int64_t limit, ExportDone done) {
  if (limit <= 0) return done(Outcome<std::vector<QueryLogEntry>>::success({}));
  // The vector is shared because each request's callback adds to it and hands it to the next.
  fetchExportPage(std::make_shared<std::vector<QueryLogEntry>>(), std::nullopt, limit, std::move(done));
}

void ActivityService::fetchExportPage(std::shared_ptr<std::vector<QueryLogEntry>> gathered,
                                      std::optional<Moment> cursor, std::int64_t limit, ExportDone done) {
  dependencies_.client->queryLog(
      makeRequest(cursor, exportPageSize),
      [weak = weak_from_this(), gathered, limit, done = std::move(done)](Outcome<std::vector<QueryLogEntry>> page) {
        const auto self = weak.lock();
        if (!self) return;
        // What was gathered so far is let go with the callback, so the caller gets the error
        // alone.
        if (!page.ok()) return done(Outcome<std::vector<QueryLogEntry>>::failure(page.error()));
        const auto& received = page.value();
        const bool full = static_cast<std::int64_t>(received.size()) == exportPageSize;
        // The export ends with a page that is not full or that reaches the limit; such a page needs
        // no next one to complete its last time stamp, so it is taken whole.
        const bool more = full && static_cast<std::int64_t>(gathered->size() + received.size()) < limit;
        const std::size_t kept = more ? completeEntries(received) : received.size();
        gathered->insert(gathered->end(), received.begin(), received.begin() + static_cast<std::ptrdiff_t>(kept));
        // The cursor is the last kept entry's time, not the last received one's, so the run just
        // cut off comes back whole.
        if (more) return self->fetchExportPage(gathered, received[kept - 1].timestamp, limit, done);
        // Each later page starts again at the previous page's last time stamp, so the pages may
        // bring a little more than whole thousands: keep the export to the size it promises.
        const auto ceiling = static_cast<std::size_t>((limit + exportPageSize - 1) / exportPageSize * exportPageSize);
        // With a limit of 2000, two full pages cut to 990 and 995 gather 1985; a third full page
        // makes 2985, and the oldest 985 are dropped here.
        if (gathered->size() > ceiling) gathered->resize(ceiling);
        done(Outcome<std::vector<QueryLogEntry>>::success(std::move(*gathered)));
      });
}

namespace {
using Range = ActivityService::Range;
// Values and texts pair up by position, so both lists must stay in the same order. A new range
// also needs its length in `seconds`.
constexpr storedstring::Names<Range, 4> ranges{{Range::hour, Range::day, Range::week, Range::month},
                                               {"hour", "day", "week", "month"}};
}  // namespace

HEARTHWALL_STORED_NAMES(Range, ranges)

namespace ActivityRanges {

double seconds(Range range) {
  switch (range) {
    case Range::hour: return 3600;
    case Range::day: return 86400;
    case Range::week: return 604800;
    case Range::month: return 2592000;
  }
  // Reached only by a value outside the enumeration; the window would then start at `now`.
  return 0;
}

// A sliding window, not a calendar one: at 10:00 UTC, `day` starts at 10:00 UTC the day before,
// not at midnight.
Moment startDate(Range range, Moment now) { return now.adding(-seconds(range)); }

}  // namespace ActivityRanges
}  // namespace hearthwall
