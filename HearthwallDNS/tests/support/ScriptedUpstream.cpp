#include "ScriptedUpstream.h"

#include <stdexcept>

namespace hearthwall::testsupport {

ScriptedUpstream::Outcome ScriptedUpstream::replying(DNSBytes reply) {
  return [reply = std::move(reply)](const DNSBytes&) { return reply; };
}

ScriptedUpstream::Outcome ScriptedUpstream::failing(std::exception_ptr error) {
  return [error](const DNSBytes&) -> DNSBytes { std::rethrow_exception(error); };
}

ScriptedUpstream::ScriptedUpstream(std::vector<Outcome> outcomes) : outcomes_(outcomes.begin(), outcomes.end()) {}

asio::awaitable<DNSBytes> ScriptedUpstream::resolve(DNSBytes query) {
  Outcome outcome;
  {
    std::lock_guard lock(mutex_);
    queries_.push_back(query);
    if (outcomes_.empty()) throw std::runtime_error("no scripted outcome left");
    outcome = std::move(outcomes_.front());
    outcomes_.pop_front();
  }
  co_return outcome(query);
}

std::size_t ScriptedUpstream::calls() const {
  std::lock_guard lock(mutex_);
  return queries_.size();
}

std::vector<DNSBytes> ScriptedUpstream::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

}  // namespace hearthwall::testsupport
