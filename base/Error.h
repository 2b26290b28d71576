#pragma once
// Typed errors: every failure the system reports is one case of a small enumeration with a fixed
// English message. The exception carries both, so callers can branch on the case and show the text.
#include <stdexcept>
#include <string>

namespace hearthwall {

template <class Kind>
class TypedError : public std::runtime_error {
 public:
  TypedError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }
  std::string message() const { return what(); }

 private:
  Kind kind_;
};

}  // namespace hearthwall
