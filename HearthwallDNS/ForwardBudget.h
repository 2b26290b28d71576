#pragma once
// How many queries may wait on the upstream at once, in all and per client. Every waiting forward
// holds its message and an id on an upstream socket (a socket it shares with others, but one that
// stays open for it after being replaced) until the upstream answers or gives up (up to about ten
// seconds with the fallback), so a flood of names that nobody answers — a dead upstream, random
// subdomains — must run into a limit of its own instead of into the descriptor limit or the
// server's slots, which local answers (blocks, the probe) need too. No client may hold more than
// its share, so one flooding device cannot starve the others' forwards. A forward that finds no
// room is answered SERVFAIL at once. Any thread; the lock is held only to count.
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/IPv4.h"

namespace hearthwall {

struct ForwardBudgetLimits {
  // Forwards waiting at once, all clients together. Sized below the descriptor budget.
  std::size_t total = 1024;
  // Forwards waiting at once for one client address.
  std::size_t perClient = 256;
};

class ForwardBudget {
 public:
  using Limits = ForwardBudgetLimits;

  // Holds one slot of the budget until it goes.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), client_(other.client_) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        if (budget_) budget_->release(client_);
        budget_ = std::exchange(other.budget_, nullptr);
        client_ = other.client_;
      }
      return *this;
    }
    ~Ticket() {
      if (budget_) budget_->release(client_);
    }

   private:
    friend class ForwardBudget;
    Ticket(ForwardBudget* budget, IPv4 client) : budget_(budget), client_(client) {}
    ForwardBudget* budget_;
    IPv4 client_;
  };

  explicit ForwardBudget(Limits limits = {}) : limits_(limits) {}
  ForwardBudget(const ForwardBudget&) = delete;
  ForwardBudget& operator=(const ForwardBudget&) = delete;

  // A slot for one forward of `client`, or nothing when the budget or the client's share is full.
  // The budget must outlive the ticket.
  std::optional<Ticket> admit(IPv4 client);

  // Forwards waiting now, all clients together.
  std::size_t waiting() const;
  const Limits& limits() const { return limits_; }

  // The total that fits `descriptorLimit` open descriptors with `reserved` kept for everything
  // else (listeners, TCP clients, the control socket, files, downloads), never above `ceiling`.
  static std::size_t totalFor(std::size_t descriptorLimit, std::size_t reserved, std::size_t ceiling);

 private:
  void release(IPv4 client);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::size_t waiting_ = 0;
  std::unordered_map<IPv4, std::size_t> byClient_;
};

}  // namespace hearthwall
