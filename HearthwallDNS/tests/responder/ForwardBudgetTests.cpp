#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/ForwardBudget.h"

namespace hearthwall {
namespace {

const IPv4 phone = IPv4::fromOctets(192, 168, 1, 20);
const IPv4 laptop = IPv4::fromOctets(192, 168, 1, 30);

TEST(ForwardBudget, AClientGetsItsShareAndTheTotalIsShared) {
  ForwardBudget budget({.total = 5, .perClient = 3});
  std::vector<ForwardBudget::Ticket> held;
  for (int i = 0; i < 3; ++i) {
    auto ticket = budget.admit(phone);
    ASSERT_TRUE(ticket);
    held.push_back(std::move(*ticket));
  }
  EXPECT_FALSE(budget.admit(phone)) << "past its share";
  for (int i = 0; i < 2; ++i) {
    auto ticket = budget.admit(laptop);
    ASSERT_TRUE(ticket) << "another client still has room";
    held.push_back(std::move(*ticket));
  }
  EXPECT_FALSE(budget.admit(laptop)) << "the total is full";
  EXPECT_EQ(budget.waiting(), 5u);

  held.erase(held.begin());  // one of the phone's forwards ends
  EXPECT_EQ(budget.waiting(), 4u);
  EXPECT_TRUE(budget.admit(phone)) << "its slot is free again";
  held.clear();
  EXPECT_EQ(budget.waiting(), 0u);
}

TEST(ForwardBudget, TotalFitsTheDescriptorLimit) {
  struct Case {
    std::size_t limit, reserved, ceiling, expected;
  };
  for (const auto& c : std::vector<Case>{
           {1024, 512, 1024, 512},    // systemd's soft default, not raised
           {65536, 512, 1024, 1024},  // raised: the ceiling holds
           {300, 512, 1024, 16},      // tighter than the reserve: still a few
       }) {
    EXPECT_EQ(ForwardBudget::totalFor(c.limit, c.reserved, c.ceiling), c.expected) << c.limit;
  }
}

}  // namespace
}  // namespace hearthwall
