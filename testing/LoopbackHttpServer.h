#pragma once
// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port for tests of HTTP clients: plain or
// HTTPS with a throwaway self-signed certificate, one request per connection, every request kept.
// The test's handler decides each response, and may also answer slowly, never, with a wrong
// announced length or without any length. It runs on a thread of its own; the handler is called
// there, one request at a time. Made and destroyed by the test's thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace hearthwall {

struct LoopbackHttpRequest {
  std::string method;
  // The request target as sent, "/ubus".
  std::string target;
  // In the order received, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (any case), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

struct LoopbackHttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The Content-Length to announce instead of the body's own length.
  std::optional<std::size_t> announcedLength;
  // No Content-Length at all: the body ends when the connection closes.
  bool closeDelimited = false;
  // Write nothing: the request stays unanswered until the server stops.
  bool silent = false;
  // Write exactly these bytes in place of an HTTP response, then close: another protocol's server
  // on the port (an SSH banner).
  std::optional<std::string> raw;
  // After writing, keep the connection open until the server stops (a body shorter than its
  // announced length then never completes).
  bool keepOpen = false;

  // Another protocol's answer: `bytes` as they stand, no status line or headers.
  static LoopbackHttpResponse notHttp(std::string bytes) {
    LoopbackHttpResponse response;
    response.raw = std::move(bytes);
    return response;
  }

  // A plain answer: the status, the body with its length, and any further headers.
  static LoopbackHttpResponse with(int status, std::string body,
                                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    LoopbackHttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
  }
};

// A self-signed certificate for 127.0.0.1 and "localhost" with its key, made once per test
// process with the `openssl` command in a private temporary folder. Trusting `certificateFile`
// as the only authority makes it verify.
struct TestCertificate {
  std::string certificateFile;
  std::string keyFile;

  static const TestCertificate& shared();
};

class LoopbackHttpServer {
 public:
  enum class Scheme { http, https };
  using Handler = std::function<LoopbackHttpResponse(const LoopbackHttpRequest&)>;

  explicit LoopbackHttpServer(Handler handler, Scheme scheme = Scheme::http);
  // Stops answering, closes every connection (silent and kept-open ones too) and joins the thread.
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string authority() const;
  // "http://127.0.0.1:<port><path>" (or https).
  std::string url(std::string_view path = "/") const;
  // The PEM file that verifies this server's certificate (HTTPS only).
  const std::string& certificateFile() const { return TestCertificate::shared().certificateFile; }

  // Every complete request received so far, in order.
  std::vector<LoopbackHttpRequest> requests() const;

 private:
  struct Engine;

  Scheme scheme_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Engine> engine_;
  std::thread thread_;
};

}  // namespace hearthwall
