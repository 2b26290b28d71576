#pragma once
// A loopback HTTPS server for download tests: `openssl s_server -HTTP` on 127.0.0.1 and an
// ephemeral port, serving files that hold whole raw HTTP responses, with a certificate issued by a
// throwaway test authority. Keys and certificates are made at start-up in a temporary directory
// and vanish with it. Connections are served one at a time.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "testing/Files.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {

class TlsTestServer {
 public:
  TlsTestServer();
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  // Serves `rawResponse` (status line, headers, blank line, body) at "/<name>".
  void serve(const std::string& name, std::string_view rawResponse);
  // A 200 response with the body, and its length announced or not.
  void serveBody(const std::string& name, std::string_view body, bool announceLength = true);

  std::string url(std::string_view name) const;
  std::uint16_t port() const { return port_; }
  // The authority that issued the server's certificate.
  std::string caFile() const { return directory_.file("ca.pem"); }
  // Another authority, which did not.
  std::string strangerCaFile() const { return directory_.file("stranger.pem"); }

 private:
  TemporaryDirectory directory_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace hearthwall
