// The control socket's admission policy without a socket: connections are uids and wakes, and
// each test reads which connections were served, kept waiting or sent away, and in what order.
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
  EXPECT_EQ(admission.reserveBody(60, wakes.of("first")), Entry::served);
  EXPECT_EQ(admission.reserveBody(40, wakes.of("fits")), Entry::served);  // 100: at the bound
  EXPECT_EQ(admission.reserveBody(70, wakes.of("second")), Entry::waiting);
  EXPECT_EQ(admission.reserveBody(150, wakes.of("huge")), Entry::waiting);
  EXPECT_EQ(admission.reserveBody(20, wakes.of("small")), Entry::waiting);

  // 40 held: the 70 can't come in, the 20 that came after it can.
  admission.releaseBody(60);
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"small+"}));
  // 20 held: the 70 comes in; the 150 waits until nothing is held.
  admission.releaseBody(40);
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"small+", "second+"}));
  admission.releaseBody(20);
  admission.releaseBody(70);
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"small+", "second+", "huge+"}));
  // Alone over the bound, it keeps every other body out until it goes.
  EXPECT_EQ(admission.reserveBody(1, wakes.of("after")), Entry::waiting);
  admission.releaseBody(150);
  EXPECT_EQ(wakes.told.back(), "after+");
}

TEST(HelperSocketAdmissionTest, StoppingSendsEveryWaitingConnectionAwayAndRefusesLaterOnes) {
  HelperSocketAdmission admission(limits(1, 1, 10, 100));
  Wakes wakes;
  ASSERT_EQ(admission.enter(alice, wakes.of("a1")), Entry::served);
  ASSERT_EQ(admission.enter(bob, wakes.of("b1")), Entry::waiting);
  ASSERT_EQ(admission.reserveBody(100, wakes.of("body1")), Entry::served);
  ASSERT_EQ(admission.reserveBody(50, wakes.of("body2")), Entry::waiting);

  admission.stop();
  EXPECT_EQ(wakes.told, (std::vector<std::string>{"b1-", "body2-"}));
  EXPECT_EQ(admission.enter(carol, wakes.of("c1")), Entry::refused);
  EXPECT_EQ(admission.reserveBody(1, wakes.of("body3")), Entry::refused);
  // The served connections still end in order, waking nobody.
  admission.releaseBody(100);
  admission.leave(alice);
  EXPECT_EQ(wakes.told.size(), 2u);
}

}  // namespace
}  // namespace hearthwall
