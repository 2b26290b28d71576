#pragma once
// A clean-up a router is owed: Hearthwall's block rules are still on a router the app no longer
// controls (the household switched to the DNS filter alone, or connected another router), and must
// come off. Kept in the store until they have, so a restart, a missing password or a router that
// is off for a while loses nothing: the router sync service records it, retries it at each start
// and tick, and deletes it once the router holds none of the rules. It names the router as the
// app reached it (address, scheme, account) and the keyring item of its password, which stays
// while the removal is owed. A stored record of the household model; main thread only.
#include <optional>
#include <string>

#include "HearthwallData/Record.h"
#include "base/Moment.h"

namespace hearthwall {

class RouterRemoval final : public Record {
 public:
  RouterRemoval(UUID id, std::string host, bool useHTTPS, std::string username, std::optional<std::string> keyringRef,
                Moment recordedAt)
      : Record(id),
        host(std::move(host)),
        useHTTPS(useHTTPS),
        username(std::move(username)),
        keyringRef(std::move(keyringRef)),
        recordedAt(recordedAt) {}

  // The router's address as the app reached it (host[:port]).
  std::string host;
  bool useHTTPS = false;
  // The login account of the router's API.
  std::string username;
  // Account name of the keyring item that holds the router's password; none when it was missing.
  std::optional<std::string> keyringRef;
  // When the app stopped controlling the router.
  Moment recordedAt;
};

}  // namespace hearthwall
