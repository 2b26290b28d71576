// The control socket's admission policy without a socket: connections are uids and wakes, and
// each test reads which connections were served, kept waiting or sent away, and in what order.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/HelperSocketAdmission.h"

namespace hearthwall {
namespace {

using Entry = HelperSocketAdmission::Entry;

constexpr uid_t alice = 1000;
constexpr uid_t bob = 1001;
constexpr uid_t carol = 1002;

// The wakes each connection got, in order: "<name>+" served, "<name>-" sent away.
struct Wakes {
  std::vector<std::string> told;
  HelperSocketAdmission::Wake of(const std::string& name) {
    return [this, name](bool served) { told.push_back(name + (served ? "+" : "-")); };
  }
};

HelperSocketAdmission::Limits limits(std::size_t slots, std::size_t perPeer, std::size_t waiting,
                                     std::size_t bodyBytes = 1000) {
  return {slots, perPeer, waiting, bodyBytes};
}

TEST(HelperSocketAdmissionTest, SlotsInAllAndPerUserMakeTheRestWait) {
  HelperSocketAdmission admission(limits(3, 2, 10));
  Wakes wakes;
  EXPECT_EQ(admission.enter(alice, wakes.of("a1")), Entry::served);
  EXPECT_EQ(admission.enter(alice, wakes.of("a2")), Entry::served);
  // Alice's two are her share, though a slot is free.
  EXPECT_EQ(admission.enter(alice, wakes.of("a3")), Entry::waiting);
  EXPECT_EQ(admission.enter(bob, wakes.of("b1")), Entry::served);
  // Every slot taken.
  EXPECT_EQ(admission.enter(bob, wakes.of("b2")), Entry::waiting);
  EXPECT_TRUE(wakes.told.empty());

  // Bob's slot goes to bob's waiting one: alice is still at her share.
  admission.leave(bob);
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"b2+"}));
  // Alice's own slot goes to her waiting one.
  admission.leave(alice);
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"b2+", "a3+"}));
  // Nobody waits: a slot freed stays free.
  admission.leave(alice);
  EXPECT_EQ(admission.enter(carol, wakes.of("c1")), Entry::served);
  EXPECT_EQ(wakes.told.size(), 2u);
}

TEST(HelperSocketAdmissionTest, AFreedSlotGoesToTheUserHoldingFewestThenTheLongestWaiting) {
  HelperSocketAdmission admission(limits(1, 1, 10));
  Wakes wakes;
  ASSERT_EQ(admission.enter(carol, wakes.of("c1")), Entry::served);
  // Alice came first and waits with three; bob came later with one.
  for (const char* name : {"a1", "a2", "a3"}) ASSERT_EQ(admission.enter(alice, wakes.of(name)), Entry::waiting);
  ASSERT_EQ(admission.enter(bob, wakes.of("b1")), Entry::waiting);
  ASSERT_EQ(admission.enter(bob, wakes.of("b2")), Entry::waiting);

  admission.leave(carol);  // bob holds 2, alice 3: bob's oldest
  admission.leave(bob);    // bob 1, alice 3: bob's next
  admission.leave(bob);    // only alice waits: her oldest
  admission.leave(alice);
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"b1+", "b2+", "a1+", "a2+"}));
}

