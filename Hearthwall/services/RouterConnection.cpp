/*
 * Turns a router error into the failed connection the screens show, with its description as the
 * message.
 */
#include "Hearthwall/services/RouterConnection.h"

#include "Hearthwall/services/Outcome.h"
#include "router/RouterError.h"

namespace hearthwall {

RouterConnection RouterConnection::failedWith(const std::exception_ptr& error) {
  // Stays so for errors of other types and for kinds not named below.
  Reason reason = Reason::router;
  if (const auto router = detail::errorAs<RouterError>(error)) {
    if (router->kind() == RouterErrorKind::badCredentials) reason = Reason::passwordRefused;
    if (router->kind() == RouterErrorKind::unexpectedResponse) reason = Reason::unreadableAnswer;
  }
  return failed(describe(error), reason);
}

}  // namespace hearthwall
