#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "HearthwallDNS/DNSServer.h"
#include "HearthwallDNS/DNSTCPFrameDecoder.h"
#include "responder/ResponderFixture.h"
#include "base/FileDescriptor.h"
#include "testing/DNSTestClient.h"
#include "testing/NetworkNamespace.h"
#include "testing/StubUpstream.h"
#include "testing/TestEventLoop.h"

namespace hearthwall {
namespace {

using namespace fixture;
using namespace std::chrono_literals;

constexpr auto replyWait = 3000ms;

// Sends a query for "slow.test" (id 1) and one for "fast.test" (id 2) in one write and returns
// the ids of the answers in the order they arrive.
std::vector<std::uint16_t> answerOrderOfSlowThenFast(DNSTCPTestClient& client) {
  DNSBytes both = tcpFrame(makeQuery("slow.test", DNSRecordType::a, 1));
  const auto fast = tcpFrame(makeQuery("fast.test", DNSRecordType::a, 2));
  both.insert(both.end(), fast.begin(), fast.end());
  client.send(both);
  std::vector<std::uint16_t> ids;
  while (ids.size() < 2) {
    const auto answer = client.readFrame();
    if (!answer) break;
    ids.push_back(headerOf(*answer).id);
  }
  return ids;
}

class ServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server) loop.run(server->stop());
  }

  void startServer(DNSServer::Limits limits = {}) {
    server = std::make_unique<DNSServer>("127.0.0.1", 0, responder, loop.context(), limits);
    loop.run(server->start());
    port = server->boundPort().value();
  }

  TestEventLoop loop{2};
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  // "six.test" answers with exactly 600 bytes; "big.test" with 3,000 A records; others with one.
  std::shared_ptr<FunctionUpstream> upstream = std::make_shared<FunctionUpstream>([](const DNSQuery& query) {
    if (query.name == "six.test") {
      const std::size_t dataLength = 600 - 12 - query.questionBytes.size() - 12;
      return DNSMessageBuilder::response(
          query, DNSResponseCode::noError,
          {{DNSResourceRecord::questionNamePointer(), query.type, 30, DNSBytes(dataLength, 'x')}});
    }
    if (query.name == "forcesafesearch.google.com") return addressReply(query, std::vector<std::uint32_t>(3000, 30));
    return addressReply(query, {30});
  });
  std::shared_ptr<ServingState> state = makeServingState(
      log, FilterEngine(testConfiguration(FailMode::closed), testCategoryIndex()), upstream);
  DNSResponder responder{state};
  std::unique_ptr<DNSServer> server;
  std::uint16_t port = 0;
};

TEST_F(ServerTest, AnswersOverUDPAndTCPOnOnePort) {
  startServer();
  EXPECT_NE(port, 0);

  const auto udp = askUDP(port, makeQuery("blocked.test", DNSRecordType::a, 0x0101));
  ASSERT_TRUE(udp);
  EXPECT_EQ(headerOf(*udp).id, 0x0101);
  EXPECT_EQ(DNSResponseReader::answers(*udp, DNSRecordType::a)->records.at(0).data, DNSBytes(4, 0));

  DNSTCPTestClient client(port);
  ASSERT_TRUE(client.connected()) << "TCP listens on the port UDP got";
  for (std::uint16_t id : {0x0202, 0x0203}) {
    // The connection stays open for further queries.
    client.sendFramed(makeQuery("example.test", DNSRecordType::a, id));
    const auto reply = client.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(headerOf(*reply).id, id);
  }

  // The client's address reaches the responder: loopback is served and looked up.
  EXPECT_TRUE(state->statistics().lastLookupByMAC.contains(loopbackMAC));
}

