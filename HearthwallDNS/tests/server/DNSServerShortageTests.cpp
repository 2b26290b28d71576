// The DNS server when memory runs short: a listener whose wake-up fails must say so and keep
// serving once the shortage passes, not die quietly with the daemon still running.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "HearthwallDNS/DNSServer.h"
#include "HearthwallDNS/DNSServerShared.h"
#include "responder/ResponderFixture.h"
#include "testing/DNSTestClient.h"
#include "testing/RecordingLogger.h"
#include "testing/StubUpstream.h"
#include "testing/TestEventLoop.h"

namespace {
// While set, array allocations of a listener's receive buffers' size (1 MiB) or more fail, as
// they do on a computer out of memory; smaller ones go through, so the test itself can run.
std::atomic<bool> largeAllocationsFail{false};
constexpr std::size_t largeAllocation = 1 << 20;
}  // namespace

// Replaced for this test program only; memory comes from malloc and goes back to free, as the
// sanitizers expect of a replacement.
void* operator new[](std::size_t size) {
  if (size >= largeAllocation && largeAllocationsFail.load()) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using namespace fixture;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ServerShortOfMemory, AListenerThatCannotReadSaysSoAndServesOnceMemoryIsBack) {
  // Fresh event-loop threads: none has its receive buffers yet.
  TestEventLoop loop{2};
  auto log = std::make_shared<RecordingLog>();
  auto upstream = std::make_shared<FunctionUpstream>([](const DNSQuery& query) { return addressReply(query, {30}); });
  auto state = makeServingState(log, FilterEngine(testConfiguration(FailMode::closed), testCategoryIndex()), upstream);
  auto logger = std::make_shared<RecordingLogger>();
  DNSServer::Limits limits;
  limits.udpSockets = 1;
  DNSServer server("127.0.0.1", 0, DNSResponder(state), loop.context(), limits, logger);
  loop.run(server.start());
  const std::uint16_t port = server.boundPort().value();
  EXPECT_FALSE(server.servingProblem());

  largeAllocationsFail = true;
  LoopbackSocket client(SOCK_DGRAM);
  EXPECT_TRUE(client.sendTo(port, makeQuery("blocked.test", DNSRecordType::a, 0x0909)));
  const bool said = waitFor([&] { return logger->contains("DNS: couldn't read queries: there wasn't enough memory"); },
                            3000ms);
  largeAllocationsFail = false;
  EXPECT_TRUE(said) << "the failure is logged in household words";
  EXPECT_EQ(logger->lines().size(), 1u) << "once, however often the listener tried meanwhile";
  EXPECT_EQ(server.servingProblem(),
            "The DNS filter couldn't read queries: there wasn't enough memory. It keeps trying.")
      << "the status names it where the household looks";

  // The query waited in the socket and is answered once the listener can read again.
  const auto reply = client.receive(3000ms);
  ASSERT_TRUE(reply) << "the listener serves again";
  EXPECT_EQ(headerOf(*reply).id, 0x0909);
  EXPECT_TRUE(askUDP(port, makeQuery("example.test", DNSRecordType::a, 0x0a0a)));

  loop.run(server.stop());
}

TEST(ServingFailures, TheStatusNamesTheLastFailureUntilTheyHaveStoppedForHalfAMinute) {
  dnsserver::ServingFailures failures(nullptr);
  EXPECT_FALSE(failures.recent(dnsserver::Clock::now()));
  failures.note("take a TCP connection", std::system_error(std::make_error_code(std::errc::too_many_files_open)));
  const auto noted = dnsserver::Clock::now();
  const auto words = failures.recent(noted);
  ASSERT_TRUE(words);
  EXPECT_TRUE(words->starts_with("The DNS filter couldn't take a TCP connection: ")) << *words;
  EXPECT_TRUE(failures.recent(noted + dnsserver::ServingFailures::shown - 1s));
  EXPECT_FALSE(failures.recent(noted + dnsserver::ServingFailures::shown + 1s)) << "the words go once failures stop";
  // Another failure within the log's quiet spell keeps the words shown for as long again.
  failures.note("read queries", std::bad_alloc());
  EXPECT_TRUE(failures.recent(dnsserver::Clock::now() + dnsserver::ServingFailures::shown - 1s));
}

}  // namespace
}  // namespace hearthwall
