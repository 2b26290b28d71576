#pragma once
// Why a decoded filter configuration is refused: the seven reasons with their fixed messages, which
// the daemon sends back to the app as the failure text of an apply. FilterConfiguration::validate
// (declared with the document) checks them in a fixed order; a pure function for any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/Error.h"
#include "core/FilterConfiguration.h"

namespace hearthwall {

class FilterConfiguration::ValidationError : public TypedError<FilterConfiguration::ValidationErrorKind> {
 public:
  using Kind = FilterConfiguration::ValidationErrorKind;

  // "Unsupported filter configuration version <version>."
  static ValidationError unsupportedSchema(std::int64_t version);
  // "“<text>” isn't a valid upstream resolver IPv4 address." (upstream and fallback alike)
  static ValidationError invalidUpstream(std::string text);
  // "“<domain>” isn't a valid domain."
  static ValidationError invalidDomain(std::string domain);
  // "Too many domain rules (<count>)."
  static ValidationError tooManyRules(std::int64_t count);
  // "Blocklist URLs must use HTTPS (“<url>”)."
  static ValidationError insecureBlocklistURL(std::string url);
  // "Too many <what> (<count>; at most <bound>)." for any other list past its bound
  // (FilterConfiguration's max… constants); `what` names it ("devices", "schedule windows", …).
  static ValidationError tooManyEntries(std::string what, std::int64_t count, std::int64_t bound);
  // "The schedule “<name>” lists <day> in “days”: weekdays are 1 (Sunday) to 7 (Saturday)."
  static ValidationError invalidScheduleDay(std::int64_t day, std::string_view name);

  // The number of unsupportedSchema, tooManyRules and invalidScheduleDay, the list's name for
  // tooManyEntries, the text of the other cases.
  const std::variant<std::int64_t, std::string>& payload() const noexcept { return payload_; }

  friend bool operator==(const ValidationError& a, const ValidationError& b) {
    return a.kind() == b.kind() && a.payload_ == b.payload_;
  }

 private:
  ValidationError(Kind kind, std::variant<std::int64_t, std::string> payload, const std::string& message)
      : TypedError(kind, message), payload_(std::move(payload)) {}

  std::variant<std::int64_t, std::string> payload_;
};

}  // namespace hearthwall