TEST_F(ServerTest, PortZeroIsChosenAgainWhenTCPFindsTheUDPPortTaken) {
  // Hold about one ephemeral port in fourteen for TCP (as a busy host's own connections do), so
  // some of the ports the system picks for UDP are taken for TCP.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  const std::size_t held = std::min<std::size_t>(2000, files.rlim_cur > 200 ? files.rlim_cur - 200 : 0);
  std::vector<std::unique_ptr<LoopbackSocket>> holders;
  for (std::size_t i = 0; i < held; ++i) {
    holders.push_back(std::make_unique<LoopbackSocket>(SOCK_STREAM));
    holders.back()->bind(0);
  }
  for (int start = 0; start < 40; ++start) {
    DNSServer candidate("127.0.0.1", 0, responder, loop.context());
    EXPECT_NO_THROW(loop.run(candidate.start())) << "start " << start;
    const auto bound = candidate.boundPort();
    ASSERT_TRUE(bound);
    EXPECT_TRUE(DNSTCPTestClient(*bound).connected()) << "TCP listens on the port UDP got";
    loop.run(candidate.stop());
  }
}

TEST_F(ServerTest, LengthPrefixOfA600ByteAnswer) {
  startServer();
  DNSTCPTestClient client(port);
  ASSERT_TRUE(client.sendFramed(makeQuery("six.test", DNSRecordType::a)));
  const auto answer = client.readFrame();
  ASSERT_TRUE(answer);
  // Its two-byte prefix said exactly 600 (0x02 0x58), and nothing followed.
  EXPECT_EQ(answer->size(), 600u);
  EXPECT_TRUE(client.buffered().empty());
}

TEST_F(ServerTest, PipelinedAndSplitFramesAreAnsweredAsTheyAreReady) {
  startServer();
  upstream->delay("slow.test", 300ms);
  DNSTCPTestClient client(port);
  // The slow query does not hold up the fast one behind it.
  EXPECT_EQ(answerOrderOfSlowThenFast(client), (std::vector<std::uint16_t>{2, 1}));

  // A frame whose body follows its prefix later is answered once complete.
  const auto split = tcpFrame(makeQuery("example.test", DNSRecordType::a, 3));
  client.send(DNSBytes(split.begin(), split.begin() + 2));
  std::this_thread::sleep_for(50ms);
  client.send(DNSBytes(split.begin() + 2, split.begin() + 9));
  std::this_thread::sleep_for(50ms);
  client.send(DNSBytes(split.begin() + 9, split.end()));
  const auto joined = client.readFrame();
  ASSERT_TRUE(joined);
  EXPECT_EQ(headerOf(*joined).id, 3);
}

TEST_F(ServerTest, UnanswerableMessagesCloseTCPButNotUDP) {
  startServer();
  const auto query = makeQuery("example.test", DNSRecordType::a, 0x0909);
  const DNSBytes short11(query.begin(), query.begin() + 11);

  EXPECT_FALSE(askUDP(port, short11, 200ms));
  EXPECT_FALSE(askUDP(port, DNSBytes{}, 200ms));
  EXPECT_TRUE(askUDP(port, query)) << "the UDP listener keeps serving";

  for (const auto& message : {short11, DNSBytes{}}) {
    SCOPED_TRACE(message.size());
    DNSTCPTestClient client(port);
    client.sendFramed(message);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_TRUE(client.buffered().empty()) << "no answer";
  }
}

TEST_F(ServerTest, IdleConnectionsAreClosed) {
  DNSServer::Limits limits;
  limits.idleTimeout = 500ms;
  startServer(limits);

  DNSTCPTestClient silent(port);
  DNSTCPTestClient busy(port);
  for (int i = 0; i < 8; ++i) {
    busy.sendFramed(makeQuery("example.test", DNSRecordType::a, static_cast<std::uint16_t>(i)));
    ASSERT_TRUE(busy.readFrame()) << "query " << i;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(silent.closedByServer());
  busy.sendFramed(makeQuery("example.test", DNSRecordType::a, 99));
  EXPECT_TRUE(busy.readFrame()) << "a connection in use stays open";
  EXPECT_TRUE(busy.closedByServer()) << "and closes once it falls silent";
}

TEST_F(ServerTest, ADribbleOfBytesWithoutAWholeQueryDoesNotKeepAConnection) {
  DNSServer::Limits limits;
  limits.idleTimeout = 500ms;
  startServer(limits);
  DNSTCPTestClient dribbler(port);
  // A frame announcing 300 bytes, then a byte at a time: never a whole query.
  ASSERT_TRUE(dribbler.send(DNSBytes{0x01, 0x2C}));
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    dribbler.send(DNSBytes{0x00});
    closed = dribbler.closedByServer(100ms);
  }
  EXPECT_TRUE(closed) << "bytes alone are no activity";
}

