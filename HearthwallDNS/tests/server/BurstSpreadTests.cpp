// When the loops divide one client's datagrams by query id: from a read that found a burst until a
// smaller read finds the last burst 2 s old; a group whose kernel refuses a change stays as it is.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HearthwallDNS/BurstSpread.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;

struct Read {
  std::size_t datagrams;
  std::chrono::milliseconds at;
};

TEST(BurstSpread, SpreadsFromABurstUntilReadsHaveBeenSmallForAWhile) {
  struct Case {
    const char* name;
    std::vector<Read> reads;
    std::string switches;  // '+' on, '-' off, in order
  };
  const Case cases[] = {
      {"a household's pace: one or two at a time", {{1, 0ms}, {2, 10ms}, {1, 5000ms}, {3, 9000ms}}, ""},
      {"a page's burst, then its trickle, then quiet",
       {{1, 0ms}, {5, 1ms}, {16, 2ms}, {1, 1500ms}, {2, 2001ms}, {1, 2002ms}, {1, 3000ms}},
       "+-"},
      {"bursts within the quiet time keep it on", {{8, 0ms}, {1, 1900ms}, {4, 1950ms}, {1, 3900ms}, {1, 3950ms}}, "+-"},
      {"on again at the next burst", {{4, 0ms}, {1, 2500ms}, {6, 2600ms}, {1, 4700ms}}, "+-+-"},
      {"idle after a burst: nothing until the next read", {{30, 0ms}, {1, 600000ms}}, "+-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string switches;
    BurstSpread spread([&](bool on) { switches += on ? '+' : '-'; });
    const BurstSpread::Clock::time_point start{std::chrono::hours(1)};
    for (const auto& read : c.reads) spread.afterRead(read.datagrams, start + read.at);
    EXPECT_EQ(switches, c.switches);
    EXPECT_EQ(spread.spreading(), !switches.empty() && switches.back() == '+');
  }
}

TEST(BurstSpread, AGroupThatRefusesAChangeStaysAsItIs) {
  const BurstSpread::Clock::time_point start{std::chrono::hours(1)};
  int tries = 0;
  BurstSpread refusedOn([&](bool) {
    ++tries;
    throw std::runtime_error("refused");
  });
  refusedOn.afterRead(10, start);
  refusedOn.afterRead(10, start + 1ms);
  EXPECT_EQ(tries, 1);
  EXPECT_FALSE(refusedOn.spreading());

  // Spread, and the kernel cannot take it back: it stays spread, as the group was made.
  std::string switches;
  BurstSpread refusedOff([&](bool on) {
    switches += on ? '+' : '-';
    if (!on) throw std::runtime_error("refused");
  });
  refusedOff.afterRead(10, start);
  refusedOff.afterRead(1, start + 3s);
  refusedOff.afterRead(1, start + 6s);
  EXPECT_EQ(switches, "+-");
  EXPECT_TRUE(refusedOff.spreading());
}

}  // namespace
}  // namespace hearthwall
