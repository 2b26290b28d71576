#pragma once
// How the app reaches the daemon: one request and its reply blob over a connection of its own,
// blocking, on a worker. The real transport is the control socket, whose server must be
// root or the daemon's own system user before anything is sent, and which only the household's
// administrators (the "hearthwall" group) may use: a user outside it is told how to join. Tests
// put a scripted daemon in its place. Implementations may be called from several workers at once.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/HelperPayloads.h"
#include "platform/PeerCredentials.h"

namespace hearthwall {

class HelperTransport {
 public:
  virtual ~HelperTransport() = default;
  // Sends `body` as `operation` and returns the reply blob (empty: the daemon could not encode
  // its reply), within `timeLimit` for the whole exchange. Throws HelperClientError (connectFailed,
  // accessDenied, untrustedPeer, noReply, timedOut, ...) with the connection's own message.
  virtual HelperBlob exchange(HelperOperation operation, const HelperBlob& body,
                              std::chrono::milliseconds timeLimit) = 0;
};

// What the app demands of the daemon's end of the socket: root, or the daemon's system user
// "hearthwall-dns" when the system has one (root only otherwise).
std::shared_ptr<const PeerRequirement> daemonPeerRequirement();

// What a user the socket's permissions keep out must do: join the administrators' group. The hint
// is the title ("Your account isn't in the hearthwall group"), ". ", then the command.
std::string administratorGroupHint(std::string_view userName);
std::string administratorGroupTitle();
std::string administratorGroupCommand(std::string_view userName);

// The control socket at `path`. `requirement` is asked anew for every call, so a daemon user
// created after the app started is known at the next call.
std::shared_ptr<HelperTransport> makeHelperSocketTransport(
    std::string path, std::function<std::shared_ptr<const PeerRequirement>()> requirement = daemonPeerRequirement);

}  // namespace hearthwall
