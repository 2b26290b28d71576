#pragma once
// Everything a query reads on its road, in one place: the rules in force (the filter engine and
// the upstream, one immutable snapshot that the filter service replaces whole), which device is
// asking (the client directory), the counters the status reports, the clock, the query log's
// intake, and the budget of queries waiting on the upstream. Query tasks read it from every
// event-loop thread at once and never wait on each other for long: the snapshot is swapped
// atomically, the counters are atomic, and the last lookups sit in a box held only for one map
// write. The filter service publishes new rules from its strand.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "HearthwallDNS/ClientDirectory.h"
#include "HearthwallDNS/DNSUpstream.h"
#include "HearthwallDNS/ForwardBudget.h"
#include "HearthwallDNS/QueryLogSink.h"
#include "base/Box.h"
#include "base/Moment.h"
#include "core/FilterEngine.h"
#include "core/IPv4.h"
#include "core/MACAddress.h"
#include "platform/Clock.h"

namespace hearthwall {

class ServingState {
 public:
  // What queries are answered with. Taken once at the start of a query and kept to its end, so a
  // query in flight finishes with the engine and upstream it started with.
  struct Rules {
    FilterEngine engine;
    // Normally a FallbackUpstream; an empty pointer answers allowed names with SERVFAIL.
    std::shared_ptr<DNSUpstream> upstream;
  };

  // Counters since the process started; never reset.
  struct Statistics {
    // Queries that reached the engine.
    std::int64_t answered = 0;
    // Of those, the ones blocked or rewritten.
    std::int64_t filtered = 0;
    // When each device address last sent a query (wall clock).
    std::map<MACAddress, Moment> lastLookupByMAC;

    friend bool operator==(const Statistics&, const Statistics&) = default;
  };

  // `clients` and `log` may be empty: every client is then unknown, and nothing is logged.
  // `clock` must outlive the state.
  ServingState(std::shared_ptr<ClientDirectory> clients, std::shared_ptr<QueryLogSink> log,
               const Clock& clock = systemClock(), ForwardBudget::Limits forwards = {});
  ServingState(const ServingState&) = delete;
  ServingState& operator=(const ServingState&) = delete;

  // The rules in force; empty until the first publish. Every query asks, on every loop: the
  // shared snapshot is read through this thread's own copy, so the loops do not pass the
  // snapshot's lock and count back and forth at every query (see RulesSlot).
  std::shared_ptr<const Rules> rules() const;
  bool hasRules() const { return rules_.load(std::memory_order_acquire) != nullptr; }
  // Replaces the rules; queries that already took the old ones finish with them. Returns the
  // rules replaced, so the caller can free them (the largest engine takes tens of milliseconds to
  // free) where that delays no query: whoever drops them last frees them.
  std::shared_ptr<const Rules> publish(Rules rules);

  // The MAC address of the device at `client` when the client table can say without being read
  // again (outer empty otherwise), recording `now` as its last lookup when known.
  std::optional<std::optional<MACAddress>> identifyCached(IPv4 client, Moment now);
  // The same after reading the table again; waits without holding the caller's thread.
  asio::awaitable<std::optional<MACAddress>> identify(IPv4 client, Moment now);
  // Counts one evaluated query.
  void count(const FilterVerdict& verdict);
  // Hands an entry to the query log without waiting.
  void log(QueryLogEntry entry);
  Moment now() const { return clock_.now(); }
  // The slots of queries waiting on the upstream.
  ForwardBudget& forwards() { return forwards_; }

  Statistics statistics() const;

 private:
  void noteLookup(const std::optional<MACAddress>& mac, Moment now);

  std::atomic<std::shared_ptr<const Rules>> rules_;
  // Bumped by every publish, after the new rules are in place.
  std::atomic<std::uint64_t> rulesGeneration_{0};
  // A thread's copy of the rules, under a holder of its own (`held` owns one count of the shared
  // snapshot; what the thread hands out shares `held`'s count, which no other thread touches).
  // The lock is the thread's own but for a publish, which empties every slot so that replaced
  // rules are freed once their last query ends, not when an idle thread next answers.
  struct alignas(64) RulesSlot {
    mutable std::mutex lock;
    std::shared_ptr<const std::shared_ptr<const Rules>> held;
    std::uint64_t generation = 0;
  };
  static constexpr std::size_t rulesSlots = 16;
  mutable std::array<RulesSlot, rulesSlots> rulesSlots_;
  const std::shared_ptr<ClientDirectory> clients_;
  const std::shared_ptr<QueryLogSink> log_;
  const Clock& clock_;
  // Every query counts; a lock here is one more hand-off per answer between the loop's threads,
  // and one shared counter a cache line the loops pass back and forth at every answer. So each
  // thread counts in a slot of its own (threads beyond the slots share them), on a line of its
  // own, and the statistics add them up.
  struct alignas(64) CounterSlot {
    std::atomic<std::int64_t> answered{0};
    std::atomic<std::int64_t> filtered{0};
  };
  static constexpr std::size_t counterSlots = 16;
  std::array<CounterSlot, counterSlots> counters_;
  Box<std::map<MACAddress, Moment>> lastLookupByMAC_;
  ForwardBudget forwards_;
};

}  // namespace hearthwall
