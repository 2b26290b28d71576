#include "base/ResourceFailure.h"

#include <cerrno>
#include <new>
#include <string_view>
#include <system_error>

namespace hearthwall {

namespace {

// The errno value `code` carries, whoever reported it. asio reports a thread it could not make, or
// a socket short of buffers, in a system category of its own ("thread: Resource temporarily
// unavailable"), whose values are errno values but which, as Debian's asio is built, names no
// portable condition; other libraries' categories may name one.
std::optional<int> errnoValue(const std::error_code& code) {
  const auto& category = code.category();
  if (category == std::generic_category() || category == std::system_category() ||
      std::string_view(category.name()) == "asio.system") {
    return code.value();
  }
  const std::error_condition condition = code.default_error_condition();
  if (condition.category() == std::generic_category()) return condition.value();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resourceShortage(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "there wasn't enough memory";
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  if (!system) return std::nullopt;
  const auto value = errnoValue(system->code());
  if (!value) return std::nullopt;
  switch (*value) {
    case ENOMEM:
    case ENOBUFS: return "there wasn't enough memory";
    // A thread that can't be made (its stack can't be mapped, or the process's limit is reached).
    case EAGAIN: return "there wasn't enough memory to start a task";
    case EMFILE:
    case ENFILE: return "too many files were open";
    default: return std::nullopt;
  }
}

std::optional<std::string> resourceShortage(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return resourceShortage(caught);
  } catch (...) {
    return std::nullopt;
  }
}

std::string describeFailure(const std::exception& error) { return resourceShortage(error).value_or(error.what()); }

std::string describeFailure(const std::exception_ptr& error) {
  if (!error) return "an unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return describeFailure(caught);
  } catch (...) {
    return "an unknown error";
  }
}

}  // namespace hearthwall