TEST_F(ServerTest, StopClosesListenersOnlyAndIsIdempotent) {
  startServer();
  DNSTCPTestClient existing(port);
  existing.sendFramed(makeQuery("example.test", DNSRecordType::a));
  ASSERT_TRUE(existing.readFrame());

  loop.run(server->stop());
  EXPECT_EQ(server->boundPort(), std::nullopt);
  EXPECT_FALSE(askUDP(port, makeQuery("example.test", DNSRecordType::a), 200ms));
  EXPECT_FALSE(DNSTCPTestClient(port).connected());

  existing.sendFramed(makeQuery("example.test", DNSRecordType::a, 7));
  const auto late = existing.readFrame();
  ASSERT_TRUE(late) << "accepted connections end on their own terms";
  EXPECT_EQ(headerOf(*late).id, 7);

  loop.run(server->stop());
  EXPECT_EQ(server->boundPort(), std::nullopt);
}

TEST_F(ServerTest, AnswerTooLongToFrameClosesTheConnection) {
  startServer();
  DNSTCPTestClient client(port);
  // The SafeSearch host's 3,000 addresses, each written behind the full host name, exceed 65,535.
  client.sendFramed(makeQuery("www.google.com", DNSRecordType::a));
  EXPECT_TRUE(client.closedByServer());
  EXPECT_TRUE(client.buffered().empty());
}

TEST_F(ServerTest, LimitsBoundWhatOneHostCanHoldOpen) {
  DNSServer::Limits limits;
  limits.maxConnections = 2;
  limits.maxInFlightPerConnection = 1;
  limits.maxQueuedBytesPerConnection = 100;
  limits.maxUDPInFlight = 1;
  limits.udpSockets = 1;  // the whole UDP budget on the one socket
  startServer(limits);
  upstream->delay("slow.test", 300ms);

  // With one query in flight per connection, the fast query waits for the slow one.
  DNSTCPTestClient first(port);
  EXPECT_EQ(answerOrderOfSlowThenFast(first), (std::vector<std::uint16_t>{1, 2}));

  // An answer larger than the write backlog allows closes the connection.
  DNSTCPTestClient second(port);
  second.sendFramed(makeQuery("six.test", DNSRecordType::a));
  EXPECT_TRUE(second.closedByServer());

  // Two connections are open (first, and none for second any more): a third is served, a fourth not.
  DNSTCPTestClient third(port);
  third.sendFramed(makeQuery("example.test", DNSRecordType::a));
  EXPECT_TRUE(third.readFrame());
  DNSTCPTestClient fourth(port);
  EXPECT_TRUE(fourth.closedByServer());

  // A datagram arriving while another is being answered is dropped.
  LoopbackSocket udp(SOCK_DGRAM);
  for (const auto& query : {makeQuery("slow.test", DNSRecordType::a, 5), makeQuery("fast.test", DNSRecordType::a, 6)}) {
    udp.sendTo(port, query);
    std::this_thread::sleep_for(50ms);
  }
  const auto reply = udp.receive(replyWait);
  ASSERT_TRUE(reply && reply->size() >= 12);
  EXPECT_EQ(headerOf(*reply).id, 5);
  EXPECT_FALSE(udp.receive(200ms));
}

