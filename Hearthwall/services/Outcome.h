#pragma once
// The result of work that ran off the main thread and came back to it: a value, or the error that
// stopped it, kept as thrown so the caller can tell its kind and show its message. A plain value
// for any thread; the services read it on the main thread.
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace hearthwall {

// What a user is shown for an error: its message unchanged.
std::string describe(const std::exception_ptr& error);

namespace detail {

// The error as `E` when it is one; otherwise nothing.
template <class E>
std::optional<E> errorAs(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const E& typed) {
    return typed;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace detail

template <class T>
class Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::move(value)); }
  static Outcome failure(std::exception_ptr error) { return Outcome(std::move(error)); }
  // Runs `work` and keeps what it returns or throws.
  template <class Work>
  static Outcome capture(Work& work) {
    try {
      return success(work());
    } catch (...) {
      return failure(std::current_exception());
    }
  }

  bool ok() const { return std::holds_alternative<T>(content_); }
  // The value; rethrows the error when there is no value.
  const T& value() const {
    if (!ok()) std::rethrow_exception(error());
    return std::get<T>(content_);
  }
  T& value() {
    if (!ok()) std::rethrow_exception(error());
    return std::get<T>(content_);
  }
  std::exception_ptr error() const { return ok() ? nullptr : std::get<std::exception_ptr>(content_); }
  std::string errorDescription() const { return describe(error()); }
  template <class E>
  std::optional<E> errorAs() const {
    return detail::errorAs<E>(error());
  }

 private:
  explicit Outcome(T value) : content_(std::in_place_index<0>, std::move(value)) {}
  explicit Outcome(std::exception_ptr error) : content_(std::in_place_index<1>, std::move(error)) {}

  std::variant<T, std::exception_ptr> content_;
};

template <>
class Outcome<void> {
 public:
  static Outcome success() { return Outcome(nullptr); }
  static Outcome failure(std::exception_ptr error) { return Outcome(std::move(error)); }
  template <class Work>
  static Outcome capture(Work& work) {
    try {
      work();
      return success();
    } catch (...) {
      return failure(std::current_exception());
    }
  }

  bool ok() const { return error_ == nullptr; }
  void value() const {
    if (!ok()) std::rethrow_exception(error_);
  }
  std::exception_ptr error() const { return error_; }
  std::string errorDescription() const { return describe(error_); }
  template <class E>
  std::optional<E> errorAs() const {
    return detail::errorAs<E>(error_);
  }

 private:
  explicit Outcome(std::exception_ptr error) : error_(std::move(error)) {}
  std::exception_ptr error_;
};

}  // namespace hearthwall
