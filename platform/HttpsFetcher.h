#pragma once
// HTTPS downloads through libcurl: one blocking GET per call, for list files that arrive whole in
// memory. Certificate verification is always on; only the CA bundle can be chosen. Calls block, so
// callers run them on a worker thread; one fetcher may serve several threads at once.
#include <cstddef>
#include <memory>
#include <string>

#include "base/Error.h"
#include "platform/URL.h"

namespace hearthwall {

enum class HttpsFetchErrorKind {
  // The address is not an absolute "https" address; nothing was sent.
  insecureAddress,
  // The body (announced or received) passed the size limit; the transfer was stopped there.
  bodyTooLarge,
  // The transfer itself failed (name lookup, connection, TLS, redirect refused, idle time-out...).
  transferFailed,
};
using HttpsFetchError = TypedError<HttpsFetchErrorKind>;

struct HttpsFetchOptions {
  // Sent as the "User-Agent" header.
  std::string userAgent;
  // Largest accepted body in bytes (after content decoding); one byte more stops the transfer.
  std::size_t maxBodyBytes = 64u * 1024u * 1024u;
  // Seconds without a single byte arriving (or to connect) before the transfer is given up.
  long idleTimeoutSeconds = 60;
  // Seconds the whole transfer may take, however steadily bytes arrive: a host sending one byte a
  // second must not hold a caller for ever. 0: no limit.
  long totalTimeoutSeconds = 0;
  // PEM file of trusted certificate authorities; empty uses the system's store.
  std::string caFile;
  // Redirects followed at most (each one to an "https" address only).
  long maxRedirects = 10;
};

struct HttpsResponse {
  // The final HTTP status code.
  long statusCode = 0;
  // The body when the status is 200; other statuses are not read past their first bytes.
  std::string body;
};

class HttpsFetcher {
 public:
  virtual ~HttpsFetcher() = default;
  // Blocking GET. Throws HttpsFetchError, or std::system_error (ENOMEM, EAGAIN) when this computer
  // ran short of memory or of a thread for the transfer; any HTTP status is returned for the caller
  // to judge.
  virtual HttpsResponse get(const URL& url) = 0;
};

std::shared_ptr<HttpsFetcher> makeHttpsFetcher(HttpsFetchOptions options);

}  // namespace hearthwall
