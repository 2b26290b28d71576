// The query log's intake: see QueryLogIntake.h.
#include "HearthwallDNS/QueryLogIntake.h"

#include <algorithm>
#include <utility>

namespace hearthwall {
namespace {

// How often a seal that found the writer behind looks again, per flush delay.
constexpr double behindChecksPerDelay = 20;

}  // namespace

QueryLogIntake::QueryLogIntake(const Settings& settings, SerialQueue& queue, std::function<void()> sealed)
    : settings_(settings), queue_(queue), sealed_(std::move(sealed)) {
  settings_.maxPending = std::max<std::size_t>(settings_.maxPending, 1);
}

void QueryLogIntake::start() {
  queue_.asyncAfter(settings_.dropReportInterval, [this] { reportDrops(); });
}

std::uint64_t QueryLogIntake::logDrops() {
  const std::uint64_t total = droppedEntries();
  const std::uint64_t lost = total - reportedDrops_.exchange(total);
  if (lost > 0 && settings_.logger) {
    settings_.logger->notice(
        formatLog("Query log dropped %llu entries in the last minute", static_cast<unsigned long long>(lost)));
  }
  return lost;
}

void QueryLogIntake::reportDrops() {
  lastWindowDrops_ = logDrops();
  queue_.asyncAfter(settings_.dropReportInterval, [this] { reportDrops(); });
}

QueryLogIntake::IntakeSlot& QueryLogIntake::intakeSlot() {
  // Numbered in the order threads first append to any log; a daemon's loops get slots apart.
  static std::atomic<std::size_t> threads{0};
  thread_local const std::size_t thread = threads.fetch_add(1, std::memory_order_relaxed);
  return intakeSlots_[thread % intakeSlotCount];
}

void QueryLogIntake::append(QueryLogEntry entry) {
  IntakeSlot& slot = intakeSlot();
  const std::size_t bytes = entryBytes(entry);
  {
    std::lock_guard lock(slot.mutex);
    slot.entries.push_back(std::move(entry));
    std::size_t count = pendingCount_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::size_t total = pendingBytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    // Over a limit, this thread's oldest entries go; its newest entry always stays.
    while (slot.entries.size() > 1 && (count > settings_.maxPending || total > settings_.maxPendingBytes)) {
      const std::size_t oldest = entryBytes(slot.entries.front());
      slot.entries.pop_front();
      count = pendingCount_.fetch_sub(1, std::memory_order_relaxed) - 1;
      total = pendingBytes_.fetch_sub(oldest, std::memory_order_relaxed) - oldest;
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // The batch's first entry sets its time; later ones join it without pushing it back.
  if (!flushScheduled_.load(std::memory_order_acquire) && !flushScheduled_.exchange(true, std::memory_order_acq_rel)) {
    scheduleSeal(settings_.flushDelay);
  }
}

void QueryLogIntake::drainIntake(Batch& batch) {
  for (auto& slot : intakeSlots_) {
    Batch taken;
    {
      std::lock_guard lock(slot.mutex);
      if (slot.entries.empty()) continue;
      taken.swap(slot.entries);
    }
    std::size_t bytes = 0;
    for (auto& entry : taken) {
      bytes += entryBytes(entry);
      batch.push_back(std::move(entry));
    }
    pendingCount_.fetch_sub(taken.size(), std::memory_order_relaxed);
    pendingBytes_.fetch_sub(bytes, std::memory_order_relaxed);
  }
}

void QueryLogIntake::scheduleSeal(double delay) {
  queue_.asyncAfter(
      std::chrono::duration_cast<SerialQueue::Duration>(std::chrono::duration<double>(std::max(delay, 0.0))),
      [this] { seal(); });
}

void QueryLogIntake::seal() {
  bool waitAgain = false;
  {
    std::lock_guard lock(sealMutex_);
    // The writer has not taken the previous batch yet: these entries wait in the slots, under
    // their limits, rather than pile up in a second batch.
    waitAgain = sealedBatch_.batch.load(std::memory_order_acquire) != nullptr;
    if (waitAgain || writing_.load(std::memory_order_relaxed)) behind_.store(true, std::memory_order_relaxed);
    if (!waitAgain) {
      // Cleared before the slots are read: an entry that comes meanwhile schedules the next seal.
      flushScheduled_.store(false, std::memory_order_release);
      auto batch = std::make_unique<Batch>();
      drainIntake(*batch);
      if (batch->empty()) return;
      sealedBatch_.batch.store(batch.release(), std::memory_order_release);
    }
  }
  if (waitAgain) {
    // Looked at again soon rather than a whole delay later: the batch waiting in the slots would
    // otherwise gather two delays' entries, past the pending limits at a flood's pace.
    scheduleSeal(settings_.flushDelay / behindChecksPerDelay);
    return;
  }
  // Outside the lock: this may wait for a writer that is descheduled, which only the intake minds.
  sealed_();
}

std::unique_ptr<QueryLogIntake::Batch> QueryLogIntake::takeSealed() {
  std::unique_ptr<Batch> batch(sealedBatch_.batch.exchange(nullptr, std::memory_order_acq_rel));
  if (batch) writing_.store(true, std::memory_order_relaxed);
  return batch;
}

void QueryLogIntake::doneWriting() {
  writing_.store(false, std::memory_order_relaxed);
  // Caught up once nothing waits: the next batch is written with pauses again.
  if (sealedBatch_.batch.load(std::memory_order_acquire) == nullptr) behind_.store(false, std::memory_order_relaxed);
}

QueryLogIntake::Pending QueryLogIntake::takeAll() {
  Pending pending;
  // Both under the lock, so a seal cannot slip in between: the sealed batch is the older one.
  std::lock_guard lock(sealMutex_);
  pending.sealed.reset(sealedBatch_.batch.exchange(nullptr, std::memory_order_acq_rel));
  drainIntake(pending.rest);
  return pending;
}

std::size_t QueryLogIntake::entryBytes(const QueryLogEntry& entry) {
  return sizeof(QueryLogEntry) + entry.domain.size() + entry.clientIP.size();
}

std::uint64_t QueryLogIntake::droppedEntries() const {
  return dropped_.load(std::memory_order_relaxed) + lostWrites_.load(std::memory_order_relaxed);
}

std::uint64_t QueryLogIntake::recentlyDropped() const {
  return std::max<std::uint64_t>(lastWindowDrops_.load(), droppedEntries() - reportedDrops_.load());
}

}  // namespace hearthwall
