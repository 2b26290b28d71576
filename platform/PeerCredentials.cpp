#include "platform/PeerCredentials.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace hearthwall {

namespace {

// The peer's groups as the kernel captured them at connect time. Older kernels lack
// SO_PEERGROUPS; then the group database's view of the peer's user stands in.
std::vector<gid_t> peerGroups(int fd, uid_t uid, gid_t gid) {
  std::vector<gid_t> groups(32);
  for (int attempt = 0; attempt < 4; ++attempt) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return groups;
    }
    if (errno != ERANGE) break;
    groups.resize(length / sizeof(gid_t) + 1);
  }
  if (errno != ENOPROTOOPT) return {};

  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  int count = 64;
  std::vector<gid_t> listed(static_cast<std::size_t>(count));
  if (::getgrouplist(found->pw_name, gid, listed.data(), &count) < 0) {
    listed.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, gid, listed.data(), &count) < 0) return {};
  }
  listed.resize(static_cast<std::size_t>(count));
  return listed;
}

// The numeric id of the user or group database entry called `name`, through the entry's
// reentrant lookup, with a buffer that grows while the lookup asks for more.
template <class Entry, class Id>
std::optional<Id> idByName(const std::string& name, int (*lookup)(const char*, Entry*, char*, std::size_t, Entry**),
                           Id Entry::*id) {
  std::vector<char> buffer(16384);
  Entry entry{};
  Entry* found = nullptr;
  while (lookup(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    if (buffer.size() > (1u << 22)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return found->*id;
}

}  // namespace

std::optional<PeerCredentials> readPeerCredentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
    return std::nullopt;
  }
  PeerCredentials peer;
  peer.pid = credentials.pid;
  peer.uid = credentials.uid;
  peer.gid = credentials.gid;
  peer.groups = peerGroups(fd, credentials.uid, credentials.gid);
  return peer;
}

bool AdministratorRequirement::accepts(const PeerCredentials& peer) const {
  if (peer.uid == 0) return true;
  if (!group_) return false;
  return peer.gid == *group_ || std::find(peer.groups.begin(), peer.groups.end(), *group_) != peer.groups.end();
}

std::optional<gid_t> groupID(const std::string& name) { return idByName(name, ::getgrnam_r, &group::gr_gid); }

std::optional<uid_t> userID(const std::string& name) { return idByName(name, ::getpwnam_r, &passwd::pw_uid); }

std::optional<std::string> currentUserName() {
  std::vector<char> buffer(1024);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    if (buffer.size() > (1u << 22)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_name == nullptr) return std::nullopt;
  return std::string(found->pw_name);
}

}  // namespace hearthwall
