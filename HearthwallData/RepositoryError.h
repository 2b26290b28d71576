#pragma once
// The repository's seven refusals, each with its fixed message, which the app shows as it stands.
// A refusal is raised before an edit changes anything. Plain values for the main thread.
#include <optional>
#include <string>

#include "base/Error.h"

namespace hearthwall {

enum class RepositoryErrorKind {
  duplicateName,
  invalidDomain,
  invalidBlocklistURL,
  emptyName,
  unsupportedRule,
  cannotBlockThisComputer,
  noDaysSelected,
};

class RepositoryError : public TypedError<RepositoryErrorKind> {
 public:
  using Kind = RepositoryErrorKind;

  // "There's already a person called “<name>”."
  static RepositoryError duplicateName(std::string name);
  // "“<text>” isn't a website address. Try something like example.com."
  static RepositoryError invalidDomain(std::string text);
  // "“<text>” isn't an https:// address."
  static RepositoryError invalidBlocklistURL(std::string text);
  // "Enter a name."
  static RepositoryError emptyName();
  // "That kind of rule can't be added here."
  static RepositoryError unsupportedRule();
  // "This computer runs Hearthwall's filter, so it can't be blocked or paused."
  static RepositoryError cannotBlockThisComputer();
  // "Choose at least one day."
  static RepositoryError noDaysSelected();

  // The name or text of the first three cases, exactly as given (untrimmed); nothing otherwise.
  const std::optional<std::string>& payload() const noexcept { return payload_; }

  friend bool operator==(const RepositoryError& a, const RepositoryError& b) {
    return a.kind() == b.kind() && a.payload_ == b.payload_;
  }

 private:
  RepositoryError(Kind kind, std::optional<std::string> payload, const std::string& message)
      : TypedError(kind, message), payload_(std::move(payload)) {}

  std::optional<std::string> payload_;
};

}  // namespace hearthwall
