#include "HearthwallDNS/QueryLogTrimPolicy.h"

#include <algorithm>

namespace hearthwall {

std::uint64_t QueryLogTrimPolicy::freeSpaceMargin(std::uint64_t fileSystemBytes) {
  return std::min<std::uint64_t>(fileSystemBytes / 20, 200ull * 1024 * 1024);
}

bool QueryLogTrimPolicy::isShort(const FileSystemSpace& space) {
  return space.availableBytes < freeSpaceMargin(space.totalBytes);
}

std::int64_t QueryLogTrimPolicy::rowsOverCount(std::int64_t rows) const {
  return rows > maxRows_ ? rows - maxRows_ + maxRows_ / 10 : 0;
}

std::int64_t QueryLogTrimPolicy::rowsOverSize(std::int64_t rows, std::uint64_t usedBytes) const {
  if (usedBytes <= maxBytes_ || rows <= 0) return 0;
  const std::uint64_t perRow = std::max<std::uint64_t>(usedBytes / static_cast<std::uint64_t>(rows), 1);
  return static_cast<std::int64_t>((usedBytes - maxBytes_) / perRow) + rows / 10 + 1;
}

std::int64_t QueryLogTrimPolicy::pagesToKeep(std::int64_t rows, std::uint64_t usedBytes, std::uint64_t pageSize) const {
  if (rows <= 0 || pageSize == 0 || rows >= maxRows_ || usedBytes >= maxBytes_) return 0;
  const std::uint64_t perRow = usedBytes / static_cast<std::uint64_t>(rows);
  const std::uint64_t rowsRoom = static_cast<std::uint64_t>(maxRows_ - rows) * perRow;
  return static_cast<std::int64_t>(std::min(rowsRoom, maxBytes_ - usedBytes) / pageSize);
}

std::int64_t QueryLogTrimPolicy::rowsForRoom(std::int64_t rows, std::uint64_t usedBytes, std::uint64_t freePageBytes,
                                             const FileSystemSpace& room, std::size_t incoming) {
  // Rows are counted at their average size, never below 64 bytes; an empty log's at 256.
  const std::uint64_t perRow = rows > 0 ? std::max<std::uint64_t>(usedBytes / static_cast<std::uint64_t>(rows), 64)
                                        : 256;
  const std::uint64_t available = room.availableBytes + freePageBytes;
  // The batch goes to the write-ahead file first and then grows the file by as much at the
  // checkpoint: twice its rows, and a few pages touched besides.
  const std::uint64_t needed = freeSpaceMargin(room.totalBytes) + 2 * incoming * perRow + 64 * 4096;
  if (available >= needed) return 0;
  // A tenth more than the shortfall, so the next batches find room without trimming again.
  return static_cast<std::int64_t>((needed - available) / perRow) + rows / 10 + 1;
}

std::uint64_t QueryLogTrimPolicy::walLimit() const { return std::min<std::uint64_t>(maxBytes_ / 32, 4 * 1024 * 1024); }

bool QueryLogTrimPolicy::checkpointDue(std::uint64_t walBytes, const std::optional<FileSystemSpace>& room) const {
  return walBytes >= walLimit() || nearMargin(room);
}

bool QueryLogTrimPolicy::nearMargin(const std::optional<FileSystemSpace>& room) const {
  return room && room->availableBytes < freeSpaceMargin(room->totalBytes) + 2 * walLimit();
}

bool QueryLogTrimPolicy::roomToRebuild(std::uint64_t usedBytes, const std::optional<FileSystemSpace>& room) {
  const std::uint64_t copy = usedBytes + usedBytes / 4;
  return !room || room->availableBytes > copy + freeSpaceMargin(room->totalBytes);
}

}  // namespace hearthwall
