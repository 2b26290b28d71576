#include "router/RouterError.h"

#include <ostream>

namespace hearthwall {

RouterError::RouterError(RouterErrorKind kind, const std::string& message, std::string text, std::int64_t code)
    : TypedError(kind, message), text_(std::move(text)), code_(code) {}

RouterError RouterError::unreachable(const std::string& text) {
  return RouterError(RouterErrorKind::unreachable, "Couldn't reach the router: " + text, text);
}

RouterError RouterError::permissionDenied(const std::string& objectMethod) {
  return RouterError(RouterErrorKind::permissionDenied,
                     "The router account isn't allowed to call " + objectMethod +
                         ". Log in as root, or grant it in /usr/share/rpcd/acl.d.",
                     objectMethod);
}

RouterError RouterError::unsupported(const std::string& text) {
  return RouterError(RouterErrorKind::unsupported,
                     "The router doesn't support " + text + ". Is this OpenWrt 21.02 or newer with LuCI installed?",
                     text);
}

RouterError RouterError::unexpectedResponse(const std::string& text) {
  return RouterError(RouterErrorKind::unexpectedResponse, "The router sent an unexpected response (" + text + ").",
                     text);
}

RouterError RouterError::rpc(std::int64_t code, const std::string& message) {
  return RouterError(RouterErrorKind::rpc, "Router error " + std::to_string(code) + ": " + message, message, code);
}

RouterError RouterError::reloadFailed(const std::string& text) {
  return RouterError(RouterErrorKind::reloadFailed,
                     "The block was saved on the router but its firewall couldn't be reloaded: " + text, text);
}

RouterError RouterError::badCredentials() {
  return RouterError(RouterErrorKind::badCredentials, "The router rejected the username or password.", {});
}

std::ostream& operator<<(std::ostream& out, const RouterError& error) { return out << error.what(); }

UbusFailure sessionExpired() {
  return UbusFailure(UbusFailureKind::sessionExpired, "The router's login session expired.");
}

}  // namespace hearthwall
