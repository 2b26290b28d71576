#pragma once
// What the answering threads hand over for the query log, until the writer takes it. `append` may
// be called from any thread and never waits: each appending thread hands its entries to an intake
// slot of its own, so the DNS loops share no lock on the way; a slot's lock is taken by its thread
// and, once per batch, for the moment it takes to swap the slot's entries out.
//
// The writer may run at low priority, and such a thread can sit descheduled for a while when the
// machine has other work, whatever it holds at that moment. So appends never touch a lock the
// writer takes on its own: the intake's thread, of normal priority, seals the entries of a due
// batch `flushDelay` after its first entry and hands them over through one lock-free slot, then
// calls `sealed` so the writer comes for them. Only a read's flush (`takeAll`), which the app asks
// for now and then, takes the pending entries from the writer's side.
//
// Memory stays bounded: past `maxPending` entries or `maxPendingBytes` bytes, the appending
// thread's oldest entries go, counted as dropped with those the writer lost, and the count is
// logged at most once per `dropReportInterval` while entries are being dropped.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/QueryLogPayloads.h"
#include "platform/Logger.h"
#include "platform/SerialQueue.h"

namespace hearthwall {

class QueryLogIntake {
 public:
  using Batch = std::deque<QueryLogEntry>;

  struct Settings {
    // Seconds between a batch's first entry and its seal.
    double flushDelay = 1.0;
    // Entries waiting for a write beyond this count push out the oldest ones.
    std::size_t maxPending = 100000;
    // Likewise beyond this many bytes (`entryBytes` each), so a flood of long names cannot pile up
    // memory that stays with the process after the burst: about 20,000 entries of typical names,
    // far above a household's second of lookups.
    std::size_t maxPendingBytes = 4 * 1024 * 1024;
    // Where the count of dropped entries is reported, at most once per `dropReportInterval`, while
    // entries are being dropped. Nothing is logged when null.
    std::shared_ptr<Logger> logger;
    std::chrono::milliseconds dropReportInterval = std::chrono::minutes(1);
  };

  // Seals and reports on `queue`, a thread of normal priority that the owner stops before the
  // writer's queue (so a batch due then is still written) and keeps until the intake is gone.
  // `sealed` runs on `queue` after each seal that handed a batch over.
  QueryLogIntake(const Settings& settings, SerialQueue& queue, std::function<void()> sealed);
  QueryLogIntake(const QueryLogIntake&) = delete;
  QueryLogIntake& operator=(const QueryLogIntake&) = delete;

  // Starts the report of dropped entries, every dropReportInterval.
  void start();

  // Queues one entry for the next batch; the first entry of a batch schedules its seal. Any
  // thread; never waits for the writer.
  void append(QueryLogEntry entry);

  // The writer's side. The batch the intake sealed, if any; the writer is then writing until
  // `doneWriting`.
  std::unique_ptr<Batch> takeSealed();
  void doneWriting();
  // Everything not yet written: the sealed batch (the older entries) and every slot's entries.
  struct Pending {
    std::unique_ptr<Batch> sealed;
    Batch rest;
  };
  Pending takeAll();
  // Whether a batch came due while the writer was still busy with the one before; cleared once
  // the writer ends a write with no batch waiting.
  bool behind() const { return behind_.load(std::memory_order_relaxed); }
  // Counts entries the writer lost after taking them.
  void lose(std::size_t count) { lostWrites_.fetch_add(count, std::memory_order_relaxed); }

  // Entries lost since the start: pushed out of a full pending batch, or lost by the writer.
  std::uint64_t droppedEntries() const;
  // Entries lost since the last report (at most two report intervals ago); 0 once a whole
  // interval has passed without a loss.
  std::uint64_t recentlyDropped() const;
  // Entries handed in and not yet sealed into a batch for the writer.
  std::size_t pendingEntries() const { return pendingCount_.load(std::memory_order_relaxed); }
  // Logs the count of entries dropped since the last report, if any; returns it.
  std::uint64_t logDrops();

  // What one pending entry counts against `maxPendingBytes`: the entry and the text it holds.
  static std::size_t entryBytes(const QueryLogEntry& entry);

 private:
  // The one batch sealed and not yet taken by the writer; deletes what is left at the end.
  struct SealedSlot {
    std::atomic<Batch*> batch{nullptr};
    ~SealedSlot() { delete batch.load(); }
  };
  // One appending thread's pending entries (threads beyond the slots' count share them).
  struct alignas(64) IntakeSlot {
    std::mutex mutex;
    Batch entries;
  };
  static constexpr std::size_t intakeSlotCount = 64;

  // The calling thread's intake slot.
  IntakeSlot& intakeSlot();
  // Moves every intake slot's entries to the end of `batch`. Under sealMutex_.
  void drainIntake(Batch& batch);
  // Queues a seal of the pending entries `delay` from now.
  void scheduleSeal(double delay);
  // Hands a due batch to the writer, or looks again after a twentieth of a delay while the writer
  // has not taken the previous one (the pending limits bound both).
  void seal();
  // The report of dropped entries, rescheduled every interval.
  void reportDrops();

  Settings settings_;
  SerialQueue& queue_;
  std::function<void()> sealed_;

  // Filled by the appending threads, each in its own slot; sealed on the queue (or taken by a
  // read's flush). The counts are the slots' sums, for the pending limits.
  std::array<IntakeSlot, intakeSlotCount> intakeSlots_;
  std::atomic<std::size_t> pendingCount_{0};
  std::atomic<std::size_t> pendingBytes_{0};
  std::atomic<bool> flushScheduled_{false};
  // Set by the writer while it writes a sealed batch.
  std::atomic<bool> writing_{false};
  std::atomic<bool> behind_{false};
  // Pushed out of the slots; lost by the writer.
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> lostWrites_{0};
  // Owned by the report; read by anyone.
  std::atomic<std::uint64_t> reportedDrops_{0};
  std::atomic<std::uint64_t> lastWindowDrops_{0};
  // Held by the seal and by a read's flush, never by an append: the batch a seal hands over is
  // then always older than what a flush takes from the slots.
  std::mutex sealMutex_;
  // Set by the seal under sealMutex_, taken by the writer without any lock.
  SealedSlot sealedBatch_;
};

}  // namespace hearthwall
