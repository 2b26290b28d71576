#pragma once
// The connectivity checklist's DNS probe: one standard query over UDP to a DNS server, sent the
// way a device on the network sends it, and the reply's bytes as they came. The reply is not
// matched against the query (its id and question are not compared): the checklist reads only its
// answers. Blocking for up to its time limit, so the tester runs it on a worker; no state.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Error.h"
#include "core/DNSMessage.h"

namespace hearthwall {

enum class ProbeErrorKind { timeout, invalidAddress };

class ProbeError : public TypedError<ProbeErrorKind> {
 public:
  // "No answer within 3 seconds." (the checklist always waits 3 s, whatever a caller passes).
  static ProbeError timeout() { return ProbeError(ProbeErrorKind::timeout, "No answer within 3 seconds."); }
  // "Invalid server address."
  static ProbeError invalidAddress() { return ProbeError(ProbeErrorKind::invalidAddress, "Invalid server address."); }

 private:
  using TypedError::TypedError;
};

namespace DNSProbe {

// Asks `server` (dotted-quad IPv4 text) on `port` for `name` and `type` under a random message id
// and returns the first reply. Throws ProbeError: invalidAddress before anything is sent (a server
// text that is not an IPv4 address, a port outside 1-65535), timeout when nothing came back within
// `timeout`; or the socket's SystemCallError ("recv failed: Connection refused").
DNSBytes query(std::string_view server, std::int64_t port, std::string_view name, std::uint16_t type,
               std::chrono::milliseconds timeout);

}  // namespace DNSProbe
}  // namespace hearthwall