// A query of exactly `size` bytes: an EDNS record whose padding option fills it up.
DNSBytes paddedQuery(std::string_view name, std::uint16_t id, std::size_t size) {
  DNSBytes message = makeQuery(name, DNSRecordType::a, id, 1232);
  const std::size_t padding = size - message.size() - 4;
  message[message.size() - 2] = static_cast<std::uint8_t>((padding + 4) >> 8);  // RDLENGTH
  message[message.size() - 1] = static_cast<std::uint8_t>(padding + 4);
  const DNSBytes option{0, 12, static_cast<std::uint8_t>(padding >> 8), static_cast<std::uint8_t>(padding)};
  message.insert(message.end(), option.begin(), option.end());
  message.resize(size, 0);
  return message;
}

TEST_F(ServerTest, OneClientCannotTakeEveryConnectionNorPileUpQueryBytes) {
  DNSServer::Limits limits;
  limits.maxConnectionsPerClient = 2;
  limits.maxInFlightBytesPerConnection = 100;
  limits.maxUDPInFlightBytes = 1000;
  limits.udpSockets = 1;  // the whole UDP budget on the one socket
  startServer(limits);
  upstream->delay("slow.test", 300ms);

  DNSTCPTestClient first(port);
  auto second = std::make_optional<DNSTCPTestClient>(port);
  ASSERT_TRUE(first.sendFramed(makeQuery("example.test", DNSRecordType::a)));
  ASSERT_TRUE(first.readFrame());
  DNSTCPTestClient third(port);
  EXPECT_TRUE(third.closedByServer()) << "the client's share is two";
  second.reset();
  std::this_thread::sleep_for(100ms);
  DNSTCPTestClient fourth(port);
  ASSERT_TRUE(fourth.sendFramed(makeQuery("example.test", DNSRecordType::a)));
  EXPECT_TRUE(fourth.readFrame()) << "a closed connection gives its place back";

  // A 200-byte query in flight passes the connection's 100 bytes: reading pauses until it is
  // answered, so the small query behind it cannot overtake.
  DNSBytes both = tcpFrame(paddedQuery("slow.test", 1, 200));
  const auto fast = tcpFrame(makeQuery("fast.test", DNSRecordType::a, 2));
  both.insert(both.end(), fast.begin(), fast.end());
  ASSERT_TRUE(first.send(both));
  std::vector<std::uint16_t> ids;
  for (int i = 0; i < 2; ++i) {
    const auto answer = first.readFrame();
    ASSERT_TRUE(answer);
    ids.push_back(headerOf(*answer).id);
  }
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 2}));

  // Datagrams whose bytes would pass 1,000 while others are answered are dropped.
  LoopbackSocket udp(SOCK_DGRAM);
  udp.sendTo(port, paddedQuery("slow.test", 5, 600));
  std::this_thread::sleep_for(50ms);
  udp.sendTo(port, paddedQuery("fast.test", 6, 600));
  const auto reply = udp.receive(replyWait);
  ASSERT_TRUE(reply && reply->size() >= 12);
  EXPECT_EQ(headerOf(*reply).id, 5);
  EXPECT_FALSE(udp.receive(200ms)) << "the second did not fit";
  EXPECT_TRUE(askUDP(port, paddedQuery("fast.test", 7, 600))) << "the budget is given back";
}

