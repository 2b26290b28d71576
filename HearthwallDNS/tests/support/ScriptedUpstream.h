#pragma once
// A DNSUpstream double for the responder's and the fallback's tests.
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include <asio/awaitable.hpp>

#include "HearthwallDNS/DNSUpstream.h"
#include "core/DNSMessage.h"

namespace hearthwall::testsupport {

// A DNSUpstream whose answers the test scripts: each call pops the next outcome (a reply or an
// exception) and counts itself; with none left it throws std::runtime_error.
class ScriptedUpstream final : public DNSUpstream {
 public:
  using Outcome = std::function<DNSBytes(const DNSBytes& query)>;

  static Outcome replying(DNSBytes reply);
  static Outcome failing(std::exception_ptr error);

  explicit ScriptedUpstream(std::vector<Outcome> outcomes = {});
  asio::awaitable<DNSBytes> resolve(DNSBytes query) override;

  std::size_t calls() const;
  std::vector<DNSBytes> queries() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Outcome> outcomes_;
  std::vector<DNSBytes> queries_;
};

}  // namespace hearthwall::testsupport
