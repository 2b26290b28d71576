#pragma once
// Who is at the other end of a local stream socket, as the kernel recorded it when the connection
// was made (SO_PEERCRED, SO_PEERGROUPS), and the requirements each side of the control socket
// demands: the daemon accepts root and the household's administrators group, the app accepts
// only a daemon running as root or as the daemon's own system user. Requirements are immutable and may be checked from
// any thread.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hearthwall {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  // Supplementary groups of the peer at connect time (the primary group may or may not be listed).
  std::vector<gid_t> groups;
};

// The credentials of the peer of connected socket `fd`; nothing when the kernel gives none.
std::optional<PeerCredentials> readPeerCredentials(int fd);

// A rule a peer must meet before anything it sends is read.
class PeerRequirement {
 public:
  virtual ~PeerRequirement() = default;
  virtual bool accepts(const PeerCredentials& peer) const = 0;
};

// Root, or a member (primary or supplementary) of `group` when there is one.
class AdministratorRequirement final : public PeerRequirement {
 public:
  explicit AdministratorRequirement(std::optional<gid_t> group) : group_(group) {}
  bool accepts(const PeerCredentials& peer) const override;

 private:
  std::optional<gid_t> group_;
};

// Exactly this user.
class UserRequirement final : public PeerRequirement {
 public:
  explicit UserRequirement(uid_t uid) : uid_(uid) {}
  bool accepts(const PeerCredentials& peer) const override { return peer.uid == uid_; }

 private:
  uid_t uid_;
};

// Root, or the one system user a service runs as once it has dropped root (nothing: root only).
// What the app demands of the daemon's end of the control socket.
class RootOrUserRequirement final : public PeerRequirement {
 public:
  explicit RootOrUserRequirement(std::optional<uid_t> user) : user_(user) {}
  bool accepts(const PeerCredentials& peer) const override { return peer.uid == 0 || (user_ && peer.uid == *user_); }

 private:
  std::optional<uid_t> user_;
};

// The id of the group called `name`; nothing when the system has no such group.
std::optional<gid_t> groupID(const std::string& name);

// The id of the user called `name`; nothing when the system has no such user.
std::optional<uid_t> userID(const std::string& name);

// The login name of this process's user; nothing when the user database has no entry for it.
std::optional<std::string> currentUserName();

}  // namespace hearthwall
