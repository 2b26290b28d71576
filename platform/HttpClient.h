#pragma once
// HTTP and HTTPS requests to machines on the home network (a router's web API, a gateway's status
// pages) through libcurl: one blocking request per call, callable from any thread at once; each
// call owns its own transfer. Run it on a worker thread, never on an event loop or the UI thread.
//
// What every request is guaranteed:
// - only absolute "http" or "https" addresses with a host are contacted; plain "http" only when
//   the request allows it, so a caller that never allows it can never leak to a plain connection;
// - TLS certificates and host names are always verified (only the trusted authorities may be
//   chosen, for tests); a certificate the system does not trust is a transferFailed;
// - redirects are never followed: a 3xx status comes back to the caller like any other status;
// - proxies named in the environment are ignored: the peers are on the local network;
// - one time-out covers the whole request (name lookup, connection, TLS, sending, receiving);
// - the response body is capped while it arrives: a larger announced Content-Length is refused
//   before the body is read, and one byte past the cap stops the transfer (or, when the request
//   only wants the start of the body, the transfer stops there and the start is the body);
// - an answer that is not HTTP at all (another service on the port) is told apart from a
//   connection that failed;
// - nothing is cached, no cookies are kept, and no header is sent beyond the caller's own and
//   those HTTP itself needs (Host, Content-Length).
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/Error.h"
#include "platform/URL.h"

namespace hearthwall {

enum class HttpErrorKind {
  // The address is not an absolute http or https address with a host; nothing was sent.
  invalidAddress,
  // The address is plain http and the request did not allow it; nothing was sent.
  insecureAddress,
  // The request did not finish within its time-out.
  timedOut,
  // The body (announced or received) passed the request's cap; the transfer was stopped there.
  tooLarge,
  // Something answered, but not in HTTP (an SSH banner on port 80, a status line that does not
  // parse); the message is libcurl's description.
  notHttp,
  // Anything else that kept the request from completing (name lookup, connection refused, TLS
  // verification...); the message is libcurl's description.
  transferFailed,
};
using HttpError = TypedError<HttpErrorKind>;

enum class HttpMethod { get, post };

struct HttpHeader {
  std::string name;
  std::string value;

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  URL url;
  // Sent as given, in order. Names and values must not hold line breaks (std::invalid_argument).
  std::vector<HttpHeader> headers;
  // The body of a POST (sent even when empty); ignored for GET.
  std::string body;
  // Whether a plain "http" address may be contacted. Off by default: https is the rule.
  bool allowPlainHttp = false;
  // The whole request, start to last byte.
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  // Largest accepted response body in bytes.
  std::size_t maxResponseBytes = 1024 * 1024;
  // A longer body is no failure: its first maxResponseBytes are the body, and the rest is never
  // read (the transfer stops there). For callers that only look at the start of a page.
  bool truncateLongerBody = false;
};

struct HttpResponse {
  // Any HTTP status, 1xx excepted: redirects and errors are the caller's to judge.
  long statusCode = 0;
  // The body, whatever the status.
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocking. Throws HttpError.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

struct HttpClientOptions {
  // PEM file of trusted certificate authorities; empty uses the system's store. Tests point it at
  // their own throwaway certificate; verification itself cannot be switched off.
  std::string caFile;
};

std::shared_ptr<HttpClient> makeHttpClient(HttpClientOptions options = {});

}  // namespace hearthwall
