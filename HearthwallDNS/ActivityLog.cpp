#include "HearthwallDNS/ActivityLog.h"

#include <exception>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/Offload.h"

namespace hearthwall {

namespace {

// Runs a blocking store call on the store's own queue and resumes the caller on its executor
// afterwards, so the query log never holds an event-loop thread. The caller holds `store` until it
// is resumed, so the queue's thread never drops the last reference (a store released there would
// have its queue join itself).
template <class Work>
auto onStoreQueue(const std::shared_ptr<QueryLogStore>& store, Work work) {
  return offload(store->queue(), [raw = store.get(), work = std::move(work)]() mutable { return work(*raw); });
}

}  // namespace

ActivityLog::ActivityLog(const std::filesystem::path& stateDirectory, const std::string& fileName,
                         QueryLogStore::Options options) {
  try {
    ensureDirectory(stateDirectory.string(), 0700);
    logStore_ = QueryLogStore::openDatabase((stateDirectory / fileName).string(), std::move(options));
  } catch (const std::exception& error) {
    logStore_.reset();
    logStoreError_ = error.what();
  }
}

asio::awaitable<QueryLogPage> ActivityLog::page(QueryLogRequest request) const {
  QueryLogPage page;
  const auto store = logStore_;
  if (!store) {
    page.error = logStoreError_;
    co_return page;
  }
  try {
    auto read = onStoreQueue(store, [request](QueryLogStore& queue) { return queue.page(request); });
    page.entries = co_await std::move(read);
  } catch (const std::exception& error) {
    page.entries.clear();
    page.error = error.what();
  }
  co_return page;
}

asio::awaitable<QueryStats> ActivityLog::stats(QueryLogRequest request) const {
  QueryStats stats;
  const auto store = logStore_;
  if (!store) {
    stats.error = logStoreError_;
    co_return stats;
  }
  try {
    auto read = onStoreQueue(store, [request](QueryLogStore& queue) { return queue.stats(request); });
    stats = co_await std::move(read);
  } catch (const std::exception& error) {
    stats = QueryStats{};
    stats.error = error.what();
  }
  co_return stats;
}

asio::awaitable<void> ActivityLog::close() const {
  if (const auto store = logStore_) {
    auto flushed = onStoreQueue(store, [](QueryLogStore& queue) { queue.closeNow(); });
    co_await std::move(flushed);
  }
}

void ActivityLog::saveFailed(bool diskFull) {
  saveFailedForSpace_ = diskFull;
  // The log's writer tells when the room is back: a look it takes after this one. It looks on a
  // timer until then, so the notice goes without a lookup to log.
  if (logStore_) {
    spaceLooksAtSaveFailure_ = logStore_->spaceLooks();
    if (saveFailedForSpace_) logStore_->watchSpace();
  }
}

bool ActivityLog::diskFull() const {
  // A failed save counts until the log's writer has looked at the disk since and found room.
  const bool saveStillFull = saveFailedForSpace_ && (!logStore_ || logStore_->spaceShort() ||
                                                     logStore_->spaceLooks() == spaceLooksAtSaveFailure_);
  return saveStillFull || pausedForSpace();
}

}  // namespace hearthwall
