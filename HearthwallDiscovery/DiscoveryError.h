#pragma once
// The one error type of network discovery: each case with the fixed message the app shows. The
// network facts, the ping sweep, the service browse and the gateway client raise it; the scan files
// each failed source's message under that source, and tells an unsupported router from an
// unreachable one by its case. A plain value; any thread may make or read one.
#include <cstdint>
#include <string>

#include "base/Error.h"

namespace hearthwall {

enum class DiscoveryErrorKind {
  notOnLocalNetwork,  // text(): the interface's name
  system,             // text(): the call; number(): errno
  routerHTTPStatus,   // number(): the status code
  routerUnreachable,  // text(): what the transfer reported
  noActiveNetwork,
  localNetworkDenied,
  routerUnrecognized,
};

class DiscoveryError : public TypedError<DiscoveryErrorKind> {
 public:
  // "The active interface (<interface>) has no local IPv4 network to scan."
  static DiscoveryError notOnLocalNetwork(std::string interface);
  // "<call> failed: <strerror(code)>"
  static DiscoveryError system(std::string call, std::int32_t code);
  // "The router's device list returned HTTP <status>."
  static DiscoveryError routerHTTPStatus(long status);
  // "Couldn't reach the router: <description>"
  static DiscoveryError routerUnreachable(std::string description);
  // "This computer isn't connected to a network."
  static DiscoveryError noActiveNetwork();
  // "Hearthwall isn't allowed to access the local network. …" (see the .cpp for the text)
  static DiscoveryError localNetworkDenied();
  // "The router's device list page wasn't in a format Hearthwall understands."
  static DiscoveryError routerUnrecognized();

  // The case's text payload (interface, call or description); empty for the others.
  const std::string& text() const noexcept { return text_; }
  // The case's number payload (errno or status code); 0 for the others.
  long number() const noexcept { return number_; }

  // Same case with equal payloads.
  friend bool operator==(const DiscoveryError& a, const DiscoveryError& b) {
    return a.kind() == b.kind() && a.text_ == b.text_ && a.number_ == b.number_;
  }

 private:
  DiscoveryError(DiscoveryErrorKind kind, const std::string& message, std::string text, long number)
      : TypedError(kind, message), text_(std::move(text)), number_(number) {}

  std::string text_;
  long number_ = 0;
};

}  // namespace hearthwall
