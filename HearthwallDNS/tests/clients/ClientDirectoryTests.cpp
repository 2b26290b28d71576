#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <future>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "HearthwallDNS/ClientDirectory.h"
#include "testing/FakeClock.h"
#include "testing/TestEventLoop.h"

namespace hearthwall {
namespace {

const IPv4 phoneIP = *IPv4::parse("192.168.1.20");
const IPv4 laptopIP = *IPv4::parse("192.168.1.30");
const MACAddress phoneMAC = *MACAddress::parse("3c:22:fb:01:a0:7e");
const MACAddress newPhoneMAC = *MACAddress::parse("da:a1:19:00:00:01");

// A kernel table the test rewrites between reads; counts every read.
struct ScriptedTable {
  std::vector<ARPEntry> entries;
  bool failing = false;
  int reads = 0;

  ClientDirectory::TableReader reader() {
    return [this] {
      ++reads;
      if (failing) throw SystemCallError("socket", 1);
      return entries;
    };
  }
};

struct Fixture {
  FakeClock clock;
  ScriptedTable kernel;
  ClientDirectory directory{30, 2, kernel.reader(), clock};
  Moment start = clock.now();

  std::optional<MACAddress> at(double offset, IPv4 address) { return directory.mac(address, start.adding(offset)); }
};

TEST(ClientDirectoryTest, TimingRulesForFoundAndMissingAddresses) {
  struct Step {
    double offset;
    IPv4 address;
    std::optional<MACAddress> expected;
    int readsAfter;
  };
  Fixture f;
  f.kernel.entries = {ARPEntry{phoneIP, phoneMAC, 2, false}};
  const std::vector<Step> steps = {
      {0, laptopIP, std::nullopt, 1},    // the first lookup always reads, whatever the address
      {0.5, phoneIP, phoneMAC, 1},       // found in that read
      {1.9, laptopIP, std::nullopt, 1},  // miss within the retry interval: no read
      {2.0, laptopIP, std::nullopt, 2},  // miss at the interval: reads again (refreshedAt = 2)
      {31.9, phoneIP, phoneMAC, 2},      // found, 29.9 s old: from memory
      {32.0, phoneIP, phoneMAC, 3},      // found, 30 s old: reads first
  };
  for (const auto& step : steps) {
    EXPECT_EQ(f.at(step.offset, step.address), step.expected) << "at +" << step.offset;
    EXPECT_EQ(f.kernel.reads, step.readsAfter) << "at +" << step.offset;
  }
}

// The host's own lookups come from loopback addresses, which the kernel's table never lists: they
// have no MAC address at once, without a read, while other missing addresses still cause one.
TEST(ClientDirectoryTest, AddressesTheTableCannotListNeedNoRead) {
  FakeClock clock;
  ScriptedTable kernel;
  kernel.entries = {ARPEntry{phoneIP, phoneMAC, 2, false}};
  ClientDirectory directory{30, 2, kernel.reader(), clock, ClientDirectory::kernelLists};
  const Moment start = clock.now();
  for (const char* loopback : {"127.0.0.1", "127.255.0.9"}) {
    const auto known = directory.cached(*IPv4::parse(loopback), start);
    ASSERT_TRUE(known.has_value()) << loopback;
    EXPECT_EQ(*known, std::nullopt) << loopback;
    EXPECT_EQ(directory.mac(*IPv4::parse(loopback), start), std::nullopt) << loopback;
  }
  EXPECT_EQ(kernel.reads, 0);
  EXPECT_EQ(directory.mac(laptopIP, start), std::nullopt);
  EXPECT_EQ(kernel.reads, 1);
  EXPECT_EQ(directory.mac(phoneIP, start), phoneMAC);
  for (const char* listable : {"126.255.255.255", "128.0.0.1"}) {
    EXPECT_TRUE(ClientDirectory::kernelLists(*IPv4::parse(listable))) << listable;
  }
}

TEST(ClientDirectoryTest, StaleEntryIsAnsweredFromTheNewTable) {
  Fixture f;
  f.kernel.entries = {ARPEntry{phoneIP, phoneMAC, 2, false}};
  EXPECT_EQ(f.at(0, phoneIP), phoneMAC);
  // The address vanished from the kernel: still answered until the next read.
  f.kernel.entries.clear();
  EXPECT_EQ(f.at(10, phoneIP), phoneMAC);
  // Stale: read again, and the address now belongs to another device.
  f.kernel.entries = {ARPEntry{phoneIP, newPhoneMAC, 2, false}};
  EXPECT_EQ(f.at(30, phoneIP), newPhoneMAC);
  EXPECT_EQ(f.kernel.reads, 2);
}

TEST(ClientDirectoryTest, LaterDuplicateWins) {
  Fixture f;
  f.kernel.entries = {ARPEntry{phoneIP, phoneMAC, 2, false}, ARPEntry{phoneIP, newPhoneMAC, 3, false}};
  EXPECT_EQ(f.at(0, phoneIP), newPhoneMAC);
}

TEST(ClientDirectoryTest, FailedReadsKeepTheTableAndAreRetriedOnEveryStaleOrMissingLookup) {
  Fixture f;
  f.kernel.entries = {ARPEntry{phoneIP, phoneMAC, 2, false}};
  EXPECT_EQ(f.at(0, phoneIP), phoneMAC);
  f.kernel.failing = true;
  // Since refreshedAt never moves, each stale or missing lookup reads again.
  EXPECT_EQ(f.at(40, phoneIP), phoneMAC);
  EXPECT_EQ(f.at(40.1, phoneIP), phoneMAC);
  EXPECT_EQ(f.at(40.2, laptopIP), std::nullopt);
  EXPECT_EQ(f.at(40.3, laptopIP), std::nullopt);
  EXPECT_EQ(f.kernel.reads, 5);

  // A directory whose reads always fail answers nothing and keeps trying.
  Fixture never;
  never.kernel.failing = true;
  EXPECT_EQ(never.at(0, phoneIP), std::nullopt);
  EXPECT_EQ(never.at(0, phoneIP), std::nullopt);
  EXPECT_EQ(never.kernel.reads, 2);
}

TEST(ClientDirectoryTest, ClockSetBackServesFromMemoryUntilItPassesTheReadAgain) {
  Fixture f;
  f.kernel.entries = {ARPEntry{phoneIP, phoneMAC, 2, false}};
  EXPECT_EQ(f.at(100, phoneIP), phoneMAC);  // refreshedAt = +100
  EXPECT_EQ(f.at(-500, phoneIP), phoneMAC);
  EXPECT_EQ(f.at(-500, laptopIP), std::nullopt);
  EXPECT_EQ(f.at(101.9, laptopIP), std::nullopt);
  EXPECT_EQ(f.kernel.reads, 1);
  EXPECT_EQ(f.at(102, laptopIP), std::nullopt);
  EXPECT_EQ(f.kernel.reads, 2);
}

TEST(ClientDirectoryTest, LookupWithoutATimeUsesTheClock) {
  Fixture f;
  f.kernel.entries = {ARPEntry{phoneIP, phoneMAC, 2, false}};
  EXPECT_EQ(f.directory.mac(phoneIP), phoneMAC);
  f.clock.advance(29.9);
  EXPECT_EQ(f.directory.mac(phoneIP), phoneMAC);
  EXPECT_EQ(f.kernel.reads, 1);
  f.clock.advance(0.1);
  EXPECT_EQ(f.directory.mac(phoneIP), phoneMAC);
  EXPECT_EQ(f.kernel.reads, 2);
}

TEST(ClientDirectoryTest, ConcurrentLookupsAreSafe) {
  std::atomic<int> reads{0};
  ClientDirectory directory(30, 2, [&] {
    ++reads;
    return std::vector<ARPEntry>{ARPEntry{phoneIP, phoneMAC, 2, false}};
  });
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Every thread's clock runs ahead, so reads happen while others look up.
        const Moment now{static_cast<double>(i) * 0.05 + t};
        if (directory.mac(phoneIP, now) != phoneMAC) ++wrong;
        directory.mac(laptopIP, now);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(reads, 0);
}

asio::awaitable<int> lookUpNothing() { co_return 0; }

asio::awaitable<std::optional<MACAddress>> lookUp(ClientDirectory& directory, IPv4 address, Moment now) {
  if (auto known = directory.cached(address, now)) co_return *known;
  co_return co_await directory.afterRead(address, now);
}

TEST(ClientDirectoryTest, QueriesThatNeedAReadWaitOffTheEventLoopAndShareOne) {
  // The kernel's answer is held back until the test lets it go: every query that arrives
  // meanwhile needs a read, none may hold an event-loop thread, and one read serves them all.
  std::mutex gate;
  std::unique_lock held(gate);
  std::atomic<int> reads{0};
  FakeClock clock;
  ClientDirectory directory(
      30, 2,
      [&] {
        ++reads;
        std::lock_guard wait(gate);
        return std::vector<ARPEntry>{{phoneIP, phoneMAC, 2, false}};
      },
      clock);

  TestEventLoop loop{1};
  std::vector<std::future<std::optional<MACAddress>>> waiting;
  for (int i = 0; i < 20; ++i) {
    waiting.push_back(asio::co_spawn(loop.context(), lookUp(directory, phoneIP, clock.now()), asio::use_future));
  }
  // The loop's only thread is free while they wait.
  EXPECT_EQ(loop.run(lookUpNothing()), 0);
  held.unlock();
  for (auto& answer : waiting) EXPECT_EQ(answer.get(), phoneMAC);
  EXPECT_EQ(reads.load(), 1);
}

// What `ip -4 neigh` lists with a hardware address: "<ip> dev <if> lladdr <mac> ... <STATE>".
std::vector<std::pair<ARPEntry, std::string>> ipNeighbourListing() {
  std::vector<std::pair<ARPEntry, std::string>> rows;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen("ip -4 neigh show 2>/dev/null", "r"), ::pclose);
  if (!pipe) return rows;
  std::array<char, 512> line{};
  while (std::fgets(line.data(), line.size(), pipe.get())) {
    std::istringstream words(line.data());
    std::string ip, word, mac, state;
    words >> ip;
    while (words >> word) {
      if (word == "lladdr") words >> mac;
      state = word;
    }
    const auto address = IPv4::parse(ip);
    const auto hardware = MACAddress::parse(mac);
    if (address && hardware) rows.push_back({ARPEntry{*address, *hardware, 0, state == "PERMANENT"}, state});
  }
  return rows;
}

TEST(KernelTableLive, DumpContainsWhatTheIpToolLists) {
  // The table can change between the two reads; a few rounds rule that out.
  std::string missing;
  for (int round = 0; round < 3; ++round) {
    std::vector<ARPEntry> entries;
    try {
      entries = ClientDirectory::kernelTable()();
    } catch (const SystemCallError& error) {
      GTEST_SKIP() << "no netlink access here: " << error.message();
    }
    missing.clear();
    for (const auto& [listed, state] : ipNeighbourListing()) {
      const bool found = std::any_of(entries.begin(), entries.end(), [&](const ARPEntry& e) {
        return e.ip == listed.ip && e.mac == listed.mac && e.isPermanent == listed.isPermanent;
      });
      if (!found) missing += listed.ip.description() + " " + listed.mac.description() + " " + state + "\n";
    }
    if (missing.empty()) return;
  }
  ADD_FAILURE() << "listed by ip but not dumped:\n" << missing;
}

}  // namespace
}  // namespace hearthwall
