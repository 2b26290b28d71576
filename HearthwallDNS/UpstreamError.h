#pragma once
// How a forward to an upstream resolver fails: the typed error the resolver and its socket pool
// throw, with the fixed texts. Plain values; any thread.
#include <string_view>

#include "base/Error.h"

namespace hearthwall {

enum class UpstreamErrorKind {
  timeout,
  connectionClosed,
  invalidQuery,
  // Every one of the 65,536 ids is waiting for a reply on this resolver.
  tooManyQueries,
};
using UpstreamError = TypedError<UpstreamErrorKind>;

std::string_view upstreamErrorMessage(UpstreamErrorKind kind);
UpstreamError upstreamError(UpstreamErrorKind kind);

}  // namespace hearthwall