TEST_F(ServerTest, ABurstFromSeveralClientsIsAnsweredInFull) {
  // Queries that arrive together are read in batches and their answers leave together: every
  // client still gets each of its own answers, blocked and forwarded alike, whether the UDP
  // sockets share the server's loop or each has a loop of its own.
  for (const bool ownLoops : {false, true}) {
    SCOPED_TRACE(ownLoops ? "sockets on loops of their own" : "sockets on the server's loop");
    TestEventLoop first{1};
    TestEventLoop second{1};
    DNSServer::Limits limits;
    if (ownLoops) limits.udpLoops = {&first.context(), &second.context()};
    startServer(limits);
    constexpr int clients = 6;
    constexpr std::uint16_t perClient = 40;
    std::vector<FileDescriptor> sockets;
    for (int c = 0; c < clients; ++c) {
      sockets.emplace_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(0x7F000001);
      ASSERT_EQ(::connect(sockets.back().get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    }
    for (std::uint16_t id = 0; id < perClient; ++id) {
      for (int c = 0; c < clients; ++c) {
        const auto query = makeQuery(id % 2 == 0 ? "blocked.test" : "example.test", DNSRecordType::a,
                                     static_cast<std::uint16_t>(c * 1000 + id));
        ASSERT_EQ(::send(sockets[c].get(), query.data(), query.size(), 0), static_cast<ssize_t>(query.size()));
      }
    }
    for (int c = 0; c < clients; ++c) {
      SCOPED_TRACE(c);
      std::set<std::uint16_t> ids;
      while (ids.size() < perClient && waitReadable(sockets[c].get(), 3000ms)) {
        DNSBytes reply(512);
        const auto size = ::recv(sockets[c].get(), reply.data(), reply.size(), MSG_DONTWAIT);
        if (size < 12) continue;
        reply.resize(static_cast<std::size_t>(size));
        const auto id = headerOf(reply).id;
        const bool blocked = (id % 1000) % 2 == 0;
        EXPECT_EQ(DNSResponseReader::answers(reply, DNSRecordType::a)->records.at(0).data,
                  (blocked ? DNSBytes(4, 0) : DNSBytes{10, 0, 0, 1}));
        ids.insert(id);
      }
      EXPECT_EQ(ids.size(), perClient);
      EXPECT_EQ(*ids.begin(), c * 1000);
    }
    // Before the loops go.
    loop.run(server->stop());
    server.reset();
  }
}

TEST_F(ServerTest, ABurstBeyondTheDefaultReceiveBufferWaitsToBeRead) {
  long receiveMax = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> receiveMax;
  // The kernel holds every receive buffer to this limit; below 4 MiB a socket keeps less.
  if (receiveMax < 4 * 1024 * 1024) GTEST_SKIP() << "net.core.rmem_max is " << receiveMax << " bytes";
  DNSServer::Limits oneSocket;
  oneSocket.udpSockets = 1;
  startServer(oneSocket);

  LoopbackSocket client(SOCK_DGRAM);
  const int room = 4 << 20;
  ASSERT_EQ(::setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);

  // Both loop threads held, so nothing is read while the burst arrives: some 200 KiB by default
  // hold only a few hundred queries.
  std::atomic<int> held{0};
  std::atomic<bool> release{false};
  for (int thread = 0; thread < 2; ++thread) {
    asio::post(loop.context(), [&] {
      ++held;
      while (!release) std::this_thread::sleep_for(1ms);
    });
  }
  while (held < 2) std::this_thread::sleep_for(1ms);
  constexpr std::uint16_t burst = 2000;
  for (std::uint16_t id = 0; id < burst; ++id) {
    ASSERT_TRUE(client.sendTo(port, makeQuery("blocked.test", DNSRecordType::a, id)));
  }
  release = true;

  std::set<std::uint16_t> ids;
  while (ids.size() < burst) {
    const auto reply = client.receive(3000ms);
    if (!reply) break;
    if (reply->size() >= 12) ids.insert(headerOf(*reply).id);
  }
  EXPECT_EQ(ids.size(), burst);
}

// In a network namespace of its own, so the server may bind the wildcard address.
TEST(WildcardServer, RepliesLeaveFromTheAddressAsked) {
  std::string why;
  const auto ns = NetworkNamespace::create("srv", why);
  if (!ns) GTEST_SKIP() << why;
  ns->run([] {
    TestEventLoop loop{2};
    auto log = std::make_shared<RecordingLog>();
    auto upstream = std::make_shared<FunctionUpstream>([](const DNSQuery& query) { return addressReply(query, {30}); });
    auto state = makeServingState(log, FilterEngine(testConfiguration(FailMode::closed), testCategoryIndex()),
                                  upstream);
    DNSServer server("0.0.0.0", 0, DNSResponder(state), loop.context());
    loop.run(server.start());
    const std::uint16_t port = server.boundPort().value();

    // Asked at 127.0.0.2 from 127.0.0.1, the reply must come from 127.0.0.2: a client that sent
    // to one address drops replies from another.
    FileDescriptor client(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(0x7F000002);
    const auto query = makeQuery("blocked.test", DNSRecordType::a, 0x0707);
    ::sendto(client.get(), query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    EXPECT_TRUE(waitReadable(client.get(), 3000ms));
    DNSBytes reply(512);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const auto size = ::recvfrom(client.get(), reply.data(), reply.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    EXPECT_GE(size, 12);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7F000002u) << "the reply's source address";

    loop.run(server.stop());
  });
}

// A socket of `type` bound to a public address (203.0.113.7 unless told, which the namespace
// carries on its loopback) and connected to 127.0.0.1:`port`, so the server sees a client
// outside its ranges.
FileDescriptor publicClient(int type, std::uint16_t port, std::uint32_t address = 0xCB007107) {
  FileDescriptor socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(address);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
    throw std::runtime_error("bind a public address");
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(0x7F000001);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    throw std::runtime_error("connect");
  }
  return socket;
}

// Everything the server sends on `socket` until it closes it (or `wait` passes), and whether it
// closed it.
std::pair<DNSBytes, bool> readUntilClosed(int socket, std::chrono::milliseconds wait) {
  DNSBytes received;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    if (left <= 0ms || !waitReadable(socket, left)) return {received, false};
    std::uint8_t buffer[512];
    const auto got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) return {received, true};
    received.insert(received.end(), buffer, buffer + got);
  }
}

// A client outside the served ranges is answered over TCP as over UDP: a 12-byte REFUSED header
// with its query's id, or nothing for a message that is no query. Over TCP the connection then
// ends, a silent one at the refusal time-out, and one address cannot hold more than its share.
TEST(PublicClients, AreRefusedOverTCPAsOverUDP) {
  std::string why;
  const auto ns = NetworkNamespace::create("pub", why);
  if (!ns) GTEST_SKIP() << why;
  ns->ip({"addr", "add", "203.0.113.7/32", "dev", "lo"});
  ns->ip({"addr", "add", "203.0.113.8/32", "dev", "lo"});
  // One address per row of the table below: a refused connection is released only once the
  // server has read the client's close, which may come after the next row has connected.
  ns->ip({"addr", "add", "203.0.113.16/28", "dev", "lo"});
  ns->run([] {
    TestEventLoop loop{2};
    auto log = std::make_shared<RecordingLog>();
    auto upstream = std::make_shared<FunctionUpstream>([](const DNSQuery& query) { return addressReply(query, {30}); });
    auto state = makeServingState(log, FilterEngine(testConfiguration(FailMode::closed), testCategoryIndex()),
                                  upstream);
    DNSServer::Limits limits;
    limits.refusalTimeout = 300ms;
    limits.maxConnectionsPerClient = 2;
    DNSServer server("127.0.0.1", 0, DNSResponder(state), loop.context(), limits);
    loop.run(server.start());
    const std::uint16_t port = server.boundPort().value();

    const auto query = makeQuery("example.test", DNSRecordType::a, 0xBEEF);
    DNSBytes response = query;
    response[2] |= 0x80;
    struct Case {
      const char* name;
      DNSBytes message;
      bool refused;  // false: no answer at all
    };
    const Case cases[] = {
        {"a query", query, true},
        {"the probe", makeQuery("probe.hearthwall.test", DNSRecordType::a, 0xBEEF), true},
        {"a header alone", DNSBytes(query.begin(), query.begin() + 12), true},
        {"a response", response, false},
        {"11 bytes", DNSBytes(query.begin(), query.begin() + 11), false},
    };
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
      std::uint32_t address = 0xCB007110;  // 203.0.113.16
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(type == SOCK_DGRAM ? "UDP: " : "TCP: ") + c.name);
        const FileDescriptor client = publicClient(type, port, address++);
        const DNSBytes sent = type == SOCK_DGRAM ? c.message : tcpFrame(c.message);
        ASSERT_EQ(::send(client.get(), sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
        DNSBytes answer;
        if (type == SOCK_DGRAM) {
          if (waitReadable(client.get(), c.refused ? 3000ms : 300ms)) {
            answer.resize(512);
            answer.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::recv(client.get(), answer.data(), 512, 0))));
          }
        } else {
          const auto [received, closed] = readUntilClosed(client.get(), 3000ms);
          EXPECT_TRUE(closed) << "the connection ends after one message";
          if (!received.empty()) {
            ASSERT_GE(received.size(), 2u);
            EXPECT_EQ(received.size(), 2u + ((std::size_t{received[0]} << 8) | received[1])) << "one whole frame";
            answer.assign(received.begin() + 2, received.end());
          }
        }
        if (!c.refused) {
          EXPECT_TRUE(answer.empty());
          continue;
        }
        ASSERT_EQ(answer.size(), 12u);
        const auto header = headerOf(answer);
        EXPECT_EQ(header.id, 0xBEEF);
        EXPECT_TRUE(header.isResponse());
        EXPECT_EQ(header.rcode(), static_cast<std::uint8_t>(DNSResponseCode::refused));
      }
    }

    EXPECT_EQ(state->statistics().answered, 0) << "refusals are neither counted nor logged";
    EXPECT_TRUE(log->entries().empty());

    // Connections that send nothing end at the time-out; while they wait, a third from the same
    // address is closed at once (accepted in order, after the two), and the household is still
    // served. An address of its own, so no connection of the table above is still counted.
    constexpr std::uint32_t other = 0xCB007108;  // 203.0.113.8
    const FileDescriptor first = publicClient(SOCK_STREAM, port, other);
    const FileDescriptor second = publicClient(SOCK_STREAM, port, other);
    const FileDescriptor third = publicClient(SOCK_STREAM, port, other);
    const auto [thirdReceived, thirdClosed] = readUntilClosed(third.get(), 200ms);
    EXPECT_TRUE(thirdClosed && thirdReceived.empty()) << "over the address's share";
    EXPECT_TRUE(askTCP(port, makeQuery("example.test", DNSRecordType::a)).has_value());
    for (const auto* silent : {&first, &second}) {
      const auto [received, closed] = readUntilClosed(silent->get(), 3000ms);
      EXPECT_TRUE(closed && received.empty()) << "closed unanswered at the time-out";
    }

    loop.run(server.stop());
  });
}

