/*
 * Lets many threads read the rules and count queries with little contention. Each thread draws a
 * slot number on first use; publish swaps the shared snapshot, bumps the generation, then empties
 * the rule slots, and rules() refills a slot that is empty or behind. Counts go to separate slots
 * and are summed when statistics are asked for.
 */
#include "HearthwallDNS/ServingState.h"

#include <optional>
#include <utility>

namespace hearthwall {

ServingState::ServingState(std::shared_ptr<ClientDirectory> clients, std::shared_ptr<QueryLogSink> log,
                           const Clock& clock, ForwardBudget::Limits forwards)
    : clients_(std::move(clients)), log_(std::move(log)), clock_(clock), forwards_(forwards) {}

std::shared_ptr<const ServingState::Rules> ServingState::publish(Rules rules) {
  auto replaced = rules_.exchange(std::make_shared<const Rules>(std::move(rules)), std::memory_order_acq_rel);
  rulesGeneration_.fetch_add(1, std::memory_order_release);
  for (auto& slot : rulesSlots_) {
    // Declared outside the locked block, so if this is the last reference, the old rules are freed
    // after the slot's lock is released.
    std::shared_ptr<const std::shared_ptr<const Rules>> old;
    {
      std::lock_guard lock(slot.lock);
      old = std::move(slot.held);
    }
  }
  return replaced;
}

namespace {

// This thread's own slot among `slots`, handed out in turn on its first use; nothing for threads
// beyond them, which read the shared snapshot itself.
std::optional<std::size_t> rulesSlotOfThisThread(std::size_t slots) {
  static std::atomic<std::size_t> next{0};
  // The numbers are shared by all ServingState objects and not reused when a thread ends. With 16
  // slots, the first 16 threads get 0 to 15 and the next gets nothing.
  thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed);
  if (slot >= slots) return std::nullopt;
  return slot;
}

}  // namespace

std::shared_ptr<const ServingState::Rules> ServingState::rules() const {
  const auto index = rulesSlotOfThisThread(rulesSlots);
  if (!index) return rules_.load(std::memory_order_acquire);
  auto& slot = rulesSlots_[*index];
  // Read before the rules: if a publish comes between, new rules are stored under the old number
  // and merely reloaded next time. The other order could mark old rules as current.
  const auto generation = rulesGeneration_.load(std::memory_order_acquire);
  std::lock_guard lock(slot.lock);
  if (!slot.held || slot.generation != generation) {
    slot.held = std::make_shared<const std::shared_ptr<const Rules>>(rules_.load(std::memory_order_acquire));
    slot.generation = generation;
  }
  // Shares the slot's holder, not the snapshot's own count.
  return std::shared_ptr<const Rules>(slot.held, slot.held->get());
}

std::optional<std::optional<MACAddress>> ServingState::identifyCached(IPv4 client, Moment now) {
  // An outer value with nothing inside means the answer is final: unknown device, no table read
  // needed.
  if (!clients_) return std::optional<MACAddress>();
  auto known = clients_->cached(client, now);
  if (known) noteLookup(*known, now);
  return known;
}

asio::awaitable<std::optional<MACAddress>> ServingState::identify(IPv4 client, Moment now) {
  if (!clients_) co_return std::nullopt;
  const auto mac = co_await clients_->afterRead(client, now);
  noteLookup(mac, now);
  co_return mac;
}

void ServingState::noteLookup(const std::optional<MACAddress>& mac, Moment now) {
  if (mac) lastLookupByMAC_.withLock([&](auto& lookups) { lookups[*mac] = now; });
}

namespace {

// This thread's counter slot, handed out in turn on its first count.
std::size_t counterSlotOfThisThread(std::size_t slots) {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed);
  // Threads beyond the slots wrap round: number 16 shares slot 0, which the atomic counters allow.
  return slot % slots;
}

}  // namespace

void ServingState::count(const FilterVerdict& verdict) {
  // Answered first and read last (release, then acquire), so a reader never sees more filtered
  // than answered.
  auto& slot = counters_[counterSlotOfThisThread(counterSlots)];
  slot.answered.fetch_add(1, std::memory_order_release);
  if (verdict.action.kind != FilterVerdict::Action::Kind::allow) slot.filtered.fetch_add(1, std::memory_order_release);
}

ServingState::Statistics ServingState::statistics() const {
  Statistics stats;
  // A query counted between these two loops can raise only the answered total.
  for (const auto& slot : counters_) stats.filtered += slot.filtered.load(std::memory_order_acquire);
  for (const auto& slot : counters_) stats.answered += slot.answered.load(std::memory_order_acquire);
  // Copied after the counters, so it may include a lookup whose query they do not.
  stats.lastLookupByMAC = lastLookupByMAC_.get();
  return stats;
}

void ServingState::log(QueryLogEntry entry) {
  if (log_) log_->append(std::move(entry));
}

}  // namespace hearthwall
