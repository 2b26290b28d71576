#include "HearthwallDNS/ForwardBudget.h"

#include <algorithm>

namespace hearthwall {

std::optional<ForwardBudget::Ticket> ForwardBudget::admit(IPv4 client) {
  std::lock_guard lock(mutex_);
  if (waiting_ >= limits_.total) return std::nullopt;
  auto& held = byClient_[client];
  if (held >= limits_.perClient) {
    if (held == 0) byClient_.erase(client);
    return std::nullopt;
  }
  ++held;
  ++waiting_;
  return Ticket(this, client);
}

void ForwardBudget::release(IPv4 client) {
  std::lock_guard lock(mutex_);
  --waiting_;
  const auto it = byClient_.find(client);
  if (it != byClient_.end() && --it->second == 0) byClient_.erase(it);
}

std::size_t ForwardBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t ForwardBudget::totalFor(std::size_t descriptorLimit, std::size_t reserved, std::size_t ceiling) {
  // At least a few, so a tightly limited daemon still forwards.
  const std::size_t room = descriptorLimit > reserved ? descriptorLimit - reserved : 0;
  return std::clamp<std::size_t>(room, 16, ceiling);
}

}  // namespace hearthwall
