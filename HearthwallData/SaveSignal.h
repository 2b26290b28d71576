#pragma once
// The process-wide "did save" signal of the household store: every successful ModelContext::save
// tells every subscriber, on the thread that saved (the main thread), after the transaction is
// committed. The app follows it in one place to rebuild what depends on the model (the
// configuration sync, the router sync: its services' HouseholdSaveObserver), and its screens to
// refresh. Subscribing and cancelling are safe from any thread and from inside a
// handler; a handler cancelled during a notification is not called after its cancellation.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace hearthwall {

class ModelContext;

struct SaveEvent {
  // The context that saved.
  const ModelContext* context = nullptr;
  // Rows the save wrote: new records, changed records and deleted records. All zero for a save
  // that had nothing to write (it still counts as a save).
  std::size_t inserted = 0;
  std::size_t updated = 0;
  std::size_t deleted = 0;
};

// Keeps one handler subscribed while it lives; moving hands the subscription on.
class SaveSubscription {
 public:
  SaveSubscription() = default;
  explicit SaveSubscription(std::uint64_t token) : token_(token) {}
  ~SaveSubscription() { cancel(); }
  SaveSubscription(SaveSubscription&& other) noexcept : token_(other.token_) { other.token_ = 0; }
  SaveSubscription& operator=(SaveSubscription&& other) noexcept;
  SaveSubscription(const SaveSubscription&) = delete;
  SaveSubscription& operator=(const SaveSubscription&) = delete;

  void cancel();

 private:
  std::uint64_t token_ = 0;
};

namespace StoreSaves {

// Calls `handler` after every later successful save, until the subscription ends. The handler
// must not throw.
[[nodiscard]] SaveSubscription subscribe(std::function<void(const SaveEvent&)> handler);

// Tells every subscriber; called by ModelContext::save.
void notify(const SaveEvent& event) noexcept;

}  // namespace StoreSaves
}  // namespace hearthwall
