/*
 * Carries one request at a time to the daemon's control socket and builds the advice for an
 * account that the socket keeps out. Each exchange assembles its own options from the stored path
 * and a newly obtained peer requirement, then blocks in the socket call. Failures leave as
 * exceptions, and a denied access gains the group advice on the way.
 */
#include "Hearthwall/services/HelperTransport.h"

#include "core/Constants.h"
#include "platform/HelperSocket.h"

namespace hearthwall {

std::shared_ptr<const PeerRequirement> daemonPeerRequirement() {
  return std::make_shared<RootOrUserRequirement>(userID(std::string(HearthwallConstants::daemonUser)));
}

std::string administratorGroupTitle() {
  return "Your account isn't in the " + std::string(HearthwallConstants::administratorGroup) + " group";
}

// The -a flag matters: -G alone would replace the user's other supplementary groups. Logging in
// again is needed because a running session keeps the groups it started with.
std::string administratorGroupCommand(std::string_view userName) {
  const std::string group(HearthwallConstants::administratorGroup);
  return "Run: sudo usermod -aG " + group + " " + std::string(userName) + ", then log out and in again.";
}

std::string administratorGroupHint(std::string_view userName) {
  return administratorGroupTitle() + ". " + administratorGroupCommand(userName);
}

namespace {

class HelperSocketTransport final : public HelperTransport {
 public:
  HelperSocketTransport(std::string path, std::function<std::shared_ptr<const PeerRequirement>()> requirement)
      : path_(std::move(path)), requirement_(std::move(requirement)) {}

  // Concurrent calls share only the two const members, so a custom requirement function must
  // itself bear being called from several workers at once.
  HelperBlob exchange(HelperOperation operation, const HelperBlob& body, std::chrono::milliseconds timeLimit) override {
    HelperClientOptions options;
    options.path = path_;
    options.requirement = requirement_();
    options.timeout = timeLimit;
    try {
      return callHelper(options, static_cast<std::uint8_t>(operation), body);
    } catch (const HelperClientError& error) {
      // A bare throw passes the other kinds on unchanged. Denied access keeps its kind too, so
      // callers can still tell it apart.
      if (error.kind() != HelperClientErrorKind::accessDenied) throw;
      // "$USER" still works pasted into a shell when the user database has no name for us.
      throw HelperClientError(error.kind(),
                              error.message() + ". " + administratorGroupHint(currentUserName().value_or("$USER")));
    }
  }

 private:
  const std::string path_;
  const std::function<std::shared_ptr<const PeerRequirement>()> requirement_;
};

}  // namespace

std::shared_ptr<HelperTransport> makeHelperSocketTransport(
    std::string path, std::function<std::shared_ptr<const PeerRequirement>()> requirement) {
  return std::make_shared<HelperSocketTransport>(std::move(path), std::move(requirement));
}

}  // namespace hearthwall
