#pragma once
// The router library's failures, each with the fixed message the app shows unchanged, and the ubus
// client's one failure of its own (an expired login session). Plain values, any thread.
#include <cstdint>
#include <iosfwd>
#include <string>

#include "base/Error.h"

namespace hearthwall {

enum class RouterErrorKind {
  // No response (network, time-out, TLS), or an address that forms no endpoint.
  unreachable,
  // The router account may not call a ubus object's method ("uci.set").
  permissionDenied,
  // The router lacks a ubus object or method, or the web API itself.
  unsupported,
  // The reply was not what ubus sends.
  unexpectedResponse,
  // A JSON-RPC error or a ubus status without a case of its own.
  rpc,
  // The rules were committed but the firewall did not reload.
  reloadFailed,
  // The login was refused.
  badCredentials,
};

class RouterError : public TypedError<RouterErrorKind> {
 public:
  static RouterError unreachable(const std::string& text);
  static RouterError permissionDenied(const std::string& objectMethod);
  static RouterError unsupported(const std::string& text);
  static RouterError unexpectedResponse(const std::string& text);
  static RouterError rpc(std::int64_t code, const std::string& message);
  static RouterError reloadFailed(const std::string& text);
  static RouterError badCredentials();

  // The case's text (for rpc its message); empty for badCredentials.
  const std::string& text() const { return text_; }
  // The code of rpc; 0 otherwise.
  std::int64_t code() const { return code_; }

  friend bool operator==(const RouterError& a, const RouterError& b) {
    return a.kind() == b.kind() && a.text_ == b.text_ && a.code_ == b.code_;
  }

 private:
  RouterError(RouterErrorKind kind, const std::string& message, std::string text, std::int64_t code = 0);

  std::string text_;
  std::int64_t code_ = 0;
};

// Prints the message (test failures show it).
std::ostream& operator<<(std::ostream& out, const RouterError& error);

enum class UbusFailureKind {
  // The router answered JSON-RPC error -32002: the login session is no longer valid. The client
  // renews it once per call; it leaves the client only when the renewal meets it again.
  sessionExpired,
};
using UbusFailure = TypedError<UbusFailureKind>;

UbusFailure sessionExpired();

}  // namespace hearthwall
