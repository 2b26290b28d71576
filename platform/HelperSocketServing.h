#pragma once
// What serving the control socket takes (HelperSocket.h tells the whole of it): the header sizes of
// its wire, the errors of making and serving the socket, the handler that answers its requests and
// the server's options. HelperSocket.h, the control socket's interface, includes it; the server's
// own parts (HelperSocketParts.h) build on it without that interface above them.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/Error.h"
#include "platform/Framing.h"
#include "platform/Logger.h"
#include "platform/PeerCredentials.h"

namespace hearthwall {

namespace HelperWire {

inline constexpr std::size_t requestHeaderSize = 5;  // operation byte + length
inline constexpr std::size_t replyHeaderSize = 4;    // length

using Framing::decodeLength;
using Framing::encodeLength;

}  // namespace HelperWire

enum class HelperSocketErrorKind {
  // The path does not fit a socket address (108 bytes with its terminator).
  pathTooLong,
  // The socket's folder is not a private folder of this user (it is shared, world-writable or
  // not a folder at all), so its permissions cannot protect the socket.
  unsafeDirectory,
  // Something other than a socket is in the way at the socket's path.
  notASocket,
  // Another process accepts connections on the socket: a second daemon must not take it over.
  alreadyServed,
  // A system call failed; the message names it.
  systemCallFailed,
};
using HelperSocketError = TypedError<HelperSocketErrorKind>;

// What the server does with one request. Called on the event loop; must not block.
class HelperRequestHandler {
 public:
  // Sends the reply blob and closes the connection. Callable once, from any thread.
  using Reply = std::function<void(std::vector<std::uint8_t>)>;

  virtual ~HelperRequestHandler() = default;
  // The largest body read for `operation` (bytes); nothing for an operation the handler does
  // not know, whose connection is closed without a reply.
  virtual std::optional<std::size_t> bodyLimit(std::uint8_t operation) const = 0;
  // The room of the request bodies' bound (HelperSocketOptions::maxBodyBytes) that a request of
  // `operation` declaring `length` bytes (within bodyLimit) holds from its length to its reply:
  // what reading and serving it may take, in the bound's bytes. Its length by default.
  virtual std::size_t bodyRoom(std::uint8_t operation, std::uint32_t length) const {
    (void)operation;
    return length;
  }
  // One request: its operation, the length it declared and its body, or no body when the
  // declared length was over bodyLimit (then nothing of it was read).
  virtual void serve(std::uint8_t operation, std::uint32_t declaredLength,
                     std::optional<std::vector<std::uint8_t>> body, Reply reply) = 0;
};

struct HelperSocketOptions {
  std::string path;
  // Folder 0750 and socket 0660 with this group; without one, folder 0700 and socket 0600.
  std::optional<gid_t> group;
  // Checked before anything is read; a refused peer is logged and disconnected.
  std::shared_ptr<const PeerRequirement> requirement;
  // From accepting a connection to having its whole request.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)};
  // From having a reply to the peer taking all of it.
  std::chrono::milliseconds replyTimeout{std::chrono::seconds(10)};
  // Connections served at once, and of them at most maxConnectionsPerPeer of one user; further
  // peers wait for a slot, accepted, before their request deadline starts. Of the waiting places
  // no user holds more than another may claim back: a user with fewer waiting takes the place of
  // the newest waiting connection of the user with the most, so one member's idle connections
  // never keep another member (or root) waiting.
  std::size_t maxConnections = 16;
  std::size_t maxConnectionsPerPeer = 4;
  std::size_t maxWaitingConnections = 256;
  // Bytes of request bodies the served connections hold at once, each counted at the room the
  // handler names for its declared length (HelperRequestHandler::bodyRoom) from its request's
  // length until its connection ends (the reply sent, so the handler's work on the body is
  // covered). A request whose body would pass the bound waits before its body is read, its slot
  // given up meanwhile for a place among the waiting bodies (as many as the slots, in all and of
  // one user; past them it waits keeping its slot), so requests waiting their turn keep no status
  // request out; waiting bodies go by user in turn (HelperSocketAdmission::reserveBody); its
  // request deadline starts again when it goes on; a body larger than the whole bound goes alone.
  // Requests without a body never wait. Without it sixteen connections could each hold a
  // configuration and the handler's decoded and compiled copies of it.
  std::size_t maxBodyBytes = 64 * 1024 * 1024;
  // A connection whose body may be read but whose peer sends under 64 KiB of it in this long while
  // another body waits for room is dropped: a stalled or trickling sender must not keep every other
  // member's request waiting out its whole request deadline. Alone it may take its time.
  std::chrono::milliseconds bodyStallTimeout{std::chrono::milliseconds(500)};
  // The connection log ("Accepted control socket connection from pid %d" and refusals).
  std::shared_ptr<Logger> logger;
};

}  // namespace hearthwall
