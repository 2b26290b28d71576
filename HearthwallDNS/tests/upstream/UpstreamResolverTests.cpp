#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_future.hpp>

#include "HearthwallDNS/UpstreamResolver.h"
#include "HearthwallDNS/UpstreamSocket.h"
#include "testing/StubUpstream.h"
#include "testing/TestEventLoop.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using Behaviour = StubUpstream::Behaviour;

constexpr std::uint16_t typeA = 1;
// Long enough never to fire in a test that expects an answer; short where a time-out is the point.
constexpr auto patient = 10s;
constexpr auto brief = 100ms;

struct UpstreamResolverTest : ::testing::Test {
  TestEventLoop loop{2};
  StubUpstream stub;

  void SetUp() override {
    stub.setAnswer("example.com", typeA, StubUpstream::addressAnswer(IPv4::fromOctets(93, 184, 216, 34)));
  }

  std::shared_ptr<UpstreamResolver> resolver(std::chrono::nanoseconds timeout = patient, int attempts = 2) {
    return UpstreamResolver::makeUDPUpstream(StubUpstream::address(), stub.port(), loop.executor(), timeout, attempts);
  }

  // The error kind `resolve` fails with; the test fails when it answers or throws something else.
  std::optional<UpstreamErrorKind> failureOf(UpstreamResolver& upstream, DNSBytes query) {
    try {
      loop.run(upstream.resolve(std::move(query)));
    } catch (const UpstreamError& error) {
      EXPECT_EQ(error.message(), upstreamErrorMessage(error.kind()));
      return error.kind();
    }
    ADD_FAILURE() << "resolve answered";
    return std::nullopt;
  }
};

std::vector<DNSBytes> addressesIn(const DNSBytes& reply) {
  std::vector<DNSBytes> addresses;
  const auto read = DNSResponseReader::answers(reply, typeA);
  for (const auto& answer : read->records) addresses.push_back(answer.data);
  return addresses;
}

std::uint16_t idOf(const DNSBytes& message) { return static_cast<std::uint16_t>((message[0] << 8) | message[1]); }

TEST(UpstreamError, MessagesAreFixed) {
  EXPECT_EQ(upstreamError(UpstreamErrorKind::timeout).message(), "The upstream resolver didn't answer in time.");
  EXPECT_EQ(upstreamError(UpstreamErrorKind::connectionClosed).message(),
            "The upstream resolver closed the connection.");
  EXPECT_EQ(upstreamError(UpstreamErrorKind::invalidQuery).message(), "The query was malformed.");
  EXPECT_EQ(upstreamError(UpstreamErrorKind::tooManyQueries).kind(), UpstreamErrorKind::tooManyQueries);
}

TEST(DrawQueryID, FindsAFreeIDOrSaysNoneIsLeft) {
  const auto always = [](std::uint16_t id) { return [id] { return id; }; };
  // Random draws that hit a free id are taken as they are.
  EXPECT_EQ(drawQueryID([](std::uint16_t id) { return id != 500; }, always(500)), 500);
  // With the draws colliding, the walk wraps past 0xFFFF to the single free id.
  EXPECT_EQ(drawQueryID([](std::uint16_t id) { return id != 3; }, always(0xFFF0)), 3);
  // A full table ends with nothing instead of drawing forever.
  EXPECT_EQ(drawQueryID([](std::uint16_t) { return true; }, always(7)), std::nullopt);
}

