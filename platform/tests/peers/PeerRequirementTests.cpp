// What the app demands of the daemon's end of the socket: root, or the daemon's own system user.
#include <gtest/gtest.h>

#include "platform/PeerCredentials.h"

namespace hearthwall {
namespace {

PeerCredentials peer(uid_t uid) {
  PeerCredentials credentials;
  credentials.uid = uid;
  credentials.gid = uid;
  return credentials;
}

TEST(RootOrUserRequirement, AcceptsRootAndTheNamedUserOnly) {
  const RootOrUserRequirement withUser(std::optional<uid_t>(990));
  const RootOrUserRequirement rootOnly(std::nullopt);
  const std::tuple<uid_t, bool, bool> cases[] = {{0, true, true}, {990, true, false}, {1000, false, false}};
  for (const auto& [uid, byWithUser, byRootOnly] : cases) {
    EXPECT_EQ(withUser.accepts(peer(uid)), byWithUser) << uid;
    EXPECT_EQ(rootOnly.accepts(peer(uid)), byRootOnly) << uid;
  }
}

TEST(RootOrUserRequirement, UsersAreLookedUpByName) {
  EXPECT_EQ(userID("root"), 0u);
  EXPECT_EQ(userID("hearthwall-no-such-user"), std::nullopt);
  EXPECT_EQ(groupID("root"), 0u);
}

}  // namespace
}  // namespace hearthwall