TEST(HelperSocketAdmissionTest, WithEveryWaitingPlaceTakenTheUserHoldingMostGivesItsNewestUp) {
  struct Case {
    const char* name;
    uid_t newcomer;
    Entry entry;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      // Bob has fewer waiting than alice: alice's newest gives its place up.
      {"another user", bob, Entry::waiting, {"a3-"}},
      // Alice holds the most places already: she can't push out her own.
      {"the user holding the most", alice, Entry::refused, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HelperSocketAdmission admission(limits(1, 1, 4));
    Wakes wakes;
    ASSERT_EQ(admission.enter(carol, wakes.of("c0")), Entry::served);
    for (const char* name : {"a1", "a2", "a3"}) ASSERT_EQ(admission.enter(alice, wakes.of(name)), Entry::waiting);
    ASSERT_EQ(admission.enter(bob, wakes.of("b0")), Entry::waiting);
    EXPECT_EQ(admission.enter(c.newcomer, wakes.of("new")), c.entry);
    EXPECT_EQ(wakes.told, c.told);
  }

  // Two users holding as many places each: neither takes the other's.
  HelperSocketAdmission admission(limits(1, 1, 2));
  Wakes wakes;
  ASSERT_EQ(admission.enter(carol, wakes.of("c0")), Entry::served);
  ASSERT_EQ(admission.enter(alice, wakes.of("a1")), Entry::waiting);
  ASSERT_EQ(admission.enter(bob, wakes.of("b1")), Entry::waiting);
  EXPECT_EQ(admission.enter(bob, wakes.of("b2")), Entry::refused);
  EXPECT_EQ(admission.enter(alice, wakes.of("a2")), Entry::refused);
  EXPECT_TRUE(wakes.told.empty());
}

TEST(HelperSocketAdmissionTest, BodiesPastTheBoundWaitInOrderAndAnOversizedOneGoesAlone) {
  HelperSocketAdmission admission(limits(16, 4, 10, 100));
  Wakes wakes;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(admission.enter(alice, wakes.of("slot")), Entry::served);
  ASSERT_EQ(admission.enter(bob, wakes.of("slot")), Entry::served);
  EXPECT_EQ(admission.reserveBody(alice, 60, wakes.of("first")), Entry::served);
  EXPECT_EQ(admission.reserveBody(alice, 40, wakes.of("fits")), Entry::served);  // 100: at the bound
  EXPECT_EQ(admission.reserveBody(alice, 70, wakes.of("second")), Entry::queued);
  EXPECT_EQ(admission.reserveBody(alice, 150, wakes.of("huge")), Entry::queued);
  EXPECT_EQ(admission.reserveBody(bob, 20, wakes.of("small")), Entry::queued);

  // 40 held: the 70 can't come in, the 20 that came after it can.
  admission.releaseBody(alice, 60);
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"small+"}));
  // 20 held: the 70 comes in; the 150 waits until nothing is held.
  admission.releaseBody(alice, 40);
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"small+", "second+"}));
  admission.releaseBody(bob, 20);
  admission.releaseBody(alice, 70);
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"small+", "second+", "huge+"}));
  // Alone over the bound, it keeps every other body out until it goes.
  EXPECT_EQ(admission.reserveBody(alice, 1, wakes.of("after")), Entry::queued);
  admission.releaseBody(alice, 150);
  EXPECT_EQ(wakes.told.back(), "after+");
}

// One user's many waiting bodies put every other user behind one of them, not behind all: room
// freed goes to the user whose body went least recently, a newcomer first.
TEST(HelperSocketAdmissionTest, WaitingBodiesGoByUserInTurn) {
  HelperSocketAdmission admission(limits(16, 4, 10, 100));
  Wakes wakes;
  const auto send = [&](uid_t uid, const std::string& name) {
    EXPECT_EQ(admission.enter(uid, wakes.of(name + "slot")), Entry::served) << name;
    return admission.reserveBody(uid, 100, wakes.of(name));
  };
  ASSERT_EQ(send(alice, "a0"), Entry::served);
  for (const char* name : {"a1", "a2", "a3"}) ASSERT_EQ(send(alice, name), Entry::queued);
  ASSERT_EQ(send(bob, "b1"), Entry::queued);
  ASSERT_EQ(send(carol, "c1"), Entry::queued);
  EXPECT_TRUE(admission.bodiesWaiting());

  admission.releaseBody(alice, 100);  // bob and carol never had a turn: the one who came first
  admission.releaseBody(bob, 100);
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"b1+", "c1+"}));
  admission.releaseBody(carol, 100);  // only alice waits
  EXPECT_EQ(wakes.told.back(), "a1+");
  // Bob's turn came before alice's last one: his new body goes before her older ones.
  ASSERT_EQ(send(bob, "b2"), Entry::queued);
  admission.releaseBody(alice, 100);
  admission.releaseBody(bob, 100);
  admission.releaseBody(alice, 100);
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"b1+", "c1+", "a1+", "b2+", "a2+", "a3+"}));
  EXPECT_FALSE(admission.bodiesWaiting());
}