TEST_F(UpstreamResolverTest, AnswersUnderTheClientsIDFromAFreshIDAndPort) {
  auto upstream = resolver();
  // The reply's question differs from the query's in letter case, either way round.
  for (const auto& [name, behaviour] : std::vector<std::pair<std::string, Behaviour>>{
           {"example.com", Behaviour::upperCaseQuestion}, {"ExAmPle.COM", Behaviour::answer}}) {
    SCOPED_TRACE(name);
    stub.setBehaviour(DNSTransport::udp, behaviour);
    const auto query = DNSMessageBuilder::query(0xBEEF, name, typeA);
    const auto reply = loop.run(upstream->resolve(query));

    EXPECT_EQ(idOf(reply), 0xBEEF);
    EXPECT_EQ(addressesIn(reply), (std::vector<DNSBytes>{{93, 184, 216, 34}}));
    const auto sent = stub.received().back().message;
    // Everything but the id travels as the client sent it.
    EXPECT_EQ(DNSBytes(sent.begin() + 2, sent.end()), DNSBytes(query.begin() + 2, query.end()));
  }
}

TEST_F(UpstreamResolverTest, IgnoresRepliesThatDoNotMatchUntilTheTimeOut) {
  const std::vector<std::pair<std::string, Behaviour>> cases = {
      {"silent", Behaviour::silent},
      {"another id", Behaviour::wrongID},
      {"another question", Behaviour::wrongQuestion},
      {"another source port", Behaviour::wrongPort},
      {"another source address", Behaviour::wrongAddress},
      {"11 bytes", Behaviour::shortReply},
  };
  // The cases run side by side, each against a server of its own, so the waits overlap.
  std::vector<std::unique_ptr<StubUpstream>> servers;
  std::vector<std::future<std::optional<UpstreamErrorKind>>> outcomes;
  const auto started = std::chrono::steady_clock::now();
  for (const auto& [name, behaviour] : cases) {
    auto& server = *servers.emplace_back(std::make_unique<StubUpstream>());
    server.setBehaviour(DNSTransport::udp, behaviour);
    auto upstream = UpstreamResolver::makeUDPUpstream(StubUpstream::address(), server.port(), loop.executor(), brief,
                                                      2);
    outcomes.push_back(std::async(std::launch::async, [this, upstream] {
      return failureOf(*upstream, DNSMessageBuilder::query(1, "example.com", typeA));
    }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ(outcomes[i].get(), UpstreamErrorKind::timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * brief);
    EXPECT_EQ(servers[i]->receivedCount(DNSTransport::udp), 2u);
  }
}

TEST_F(UpstreamResolverTest, TriesAgainAfterASilentAttempt) {
  stub.queueBehaviours(DNSTransport::udp, {Behaviour::silent});
  auto upstream = resolver(3 * brief, 2);
  const auto reply = loop.run(upstream->resolve(DNSMessageBuilder::query(7, "example.com", typeA)));
  EXPECT_EQ(idOf(reply), 7);
  const auto received = stub.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_NE(received[0].sourcePort, 0);

  // Without attempts nothing is sent.
  auto none = resolver(brief, 0);
  EXPECT_EQ(failureOf(*none, DNSMessageBuilder::query(7, "example.com", typeA)), UpstreamErrorKind::timeout);
  EXPECT_EQ(stub.received().size(), 2u);
}

TEST_F(UpstreamResolverTest, RefusesQueriesWithoutExactlyOneQuestion) {
  auto twoQuestions = DNSMessageBuilder::query(1, "example.com", typeA);
  twoQuestions[5] = 2;
  auto cutShort = DNSMessageBuilder::query(1, "example.com", typeA);
  cutShort.resize(cutShort.size() - 3);
  auto oversized = DNSMessageBuilder::query(1, "example.com", typeA);
  oversized.resize(65536);
  auto upstream = resolver();
  for (const auto& query : {DNSBytes(11, 0), twoQuestions, cutShort, oversized}) {
    EXPECT_EQ(failureOf(*upstream, query), UpstreamErrorKind::invalidQuery);
  }
  EXPECT_TRUE(stub.received().empty());
}

TEST_F(UpstreamResolverTest, FetchesATruncatedReplyAgainOverTCP) {
  StubUpstream::Answer many;
  for (int i = 1; i <= 400; ++i) {
    many.records.push_back(StubUpstream::addressAnswer(IPv4{0x0A000000u + static_cast<std::uint32_t>(i)}).records[0]);
  }
  stub.setAnswer("big.example", typeA, many);
  auto upstream = resolver();
  // Untruncated, the same 6 KiB answer arrives whole over UDP.
  EXPECT_EQ(addressesIn(loop.run(upstream->resolve(DNSMessageBuilder::query(1, "big.example", typeA)))).size(), 400u);

  stub.setBehaviour(DNSTransport::udp, Behaviour::truncate);
  // A frame too short for a header is skipped, not read as a reply.
  stub.queueBehaviours(DNSTransport::tcp, {Behaviour::tinyFrameFirst});

  const auto query = DNSMessageBuilder::query(0x4242, "big.example", typeA);
  const auto reply = loop.run(upstream->resolve(query));
  EXPECT_EQ(idOf(reply), 0x4242);
  EXPECT_EQ(addressesIn(reply).size(), 400u);
  EXPECT_EQ(stub.receivedCount(DNSTransport::udp), 2u);
  ASSERT_EQ(stub.receivedCount(DNSTransport::tcp), 1u);
  // TCP carries the client's query unchanged, its id included.
  EXPECT_EQ(stub.received().back().message, query);
}

TEST_F(UpstreamResolverTest, FailedTCPExchangesFailTheAttempt) {
  const std::vector<std::tuple<std::string, Behaviour, UpstreamErrorKind>> cases = {
      {"hang-up", Behaviour::hangUp, UpstreamErrorKind::connectionClosed},
      {"silence", Behaviour::silent, UpstreamErrorKind::timeout},
      {"another id", Behaviour::wrongID, UpstreamErrorKind::timeout},
      {"another question", Behaviour::wrongQuestion, UpstreamErrorKind::timeout},
  };
  std::vector<std::unique_ptr<StubUpstream>> servers;
  std::vector<std::future<std::optional<UpstreamErrorKind>>> outcomes;
  for (const auto& [name, behaviour, expected] : cases) {
    auto& server = *servers.emplace_back(std::make_unique<StubUpstream>());
    server.setBehaviour(DNSTransport::udp, Behaviour::truncate);
    server.setBehaviour(DNSTransport::tcp, behaviour);
    auto upstream = UpstreamResolver::makeUDPUpstream(StubUpstream::address(), server.port(), loop.executor(), brief,
                                                      2);
    outcomes.push_back(std::async(std::launch::async, [this, upstream] {
      return failureOf(*upstream, DNSMessageBuilder::query(9, "example.com", typeA));
    }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::get<0>(cases[i]));
    EXPECT_EQ(outcomes[i].get(), std::get<2>(cases[i]));
    // Each attempt starts again with UDP.
    EXPECT_EQ(servers[i]->receivedCount(DNSTransport::udp), 2u);
    EXPECT_EQ(servers[i]->receivedCount(DNSTransport::tcp), 2u);
  }
}

TEST_F(UpstreamResolverTest, ConcurrentIdenticalQueriesTravelApartAndGetTheirOwnReplies) {
  // Each reply carries the id it answered as its address, and both are held back and sent newest
  // first, so a mix-up would hand one query the other's address.
  stub.setFallback([](const DNSQuery& query) {
    return StubUpstream::addressAnswer(IPv4::fromOctets(10, 9, static_cast<std::uint8_t>(query.header.id >> 8),
                                                        static_cast<std::uint8_t>(query.header.id & 0xFF)));
  });
  stub.holdUDPReplies(2);
  auto upstream = resolver();
  auto first = asio::co_spawn(
      loop.context(), upstream->resolve(DNSMessageBuilder::query(0x1111, "same.example", typeA)), asio::use_future);
  auto second = asio::co_spawn(
      loop.context(), upstream->resolve(DNSMessageBuilder::query(0x2222, "same.example", typeA)), asio::use_future);
  const auto firstReply = first.get();
  const auto secondReply = second.get();

  EXPECT_EQ(idOf(firstReply), 0x1111);
  EXPECT_EQ(idOf(secondReply), 0x2222);
  const auto received = stub.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_NE(idOf(received[0].message), idOf(received[1].message));
  EXPECT_NE(received[0].sourcePort, received[1].sourcePort);
  const std::set<DNSBytes> sentIDs = {DNSBytes{10, 9, received[0].message[0], received[0].message[1]},
                                      DNSBytes{10, 9, received[1].message[0], received[1].message[1]}};
  const std::set<DNSBytes> answered = {addressesIn(firstReply).at(0), addressesIn(secondReply).at(0)};
  EXPECT_EQ(answered, sentIDs);
}

TEST_F(UpstreamResolverTest, ManyConcurrentQueriesAllComplete) {
  TestEventLoop busy(4);
  auto upstream = UpstreamResolver::makeUDPUpstream(StubUpstream::address(), stub.port(), busy.executor(), patient, 2);
  std::vector<std::future<DNSBytes>> replies;
  for (std::uint16_t id = 0; id < 64; ++id) {
    replies.push_back(asio::co_spawn(
        busy.context(), upstream->resolve(DNSMessageBuilder::query(id, "example.com", typeA)), asio::use_future));
  }
  for (std::uint16_t id = 0; id < replies.size(); ++id) EXPECT_EQ(idOf(replies[id].get()), id);
}

TEST_F(UpstreamResolverTest, ShutdownFailsWaitingAndLaterQueries) {
  stub.setBehaviour(DNSTransport::udp, Behaviour::silent);
  stub.setAnswer("tcp.example", typeA, StubUpstream::addressAnswer(IPv4::fromOctets(10, 0, 0, 1)));
  stub.setBehaviour(DNSTransport::tcp, Behaviour::silent);
  auto upstream = resolver(patient, 2);

  std::vector<std::future<DNSBytes>> waiting;
  for (std::uint16_t id = 0; id < 3; ++id) {
    waiting.push_back(asio::co_spawn(
        loop.context(), upstream->resolve(DNSMessageBuilder::query(id, "example.com", typeA)), asio::use_future));
  }
  ASSERT_TRUE(stub.waitForReceived(DNSTransport::udp, 3, patient));
  // One more query waits on TCP after a truncated reply.
  stub.queueBehaviours(DNSTransport::udp, {Behaviour::truncate});
  waiting.push_back(asio::co_spawn(loop.context(), upstream->resolve(DNSMessageBuilder::query(9, "tcp.example", typeA)),
                                   asio::use_future));
  ASSERT_TRUE(stub.waitForReceived(DNSTransport::tcp, 1, patient));

  const auto started = std::chrono::steady_clock::now();
  upstream->shutdown();
  for (auto& query : waiting) {
    try {
      query.get();
      ADD_FAILURE() << "a waiting query was answered";
    } catch (const UpstreamError& error) {
      EXPECT_EQ(error.kind(), UpstreamErrorKind::connectionClosed);
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, patient / 2);

  const auto before = stub.received().size();
  EXPECT_EQ(failureOf(*upstream, DNSMessageBuilder::query(1, "example.com", typeA)),
            UpstreamErrorKind::connectionClosed);
  EXPECT_EQ(stub.received().size(), before);
}

// Runs of consecutive queries that left from one port: {port, count} in order.
std::vector<std::pair<std::uint16_t, std::size_t>> portRuns(const std::vector<StubUpstream::Received>& received) {
  std::vector<std::pair<std::uint16_t, std::size_t>> runs;
  for (const auto& message : received) {
    if (runs.empty() || runs.back().first != message.sourcePort) runs.emplace_back(message.sourcePort, 0);
    ++runs.back().second;
  }
  return runs;
}

TEST_F(UpstreamResolverTest, ASocketIsReplacedAfterItsShareOfQueriesOrItsLifetime) {
  struct Case {
    std::string name;
    UpstreamSocketPool::Limits limits;
    std::vector<std::size_t> runs;
  };
  const std::vector<Case> cases = {
      {"three queries a socket", {1, 3, 1h}, {3, 3, 1}},
      {"one query a socket", {1, 1, 1h}, {1, 1, 1, 1, 1, 1, 1}},
      {"lifetime over at once", {1, 64, 0s}, {1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    StubUpstream server;
    server.setAnswer("example.com", typeA, StubUpstream::addressAnswer(IPv4::fromOctets(10, 0, 0, 1)));
    auto upstream = UpstreamResolver::makeUDPUpstream(StubUpstream::address(), server.port(), loop.executor(), patient,
                                                      2, test.limits);
    for (std::uint16_t id = 0; id < 7; ++id)
      loop.run(upstream->resolve(DNSMessageBuilder::query(id, "example.com", typeA)));

    const auto runs = portRuns(server.received());
    std::vector<std::size_t> lengths;
    for (const auto& run : runs) lengths.push_back(run.second);
    // A replacement is bound before the socket it replaces closes, so consecutive runs never
    // share a port.
    EXPECT_EQ(lengths, test.runs);
  }
}

TEST_F(UpstreamResolverTest, ConcurrentQueriesShareASocketUnderDistinctIDs) {
  // Every reply is held until all 40 queries wait, then sent newest first.
  constexpr std::size_t count = 40;
  stub.setFallback([](const DNSQuery& query) {
    return StubUpstream::addressAnswer(
        IPv4::fromOctets(10, 8, 0, static_cast<std::uint8_t>(std::stoi(query.name.substr(1)))));
  });
  stub.holdUDPReplies(count);
  auto upstream = UpstreamResolver::makeUDPUpstream(StubUpstream::address(), stub.port(), loop.executor(), patient, 2,
                                                    {1, 64, 1h});
  std::vector<std::future<DNSBytes>> replies;
  for (std::size_t i = 0; i < count; ++i) {
    replies.push_back(
        asio::co_spawn(loop.context(),
                       upstream->resolve(DNSMessageBuilder::query(0x7777, "q" + std::to_string(i) + ".example", typeA)),
                       asio::use_future));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto reply = replies[i].get();
    EXPECT_EQ(idOf(reply), 0x7777);
    EXPECT_EQ(addressesIn(reply), (std::vector<DNSBytes>{{10, 8, 0, static_cast<std::uint8_t>(i)}}));
  }
  const auto received = stub.received();
  ASSERT_EQ(received.size(), count);
  std::set<std::uint16_t> ids;
  for (const auto& message : received) {
    EXPECT_EQ(message.sourcePort, received[0].sourcePort);
    ids.insert(idOf(message.message));
  }
  EXPECT_EQ(ids.size(), count);
}

TEST_F(UpstreamResolverTest, EachEventLoopForwardsFromSocketsOfItsOwn) {
  // Declared before the resolver: its sockets on these loops close before the loops go.
  TestEventLoop first{1};
  TestEventLoop second{1};
  auto upstream = UpstreamResolver::makeUDPUpstream(StubUpstream::address(), stub.port(), loop.executor(), patient, 2,
                                                    {1, 64, 1h});
  std::vector<TestEventLoop*> loops = {&loop, &first, &second, &first, &second, &loop};
  for (std::size_t i = 0; i < loops.size(); ++i) {
    const auto reply = loops[i]->run(
        upstream->resolve(DNSMessageBuilder::query(static_cast<std::uint16_t>(i), "example.com", typeA)));
    EXPECT_EQ(idOf(reply), i);
    EXPECT_EQ(addressesIn(reply), (std::vector<DNSBytes>{{93, 184, 216, 34}}));
  }
  // One socket a loop: the queries of a loop share its port, and no two loops share one.
  const auto received = stub.received();
  ASSERT_EQ(received.size(), loops.size());
  std::map<TestEventLoop*, std::set<std::uint16_t>> portsOf;
  for (std::size_t i = 0; i < loops.size(); ++i) portsOf[loops[i]].insert(received[i].sourcePort);
  std::set<std::uint16_t> all;
  for (const auto& [owner, ports] : portsOf) {
    EXPECT_EQ(ports.size(), 1u);
    all.insert(ports.begin(), ports.end());
  }
  EXPECT_EQ(all.size(), 3u);
}

// A bare UDP socket on 127.0.0.1 that the test drives by hand: it sees each query as sent and
// replies with whatever the test writes.
struct ManualUpstream {
  ManualUpstream() : socket(context, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
  std::uint16_t port() const { return socket.local_endpoint().port(); }
  // The next query and where it came from; fails the test after a few seconds without one.
  std::pair<DNSBytes, asio::ip::udp::endpoint> receive() {
    DNSBytes buffer(4096);
    asio::ip::udp::endpoint sender;
    ::timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::error_code error;
    const auto size = socket.receive_from(asio::buffer(buffer), sender, 0, error);
    EXPECT_FALSE(error) << error.message();
    buffer.resize(error ? 0 : size);
    return {buffer, sender};
  }
  // The answer to `query` under `id`, with one A record `address`.
  void reply(const DNSBytes& query, std::uint16_t id, IPv4 address, const asio::ip::udp::endpoint& to) {
    const auto parsed = DNSQuery::parse(query);
    ASSERT_TRUE(parsed);
    auto answer = DNSMessageBuilder::response(*parsed, DNSResponseCode::noError,
                                              StubUpstream::addressAnswer(address).records);
    answer[0] = static_cast<std::uint8_t>(id >> 8);
    answer[1] = static_cast<std::uint8_t>(id & 0xFF);
    socket.send_to(asio::buffer(answer), to);
  }

  asio::io_context context;
  asio::ip::udp::socket socket;
};

TEST_F(UpstreamResolverTest, ALateReplyToATimedOutQueryNeverAnswersALaterOne) {
  ManualUpstream server;
  auto upstream = UpstreamResolver::makeUDPUpstream(StubUpstream::address(), server.port(), loop.executor(), brief, 1,
                                                    {1, 64, 1h});
  // The first query goes unanswered and times out.
  auto first = asio::co_spawn(loop.context(), upstream->resolve(DNSMessageBuilder::query(1, "late.example", typeA)),
                              asio::use_future);
  const auto [firstQuery, firstFrom] = server.receive();
  EXPECT_THROW(first.get(), UpstreamError);

  // The same question again, from the same socket: its id is never the first one's, so the first
  // query's late reply (10.0.0.1) is dropped and the later one's own (10.0.0.2) is taken.
  auto second = asio::co_spawn(loop.context(), upstream->resolve(DNSMessageBuilder::query(2, "late.example", typeA)),
                               asio::use_future);
  const auto [secondQuery, secondFrom] = server.receive();
  ASSERT_EQ(secondFrom, firstFrom);
  ASSERT_NE(idOf(secondQuery), idOf(firstQuery));
  server.reply(firstQuery, idOf(firstQuery), IPv4::fromOctets(10, 0, 0, 1), firstFrom);
  server.reply(secondQuery, idOf(secondQuery), IPv4::fromOctets(10, 0, 0, 2), secondFrom);
  const auto reply = second.get();
  EXPECT_EQ(idOf(reply), 2);
  EXPECT_EQ(addressesIn(reply), (std::vector<DNSBytes>{{10, 0, 0, 2}}));
}

// The process's open socket descriptors.
std::vector<int> socketDescriptors() {
  std::vector<int> descriptors;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:")) descriptors.push_back(std::stoi(entry.path().filename()));
  }
  return descriptors;
}

std::size_t openSockets() { return socketDescriptors().size(); }

// The ports of this process's UDP sockets bound to every address: the pool's (the test's servers
// listen on loopback).
std::set<std::uint16_t> forwardingPorts() {
  std::set<std::uint16_t> ports;
  for (const int fd : socketDescriptors()) {
    int type = 0;
    socklen_t typeLength = sizeof type;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
      continue;
    }
    if (address.sin_addr.s_addr == htonl(INADDR_ANY) && address.sin_port != 0) ports.insert(ntohs(address.sin_port));
  }
  return ports;
}

TEST_F(UpstreamResolverTest, RecentlyUsedSocketsAreRenewedAheadOfTheNextQueryAndThenLeftAlone) {
  UpstreamSocketPool::Limits limits{1, 64, 300ms};
  limits.idleTimeout = 1h;
  limits.keepFresh = 1s;
  auto upstream = UpstreamResolver::makeUDPUpstream(StubUpstream::address(), stub.port(), loop.executor(), patient, 1,
                                                    limits);
  const auto settledOn = [](const std::function<bool(const std::set<std::uint16_t>&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    auto ports = forwardingPorts();
    while (!wanted(ports) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      ports = forwardingPorts();
    }
    return ports;
  };

  loop.run(upstream->resolve(DNSMessageBuilder::query(1, "example.com", typeA)));
  const auto first = stub.received().back().sourcePort;
  // Past the socket's age with no query: a fresh socket has already taken its place.
  std::this_thread::sleep_for(450ms);
  const auto renewed = settledOn([&](const auto& ports) { return ports.size() == 1 && !ports.contains(first); });
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_FALSE(renewed.contains(first));
  // The next query leaves from it (the next renewal is some 150 ms away): nothing opened on its way.
  loop.run(upstream->resolve(DNSMessageBuilder::query(2, "example.com", typeA)));
  EXPECT_TRUE(renewed.contains(stub.received().back().sourcePort));

  // A second after that query, renewal stops: the last socket stays as it is until it is idle.
  std::this_thread::sleep_for(1500ms);
  const auto left = forwardingPorts();
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(forwardingPorts(), left);
  EXPECT_EQ(left.size(), 1u);
}

TEST_F(UpstreamResolverTest, AnIdleSocketClosesButNeverUnderAWaitingQuery) {
  ManualUpstream server;
  const auto before = openSockets();
  UpstreamSocketPool::Limits limits{1, 64, 1h};
  limits.idleTimeout = 50ms;
  auto upstream = UpstreamResolver::makeUDPUpstream(StubUpstream::address(), server.port(), loop.executor(), patient, 1,
                                                    limits);
  const auto closedWithin = [&](std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (openSockets() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return openSockets() == before;
  };

  // A query whose reply comes after several idle times is still answered on its socket.
  auto first = asio::co_spawn(loop.context(), upstream->resolve(DNSMessageBuilder::query(1, "slow.example", typeA)),
                              asio::use_future);
  const auto [firstQuery, firstFrom] = server.receive();
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(openSockets(), before);
  server.reply(firstQuery, idOf(firstQuery), IPv4::fromOctets(10, 0, 0, 1), firstFrom);
  EXPECT_EQ(addressesIn(first.get()), (std::vector<DNSBytes>{{10, 0, 0, 1}}));

  // Then, idle, it closes; the next query opens a fresh socket on a fresh port.
  EXPECT_TRUE(closedWithin(2s));
  auto second = asio::co_spawn(loop.context(), upstream->resolve(DNSMessageBuilder::query(2, "next.example", typeA)),
                               asio::use_future);
  const auto [secondQuery, secondFrom] = server.receive();
  EXPECT_NE(secondFrom.port(), firstFrom.port());
  server.reply(secondQuery, idOf(secondQuery), IPv4::fromOctets(10, 0, 0, 2), secondFrom);
  EXPECT_EQ(addressesIn(second.get()), (std::vector<DNSBytes>{{10, 0, 0, 2}}));
  EXPECT_TRUE(closedWithin(2s));
}

}  // namespace
}  // namespace hearthwall
