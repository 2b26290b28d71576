#include "helper/HelperFront.h"

#include <algorithm>

#include "core/Constants.h"

namespace hearthwall {

std::optional<std::size_t> HelperFront::bodyLimit(std::uint8_t operation) const {
  const auto known = helperOperation(operation);
  if (!known) return std::nullopt;
  switch (*known) {
    case HelperOperation::applyConfiguration: return HelperRequests::maxConfigurationSize;
    case HelperOperation::fetchQueryLog:
    case HelperOperation::fetchQueryStats: return maxQueryRequestSize;
    case HelperOperation::getStatus:
    case HelperOperation::refreshBlocklists: return 0;
  }
  return std::nullopt;
}

std::size_t HelperFront::bodyRoom(std::uint8_t operation, std::uint32_t length) const {
  if (helperOperation(operation) != HelperOperation::applyConfiguration) return length;
  return std::min<std::size_t>(std::size_t{length} * configurationRoomPerByte, HelperRequests::maxConfigurationSize);
}

void HelperFront::serve(std::uint8_t operation, std::uint32_t declaredLength,
                        std::optional<std::vector<std::uint8_t>> body, Reply reply) {
  const auto known = helperOperation(operation);
  if (!known) return;
  switch (*known) {
    case HelperOperation::getStatus: service_->getStatus(std::move(reply)); return;
    case HelperOperation::applyConfiguration:
      if (body) {
        service_->applyConfiguration(std::move(*body), std::move(reply));
      } else {
        service_->refuseConfiguration(declaredLength, std::move(reply));
      }
      return;
    // An unread oversized request is handed on as an empty one, which is malformed.
    case HelperOperation::fetchQueryLog: service_->fetchQueryLog(body.value_or(HelperBlob{}), std::move(reply)); return;
    case HelperOperation::fetchQueryStats:
      service_->fetchQueryStats(body.value_or(HelperBlob{}), std::move(reply));
      return;
    case HelperOperation::refreshBlocklists: service_->refreshBlocklists(std::move(reply)); return;
  }
}

HelperSocketOptions controlSocketOptions(const HelperListenerOptions& options) {
  auto logger = options.logger ? options.logger
                               : makeSystemLogger(std::string(HearthwallConstants::helperBundleIdentifier), "control");
  auto group = options.group;
  if (!group) {
    group = groupID(std::string(HearthwallConstants::administratorGroup));
    if (!group) {
      logger->error(formatLog("Group %s does not exist; only root may use the control socket",
                              std::string(HearthwallConstants::administratorGroup).c_str()));
    }
  }
  HelperSocketOptions socket;
  socket.path = options.socketPath;
  socket.group = group;
  socket.requirement = options.requirement ? options.requirement : std::make_shared<AdministratorRequirement>(group);
  socket.logger = logger;
  // Room for one largest configuration, from its length to its reply, with every query request
  // beside it. A configuration holds a share of it by its length (bodyRoom), so small ones of
  // several members go side by side while a large one goes alone, instead of sixteen of them and
  // their compiled rules held at once.
  socket.maxBodyBytes = HelperRequests::maxConfigurationSize + socket.maxConnections * HelperFront::maxQueryRequestSize;
  return socket;
}

std::shared_ptr<HelperSocketServer> serveControlSocket(asio::io_context& context,
                                                       std::shared_ptr<HelperService> service, FileDescriptor listener,
                                                       const HelperSocketOptions& socket) {
  return HelperSocketServer::serve(context, std::move(listener), socket,
                                   std::make_shared<HelperFront>(std::move(service)));
}

}  // namespace hearthwall