TEST(DNSServerErrors, MessagesAreExact) {
  EXPECT_STREQ(
      DNSServerError::portInUse(53).what(),
      "Port 53 is already in use by another program (systemd-resolved's stub listener, dnsmasq, or another DNS "
      "server). Find it with \u201csudo ss -lntup 'sport = :53'\u201d and turn it off: the filter tries the "
      "port again every 30 s and starts once it is free.");
  EXPECT_STREQ(DNSServerError::permissionDenied(53).what(),
               "Not allowed to listen on port 53. The helper must run as root or with the CAP_NET_BIND_SERVICE "
               "capability.");
  EXPECT_STREQ(DNSServerError::bindFailed("invalid address localhost").what(),
               "Couldn't start the DNS server: invalid address localhost");
  EXPECT_EQ(DNSServerError::portInUse(53), DNSServerError::portInUse(53));
  EXPECT_FALSE(DNSServerError::portInUse(53) == DNSServerError::portInUse(5353));
  EXPECT_FALSE(DNSServerError::portInUse(53) == DNSServerError::permissionDenied(53));
}

TEST(DNSServerErrors, SocketErrorsMapByErrorName) {
  const auto& system = asio::error::get_system_category();
  EXPECT_EQ(DNSServerError::fromSocketError({EADDRINUSE, system}, "bind", 53), DNSServerError::portInUse(53));
  EXPECT_EQ(DNSServerError::fromSocketError({EACCES, system}, "bind", 53), DNSServerError::permissionDenied(53));
  EXPECT_EQ(DNSServerError::fromSocketError({EPERM, std::system_category()}, "bind", 53),
            DNSServerError::permissionDenied(53));
  EXPECT_EQ(DNSServerError::fromSocketError({EADDRNOTAVAIL, system}, "bind", 53),
            DNSServerError::bindFailed("bind: " + std::system_category().message(EADDRNOTAVAIL) +
                                       " (errno: " + std::to_string(EADDRNOTAVAIL) + ")"));
  const std::error_code other = asio::error::make_error_code(asio::error::host_not_found);
  EXPECT_EQ(DNSServerError::fromSocketError(other, "bind", 53), DNSServerError::bindFailed(other.message()));
}

