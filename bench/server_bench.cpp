// Throughput of the DNS server over loopback UDP and TCP for blocked names (answered without an
// upstream), with the event loop run by 1, 2 or 4 threads and 1 to 4 UDP sockets on the port.
// Four client threads keep a window of queries in flight on one socket each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

#include "HearthwallDNS/DNSServer.h"
#include "HearthwallDNS/ServingState.h"
#include "core/CategoryIndex.h"
#include "core/FilterConfiguration.h"

namespace hearthwall {
namespace {

constexpr int window = 64;
// Fewer datagrams in flight per client, so four clients stay inside the default receive buffer.
constexpr int udpWindow = 16;

struct RunningServer {
  RunningServer(int threads, int udpSockets) : work(asio::make_work_guard(io)) {
    FilterConfiguration configuration;
    configuration.dnsEnabled = true;
    configuration.timeZone = "UTC";
    configuration.defaultPolicy.blockedDomains = {{"blocked.test", std::nullopt}};
    auto state = std::make_shared<ServingState>(nullptr, nullptr);
    state->publish(ServingState::Rules{FilterEngine(configuration, CategoryIndex::empty()), nullptr});
    DNSResponder responder{state};
    DNSServer::Limits limits;
    limits.maxInFlightPerConnection = window;
    limits.udpSockets = static_cast<std::size_t>(udpSockets);
    for (int i = 0; i < threads; ++i) pool.emplace_back([this] { io.run(); });
    // Port 0: TCP may find the port UDP got taken; a new server tries again.
    for (int attempt = 0;; ++attempt) {
      server = std::make_unique<DNSServer>("127.0.0.1", 0, responder, io, limits);
      try {
        asio::co_spawn(io, server->start(), asio::use_future).get();
        break;
      } catch (const DNSServerError&) {
        if (attempt == 20) throw;
      }
    }
    port = *server->boundPort();
  }
  ~RunningServer() {
    asio::co_spawn(io, server->stop(), asio::use_future).get();
    server.reset();
    work.reset();
    io.stop();
    for (auto& thread : pool) thread.join();
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> pool;
  std::unique_ptr<DNSServer> server;
  std::uint16_t port = 0;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Sends `udpWindow` queries and collects the answers; returns how many arrived.
int udpRound(int descriptor, const sockaddr_in& server, const DNSBytes& query) {
  for (int i = 0; i < udpWindow; ++i) {
    ::sendto(descriptor, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
  }
  std::uint8_t reply[512];
  int received = 0;
  pollfd entry{descriptor, POLLIN, 0};
  while (received < udpWindow && ::poll(&entry, 1, 200) == 1) {
    if (::recv(descriptor, reply, sizeof reply, 0) > 0) ++received;
  }
  return received;
}

RunningServer* shared = nullptr;

void setUp(const benchmark::State& state) {
  if (state.thread_index() == 0)
    shared = new RunningServer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
void tearDown(const benchmark::State& state) {
  if (state.thread_index() == 0) {
    delete shared;
    shared = nullptr;
  }
}

void BM_UDPBlockedQueries(benchmark::State& state) {
  const int descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
  const auto server = loopback(shared->port);
  const auto query = DNSMessageBuilder::query(0x1234, "blocked.test", 1);
  long answered = 0;
  for (auto _ : state) answered += udpRound(descriptor, server, query);
  ::close(descriptor);
  state.SetItemsProcessed(answered);
}
BENCHMARK(BM_UDPBlockedQueries)
    ->ArgNames({"threads", "udpSockets"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({2, 2})
    ->Args({4, 4})
    ->Threads(4)
    ->Setup(setUp)
    ->Teardown(tearDown)
    ->UseRealTime();

void BM_TCPBlockedQueries(benchmark::State& state) {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
  const auto server = loopback(shared->port);
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    state.SkipWithError("connect");
    return;
  }
  const auto query = DNSMessageBuilder::query(0x1234, "blocked.test", 1);
  DNSBytes batch;
  for (int i = 0; i < window; ++i) {
    batch.push_back(static_cast<std::uint8_t>(query.size() >> 8));
    batch.push_back(static_cast<std::uint8_t>(query.size() & 0xFF));
    batch.insert(batch.end(), query.begin(), query.end());
  }
  // Every answer has the same length, so counting bytes counts answers.
  const auto answer = DNSMessageBuilder::response(*DNSQuery::parse(query), DNSResponseCode::noError,
                                                  {{DNSResourceRecord::questionNamePointer(), 1, 60, DNSBytes(4, 0)}});
  const std::size_t expected = window * (2 + answer.size());
  std::vector<std::uint8_t> chunk(65536);
  long answered = 0;
  std::size_t pending = 0;
  for (auto _ : state) {
    ::send(descriptor, batch.data(), batch.size(), 0);
    pending += expected;
    while (pending > 0) {
      const auto size = ::recv(descriptor, chunk.data(), chunk.size(), 0);
      if (size <= 0) break;
      pending -= std::min<std::size_t>(pending, static_cast<std::size_t>(size));
    }
    answered += window;
  }
  ::close(descriptor);
  state.SetItemsProcessed(answered);
}
BENCHMARK(BM_TCPBlockedQueries)
    ->ArgNames({"threads", "udpSockets"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Threads(4)
    ->Setup(setUp)
    ->Teardown(tearDown)
    ->UseRealTime();

}  // namespace
}  // namespace hearthwall

BENCHMARK_MAIN();
