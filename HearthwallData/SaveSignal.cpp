#include "HearthwallData/SaveSignal.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace hearthwall {
namespace {

using Handler = std::function<void(const SaveEvent&)>;

struct Registry {
  std::mutex mutex;
  std::uint64_t nextToken = 1;
  std::map<std::uint64_t, std::shared_ptr<Handler>> handlers;
};

Registry& registry() {
  static Registry shared;
  return shared;
}

}  // namespace

SaveSubscription& SaveSubscription::operator=(SaveSubscription&& other) noexcept {
  if (this != &other) {
    cancel();
    token_ = std::exchange(other.token_, 0);
  }
  return *this;
}

void SaveSubscription::cancel() {
  if (token_ == 0) return;
  auto& shared = registry();
  const std::lock_guard lock(shared.mutex);
  shared.handlers.erase(std::exchange(token_, 0));
}

namespace StoreSaves {

SaveSubscription subscribe(std::function<void(const SaveEvent&)> handler) {
  auto& shared = registry();
  const std::lock_guard lock(shared.mutex);
  const auto token = shared.nextToken++;
  shared.handlers.emplace(token, std::make_shared<Handler>(std::move(handler)));
  return SaveSubscription(token);
}

void notify(const SaveEvent& event) noexcept {
  auto& shared = registry();
  std::vector<std::uint64_t> tokens;
  {
    const std::lock_guard lock(shared.mutex);
    for (const auto& [token, handler] : shared.handlers) tokens.push_back(token);
  }
  // Handlers run without the lock, so they may subscribe or cancel; each is looked up again so a
  // handler cancelled by an earlier one is skipped.
  for (const auto token : tokens) {
    std::shared_ptr<Handler> handler;
    {
      const std::lock_guard lock(shared.mutex);
      const auto found = shared.handlers.find(token);
      if (found == shared.handlers.end()) continue;
      handler = found->second;
    }
    (*handler)(event);
  }
}

}  // namespace StoreSaves
}  // namespace hearthwall
