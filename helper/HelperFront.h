#pragma once
// The daemon's listener for the app: the control socket, whose peers must be root or members of the
// administrators group, and the mapping from each request's operation byte to the service object.
// Request bodies are bounded before they are read: a configuration up to 32 MiB, a query-log or
// statistics request up to 64 KiB, nothing for status and refresh. Runs on the event loop.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>

#include "helper/HelperService.h"
#include "platform/HelperSocket.h"
#include "platform/Logger.h"

namespace hearthwall {

class HelperFront final : public HelperRequestHandler {
 public:
  // The largest query-log or statistics request read (bytes); a larger one is malformed.
  static constexpr std::size_t maxQueryRequestSize = 64 * 1024;

  // The room of the control socket's body bound a configuration holds per byte it declares: its
  // text, and what decoding it and compiling its rules take beside the rules in force, as a share
  // of what the largest configuration takes. The whole room stands for the largest, about 140 MB
  // with its 32 MiB of text (some 4 bytes a byte of room). A rule takes up to about 530 bytes
  // decoded and compiled (see FilterConfiguration::maxBuiltDocumentBytes) and the shortest rule's
  // text about 15, so a text of nothing but short rules takes up to some 35 bytes a byte: 8 bytes
  // of room. Past an eighth of the largest it holds the whole room and goes alone, as the largest
  // does.
  static constexpr std::size_t configurationRoomPerByte = 8;

  explicit HelperFront(std::shared_ptr<HelperService> service) : service_(std::move(service)) {}

  std::optional<std::size_t> bodyLimit(std::uint8_t operation) const override;
  std::size_t bodyRoom(std::uint8_t operation, std::uint32_t length) const override;
  void serve(std::uint8_t operation, std::uint32_t declaredLength, std::optional<std::vector<std::uint8_t>> body,
             Reply reply) override;

 private:
  std::shared_ptr<HelperService> service_;
};

struct HelperListenerOptions {
  std::string socketPath;
  // Root and the administrators group when null.
  std::shared_ptr<const PeerRequirement> requirement;
  // The group that may use the socket; looked up by name when unset. Without one the socket is
  // root's alone.
  std::optional<gid_t> group;
  // The "control" category of the daemon's log when null.
  std::shared_ptr<Logger> logger;
};

// The socket's path, group, peer requirement and log for `options` (the group looked up by name).
HelperSocketOptions controlSocketOptions(const HelperListenerOptions& options);

// Serves `service` on a socket opened before (openHelperSocket with the same options), for a
// serving process that gave up root after root opened it. Throws HelperSocketError.
std::shared_ptr<HelperSocketServer> serveControlSocket(asio::io_context& context,
                                                       std::shared_ptr<HelperService> service, FileDescriptor listener,
                                                       const HelperSocketOptions& socket);

}  // namespace hearthwall
