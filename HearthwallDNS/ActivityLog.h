#pragma once
// The filter service's hold on the query log in its state folder, the log of blocked and rewritten
// lookups the app shows as activity: the store when it opened, or why it did not (every page,
// statistics reply and status then says so); its pages and statistics, read on the store's own
// queue so the query log never holds an event-loop thread; its pending entries written at stop;
// and whether the disk holding the state folder is full, as the log's writer and the last save of
// the configuration found it. Lives on the filter service's strand; every member is called there.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "HearthwallDNS/QueryLogStore.h"
#include "core/QueryLogPayloads.h"

namespace hearthwall {

class ActivityLog {
 public:
  // Prepares the state folder (0700) and opens the log `fileName` in it; a failure of either leaves
  // the log absent with its reason kept. Never throws, and logs nothing: the status and the
  // query-log replies carry the reason.
  ActivityLog(const std::filesystem::path& stateDirectory, const std::string& fileName, QueryLogStore::Options options);
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // The open store, where the queries hand their entries; null when it could not be opened.
  const std::shared_ptr<QueryLogStore>& store() const { return logStore_; }
  // Why the store could not be opened; nothing when it is open.
  const std::optional<std::string>& openError() const { return logStoreError_; }

  // One page of the log, or an empty page with the reason it is unavailable.
  asio::awaitable<QueryLogPage> page(QueryLogRequest request) const;
  asio::awaitable<QueryStats> stats(QueryLogRequest request) const;
  // Writes the pending entries and closes the store (at stop).
  asio::awaitable<void> close() const;

  // A save of the configuration failed; `diskFull`: for want of room on the disk.
  void saveFailed(bool diskFull);
  // A save of the configuration succeeded.
  void saved() { saveFailedForSpace_ = false; }
  // Whether the disk holding the state folder is full: the log is paused for it, or the last save
  // failed for it and the log's writer has not found room since.
  bool diskFull() const;
  // Whether the log is paused for want of room.
  bool pausedForSpace() const { return logStore_ && logStore_->pausedForSpace(); }
  // Entries dropped lately (the log could not keep up).
  std::uint64_t recentlyDropped() const { return logStore_ ? logStore_->recentlyDropped() : 0; }

 private:
  std::shared_ptr<QueryLogStore> logStore_;
  std::optional<std::string> logStoreError_;
  // The last save failed because the disk was full; cleared by the next save that succeeds. The
  // status stops saying so once the query log's writer finds room (spaceLooksAtSaveFailure_).
  bool saveFailedForSpace_ = false;
  // The query log writer's count of looks at the disk when that save failed.
  std::uint64_t spaceLooksAtSaveFailure_ = 0;
};

}  // namespace hearthwall
