#pragma once
// An observable value: what a service publishes for its views (a state, a flag, a setting). The
// observers hear of a change only when the new value differs from the old one by the value's own
// equality, so writing an unchanged value redraws nothing and starts no follow-up work. The Qt app
// wraps these in thin QObject adapters. Main thread only: values are read, written and observed
// there, and observers are called there, in the order they subscribed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace hearthwall {

// Keeps one observer subscribed while it lives; moving hands the subscription on.
class Observation {
 public:
  Observation() = default;
  explicit Observation(std::function<void()> end) : end_(std::move(end)) {}
  ~Observation() { cancel(); }
  Observation(Observation&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
  Observation& operator=(Observation&& other) noexcept {
    if (this != &other) {
      cancel();
      end_ = std::exchange(other.end_, nullptr);
    }
    return *this;
  }
  Observation(const Observation&) = delete;
  Observation& operator=(const Observation&) = delete;

  void cancel() {
    if (auto end = std::exchange(end_, nullptr)) end();
  }

 private:
  std::function<void()> end_;
};

template <class T>
class Observable {
 public:
  // Called with the new value after it is stored.
  using Observer = std::function<void(const T&)>;

  explicit Observable(T initial = T{}) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& get() const { return value_; }
  operator const T&() const { return value_; }  // NOLINT: reads like the value it holds

  // Stores `value` and tells the observers when it differs from the old one; whether it did.
  bool set(T value) {
    if (value == value_) return false;
    value_ = std::move(value);
    // A copy, so observers may subscribe or cancel while they are told.
    const auto current = observers_->entries;
    for (const auto& [id, observer] : current) {
      if (observers_->entries.count(id) != 0) observer(value_);
    }
    return true;
  }

  [[nodiscard]] Observation observe(Observer observer) const {
    const std::uint64_t id = observers_->next++;
    observers_->entries.emplace(id, std::move(observer));
    return Observation([weak = std::weak_ptr<Registry>(observers_), id] {
      if (const auto registry = weak.lock()) registry->entries.erase(id);
    });
  }

 private:
  struct Registry {
    std::uint64_t next = 1;
    std::map<std::uint64_t, Observer> entries;
  };

  T value_;
  // Shared with the observations, which may outlive the value.
  std::shared_ptr<Registry> observers_ = std::make_shared<Registry>();
};

}  // namespace hearthwall