TEST(HelperSocketAdmissionTest, ConnectionsWaitingForABodyGiveTheirSlotsUpToSmallRequests) {
  // The daemon's numbers: 16 slots, 4 of a user, one largest body at a time.
  constexpr std::size_t largest = 1000;
  HelperSocketAdmission admission(limits(16, 4, 256, largest));
  Wakes wakes;
  // Sixteen users each send the largest body: the first reads it, fifteen wait for it.
  for (uid_t user = 0; user < 16; ++user) {
    const auto name = "u" + std::to_string(user);
    ASSERT_EQ(admission.enter(2000 + user, wakes.of(name)), Entry::served);
    ASSERT_EQ(admission.reserveBody(2000 + user, largest, wakes.of(name + "body")),
              user == 0 ? Entry::served : Entry::queued);
  }
  // Every slot but the one of the body being read is free again: another user's request and one
  // of the same users (its status beside its waiting configuration) are served at once.
  EXPECT_EQ(admission.enter(alice, wakes.of("alice")), Entry::served);
  EXPECT_EQ(admission.enter(2001, wakes.of("u1status")), Entry::served);
  EXPECT_TRUE(wakes.told.empty());
  // Each waiting body goes on in turn without needing a slot again; the slots stay as they were.
  for (uid_t user = 0; user < 15; ++user) admission.releaseBody(2000 + user, largest);
  EXPECT_EQ(wakes.told.size(), 15u);
  EXPECT_EQ(wakes.told.front(), "u1body+");
  EXPECT_EQ(wakes.told.back(), "u15body+");
  // Carol takes her share of the thirteen slots left.
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(admission.enter(carol, wakes.of("c")), i < 4 ? Entry::served : Entry::waiting);
}

TEST(HelperSocketAdmissionTest, BodyPlacesAreBoundedInAllAndPerUserAndPastThemTheSlotIsKept) {
  struct Case {
    const char* name;
    std::size_t slots;
    std::size_t perPeer;
    // The users of the connections waiting for a body, in order, and where each goes.
    std::vector<uid_t> users;
    std::vector<Entry> entries;
    // The slots left for other users beside them.
    std::size_t freeSlots;
  };
  const Case cases[] = {
      // Alice's fifth waits holding her own slot; the other slots stay free.
      {"per user",
       8,
       4,
       {alice, alice, alice, alice, alice},
       {Entry::queued, Entry::queued, Entry::queued, Entry::queued, Entry::waiting},
       7},
      // Every place taken: the next keeps its slot.
      {"in all", 3, 2, {alice, alice, bob, bob}, {Entry::queued, Entry::queued, Entry::queued, Entry::waiting}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HelperSocketAdmission admission(limits(c.slots, c.perPeer, 10, 100));
    Wakes wakes;
    ASSERT_EQ(admission.enter(carol, wakes.of("reader")), Entry::served);
    ASSERT_EQ(admission.reserveBody(carol, 100, wakes.of("read")), Entry::served);
    admission.leave(carol);  // its body still held: it is being applied
    for (std::size_t i = 0; i < c.users.size(); ++i) {
      ASSERT_EQ(admission.enter(c.users[i], wakes.of("slot")), Entry::served);
      EXPECT_EQ(admission.reserveBody(c.users[i], 100, wakes.of("body")), c.entries[i]) << i;
    }
    std::size_t served = 0;
    for (uid_t other = 3000; admission.enter(other, wakes.of("other")) == Entry::served; ++other) ++served;
    EXPECT_EQ(served, c.freeSlots);
    EXPECT_TRUE(wakes.told.empty());
    // The body read goes: the oldest waiting body goes on.
    admission.releaseBody(carol, 100);
    EXPECT_EQ(wakes.told, (std::vector<std::string>{"body+"}));
  }
}

TEST(HelperSocketAdmissionTest, StoppingSendsEveryWaitingConnectionAwayAndRefusesLaterOnes) {
  HelperSocketAdmission admission(limits(2, 1, 10, 100));
  Wakes wakes;
  ASSERT_EQ(admission.enter(alice, wakes.of("a1")), Entry::served);
  ASSERT_EQ(admission.enter(carol, wakes.of("c1")), Entry::served);
  ASSERT_EQ(admission.enter(bob, wakes.of("b1")), Entry::waiting);
  ASSERT_EQ(admission.reserveBody(alice, 100, wakes.of("body1")), Entry::served);
  // Carol's body waits in a place: her slot goes to bob.
  ASSERT_EQ(admission.reserveBody(carol, 50, wakes.of("body2")), Entry::queued);
  ASSERT_EQ(admission.enter(carol, wakes.of("c2")), Entry::waiting);
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"b1+"}));

  admission.stop();
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"b1+", "c2-", "body2-"}));
  EXPECT_EQ(admission.enter(carol, wakes.of("c3")), Entry::refused);
  EXPECT_EQ(admission.reserveBody(bob, 1, wakes.of("body3")), Entry::refused);
  // The served connections still end in order, waking nobody.
  admission.releaseBody(alice, 100);
  admission.leave(alice);
  admission.leave(bob);
  EXPECT_EQ(wakes.told.size(), 3u);
}

}  // namespace
}  // namespace hearthwall
