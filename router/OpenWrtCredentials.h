#pragma once
// How to reach and log in to an OpenWrt router, and the one place where the typed router address
// becomes the web address to which the admin password is posted. A plain value, any thread.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/URL.h"

namespace hearthwall {

struct OpenWrtCredentials {
  // The router's address as the user typed it: host or host:port, without scheme or path.
  std::string host;
  // https when true; plain http otherwise.
  bool useHTTPS = false;
  std::string username;
  std::string password;

  // "<scheme>://<host>/ubus", or nothing when the host is not a plain router address (see
  // isRouterHost): the text typed by the user decides where the password goes, so nothing else
  // (a path, a query, user information, a second address) may ride along in it.
  std::optional<URL> endpoint() const;

  friend bool operator==(const OpenWrtCredentials&, const OpenWrtCredentials&) = default;
};

// Printed for test failures and diagnostics without the password.
std::ostream& operator<<(std::ostream& out, const OpenWrtCredentials& credentials);

// Whether `host` is exactly a host with an optional port: a dotted-quad IPv4 address (no leading
// zeros), a DNS name of letters, digits and hyphens whose last label is not all digits, or an
// IPv6 address in brackets (a zone as "%25<zone>"); then optionally ":" and a port 1 to 65535.
bool isRouterHost(std::string_view host);

}  // namespace hearthwall
