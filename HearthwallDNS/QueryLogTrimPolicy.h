#pragma once
// The query log's bound and trim policy: how many of the oldest rows go so that the log keeps its
// row and byte budget and leaves its file system's margin free, when the write-ahead file is
// folded back into the file, and whether there is room to rebuild the file. Plain arithmetic over what the store
// measured (its rows, the bytes they take, the file system's room); the store does the measuring and the deleting, on
// its queue.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Files.h"

namespace hearthwall {

class QueryLogTrimPolicy {
 public:
  QueryLogTrimPolicy(std::int64_t maxRows, std::uint64_t maxBytes) : maxRows_(maxRows), maxBytes_(maxBytes) {}

  // The room the log always leaves free on its file system: 5 % of it, at most 200 MB.
  static std::uint64_t freeSpaceMargin(std::uint64_t fileSystemBytes);
  // Whether `space` leaves less than the margin free.
  static bool isShort(const FileSystemSpace& space);

  // The rows to trim so that at most `maxRows` stay; 0 when no more are held. Past the budget a
  // tenth of it goes besides, so that trimming stays occasional.
  std::int64_t rowsOverCount(std::int64_t rows) const;
  // The rows to trim so that `rows` rows taking `usedBytes` in the file take at most `maxBytes`,
  // counted at their average size; 0 when they do or there are none. A tenth of the rows goes
  // besides.
  std::int64_t rowsOverSize(std::int64_t rows, std::uint64_t usedBytes) const;
  // The free pages to keep in the file after a trim to the budgets, of `pageSize` bytes: those the
  // rows the budgets still admit will fill, counted at the average size of the `rows` rows taking
  // `usedBytes`. The next rows reuse them rather than grow the file again, and the file stays
  // within the byte budget with them; the rest go back to the file system.
  std::int64_t pagesToKeep(std::int64_t rows, std::uint64_t usedBytes, std::uint64_t pageSize) const;
  // The rows to trim so that the file system's free room, counting the file's own free pages
  // (`freePageBytes`), stays above the margin once `incoming` rows are written; 0 when it does.
  // Not 0 whenever the room falls short, even for an empty log, which then has nothing to give.
  static std::int64_t rowsForRoom(std::int64_t rows, std::uint64_t usedBytes, std::uint64_t freePageBytes,
                                  const FileSystemSpace& room, std::size_t incoming);
  // The most the write-ahead file gathers before it is folded back into the file: a thirty-second
  // of the byte budget, at most 4 MiB (the default budget's). Each fold copies the pages written
  // since the last one into the file and syncs both files, so batches that touch the same pages
  // (the end of the time index, the counts) pay for them once rather than once each: at 1 MiB a
  // device's 10,000 blocked lookups a second folded three times a second, and the writer spent a
  // twentieth of its time syncing.
  std::uint64_t walLimit() const;
  // Whether to fold the write-ahead file, holding `walBytes`, back into the file after a write: once
  // it holds walLimit, and after every write while the file system's free room is within twice
  // that of the margin, so that on a disk near full it never holds more than a batch. A room that
  // could not be read counts as plenty.
  bool checkpointDue(std::uint64_t walBytes, const std::optional<FileSystemSpace>& room) const;
  // Whether the file system's free room is within twice walLimit of the margin: the write-ahead
  // file then never holds more than one batch or one chunk of a trim, and what the counts of those
  // rows change goes into the file with them rather than waiting. A room that could not be read
  // counts as plenty.
  bool nearMargin(const std::optional<FileSystemSpace>& room) const;
  // Whether the file system holds the copy a rebuild of the file makes (its rows take `usedBytes`)
  // and still leaves the margin free; a room that could not be read counts as enough.
  static bool roomToRebuild(std::uint64_t usedBytes, const std::optional<FileSystemSpace>& room);

 private:
  std::int64_t maxRows_;
  std::uint64_t maxBytes_;
};

}  // namespace hearthwall
