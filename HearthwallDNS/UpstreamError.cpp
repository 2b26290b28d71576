#include "HearthwallDNS/UpstreamError.h"

#include <string>

namespace hearthwall {

std::string_view upstreamErrorMessage(UpstreamErrorKind kind) {
  switch (kind) {
    case UpstreamErrorKind::timeout: return "The upstream resolver didn't answer in time.";
    case UpstreamErrorKind::connectionClosed: return "The upstream resolver closed the connection.";
    case UpstreamErrorKind::invalidQuery: return "The query was malformed.";
    case UpstreamErrorKind::tooManyQueries: return "Too many queries are waiting for the upstream resolver.";
  }
  return "The upstream resolver failed.";
}

UpstreamError upstreamError(UpstreamErrorKind kind) {
  return UpstreamError(kind, std::string(upstreamErrorMessage(kind)));
}

}  // namespace hearthwall
