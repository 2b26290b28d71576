#include "testing/LoopbackHttpServer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/ProcessRunner.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {

namespace {

using asio::ip::tcp;
constexpr auto noThrow = asio::experimental::as_tuple(asio::use_awaitable);
// Enough for any test's request head; a longer one is dropped.
constexpr std::size_t maxHeadBytes = 64 * 1024;
// Clients in tests run at once on a few threads; one thread per such client keeps a handler that
// waits (to hold a request back) from stalling the others.
constexpr int serverThreads = 4;

bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The request line and headers; nothing when they do not parse.
std::optional<LoopbackHttpRequest> parseHead(std::string_view head) {
  LoopbackHttpRequest request;
  auto lineEnd = head.find("\r\n");
  const std::string_view requestLine = head.substr(0, lineEnd);
  const auto firstSpace = requestLine.find(' ');
  const auto secondSpace = requestLine.find(' ', firstSpace + 1);
  if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) return std::nullopt;
  request.method = std::string(requestLine.substr(0, firstSpace));
  request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
  while (lineEnd != std::string_view::npos) {
    const auto start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
  }
  return request;
}

std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string responseHead(const LoopbackHttpResponse& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (!response.closeDelimited) {
    head += "Content-Length: " + std::to_string(response.announcedLength.value_or(response.body.size())) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

std::optional<std::string> LoopbackHttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

const TestCertificate& TestCertificate::shared() {
  static const TemporaryDirectory directory("hearthwall-cert-");
  static const TestCertificate certificate = [] {
    TestCertificate made{directory.file("certificate.pem"), directory.file("key.pem")};
    const auto result = runProcess(
        "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", made.keyFile,
         "-out", made.certificateFile, "-days", "2", "-subj", "/CN=Hearthwall loopback test", "-addext",
         "subjectAltName=IP:127.0.0.1,DNS:localhost"},
        ProcessRunOptions{std::chrono::seconds(30)});
    if (result.exitStatus != 0) throw std::runtime_error("openssl could not make a test certificate: " + result.output);
    return made;
  }();
  return certificate;
}

struct LoopbackHttpServer::Engine {
  Engine(Handler handler, Scheme scheme)
      : handler(std::move(handler)), acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    if (scheme == Scheme::https) {
      const auto& certificate = TestCertificate::shared();
      tls.use_certificate_chain_file(certificate.certificateFile);
      tls.use_private_key_file(certificate.keyFile, asio::ssl::context::pem);
    }
  }

  asio::awaitable<void> accept(Scheme scheme) {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(noThrow);
      if (error) co_return;
      if (scheme == Scheme::https) {
        asio::co_spawn(io, serveTls(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(io, servePlain(std::move(socket)), asio::detached);
      }
    }
  }

  asio::awaitable<void> servePlain(tcp::socket socket) {
    if (const auto response = co_await exchange(socket)) {
      if (co_await finish(socket, *response)) {
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
      }
    }
  }

  asio::awaitable<void> serveTls(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    auto [handshakeError] = co_await stream.async_handshake(asio::ssl::stream_base::server, noThrow);
    // A client that refuses the certificate ends here, having sent no request.
    if (handshakeError) co_return;
    if (const auto response = co_await exchange(stream)) {
      // close_notify marks the end of a body without announced length.
      if (co_await finish(stream, *response)) co_await stream.async_shutdown(noThrow);
    }
  }

  // Reads one request, keeps it and asks the handler; nothing for a request that is incomplete.
  template <class Stream>
  asio::awaitable<std::optional<LoopbackHttpResponse>> exchange(Stream& stream) {
    std::string buffer;
    auto [readError, headLength] = co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer, maxHeadBytes),
                                                                   "\r\n\r\n", noThrow);
    if (readError) co_return std::nullopt;
    auto request = parseHead(std::string_view(buffer).substr(0, headLength));
    if (!request) co_return std::nullopt;
    const std::size_t bodyLength = std::stoul(request->header("Content-Length").value_or("0"));
    request->body = buffer.substr(headLength);
    if (request->body.size() < bodyLength) {
      const std::size_t missing = bodyLength - request->body.size();
      std::string rest(missing, '\0');
      auto [bodyError, read] = co_await asio::async_read(stream, asio::buffer(rest), noThrow);
      if (bodyError) co_return std::nullopt;
      request->body += rest;
    }
    {
      std::lock_guard lock(mutex);
      requests.push_back(*request);
    }
    co_return handler(*request);
  }

  // Writes the response; false when the connection is to be left as it is until the end.
  template <class Stream>
  asio::awaitable<bool> finish(Stream& stream, const LoopbackHttpResponse& response) {
    if (!response.silent) {
      const std::string bytes = response.raw ? *response.raw : responseHead(response) + response.body;
      auto [writeError, written] = co_await asio::async_write(stream, asio::buffer(bytes), noThrow);
      if (writeError) co_return false;
    }
    if (response.silent || response.keepOpen) {
      asio::steady_timer untilStopped(io, std::chrono::hours(24));
      co_await untilStopped.async_wait(noThrow);
      co_return false;
    }
    co_return true;
  }

  Handler handler;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor;
  mutable std::mutex mutex;
  std::vector<LoopbackHttpRequest> requests;
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, Scheme scheme)
    : scheme_(scheme), engine_(std::make_unique<Engine>(std::move(handler), scheme)) {
  port_ = engine_->acceptor.local_endpoint().port();
  asio::co_spawn(engine_->io, engine_->accept(scheme), asio::detached);
  thread_ = std::thread([this] {
    std::vector<std::thread> helpers;
    for (int index = 1; index < serverThreads; ++index) helpers.emplace_back([this] { engine_->io.run(); });
    engine_->io.run();
    for (auto& helper : helpers) helper.join();
  });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  engine_->io.stop();
  thread_.join();
}

std::string LoopbackHttpServer::authority() const { return "127.0.0.1:" + std::to_string(port_); }

std::string LoopbackHttpServer::url(std::string_view path) const {
  return (scheme_ == Scheme::https ? "https://" : "http://") + authority() + std::string(path);
}

std::vector<LoopbackHttpRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(engine_->mutex);
  return engine_->requests;
}

}  // namespace hearthwall