template <class Body>
std::optional<DNSServerError> failureOf(Body body) {
  try {
    body();
  } catch (const DNSServerError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(ProbePort, ReportsATakenPortForEitherKindAndOpensNothing) {
  LoopbackSocket heldUDP(SOCK_DGRAM);
  const auto udpPort = heldUDP.bind(0);
  EXPECT_EQ(failureOf([&] { probePort("127.0.0.1", udpPort); }), DNSServerError::portInUse(udpPort));

  LoopbackSocket heldTCP(SOCK_STREAM);
  const auto tcpPort = heldTCP.bind(0);
  ASSERT_EQ(::listen(heldTCP.get(), 1), 0);
  EXPECT_EQ(failureOf([&] { probePort("127.0.0.1", tcpPort); }), DNSServerError::portInUse(tcpPort));

  EXPECT_EQ(failureOf([] { probePort("localhost", 5353); }), DNSServerError::bindFailed("invalid address localhost"));

  // A successful probe leaves the port free. The port is picked free for both kinds: one the
  // host's own TCP connections use would fail the probe.
  std::uint16_t freePort = 0;
  for (int attempt = 0; attempt < 20 && freePort == 0; ++attempt) {
    LoopbackSocket udp(SOCK_DGRAM);
    LoopbackSocket tcp(SOCK_STREAM);
    const auto candidate = udp.bind(0);
    try {
      tcp.bind(candidate);
      freePort = candidate;
    } catch (const std::runtime_error&) {
    }
  }
  ASSERT_NE(freePort, 0);
  EXPECT_EQ(failureOf([&] { probePort("127.0.0.1", freePort); }), std::nullopt);
  LoopbackSocket after(SOCK_DGRAM);
  EXPECT_NO_THROW(after.bind(freePort));
}

TEST(ProbePort, PrivilegedPortWithoutRootIsPermissionDenied) {
  int unprivilegedStart = 1024;
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> unprivilegedStart;
  if (unprivilegedStart <= 1) GTEST_SKIP() << "every port is open to unprivileged processes here";
  const auto probe = [] { return failureOf([] { probePort("127.0.0.1", 1); }) == DNSServerError::permissionDenied(1); };
  if (::geteuid() != 0) {
    EXPECT_TRUE(probe());
    return;
  }
  // As root, probe from a child that has given up its rights.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
    ::_exit(dropped && probe() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ServerTest, StartOnATakenPortFailsAndLeavesNothingOpen) {
  LoopbackSocket held(SOCK_DGRAM);
  const auto taken = held.bind(0);
  DNSServer busy("127.0.0.1", taken, responder, loop.context());
  const auto failure = failureOf([&] { loop.run(busy.start()); });
  EXPECT_EQ(failure, DNSServerError::portInUse(taken));
  EXPECT_EQ(busy.boundPort(), std::nullopt);

  DNSServer nowhere("example.test", 0, responder, loop.context());
  EXPECT_EQ(failureOf([&] { loop.run(nowhere.start()); }), DNSServerError::bindFailed("invalid address example.test"));
  EXPECT_EQ(nowhere.boundPort(), std::nullopt);
}

}  // namespace
}  // namespace hearthwall
