// The daemon's app-facing front end to end: requests over a real socket in a temporary folder,
// served by the service object in front of a scripted filter service.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <thread>

#include <future>

#include <gtest/gtest.h>

#include "support/HelperTestSupport.h"
#include "core/Constants.h"
#include "helper/HelperFront.h"
#include "helper/HelperService.h"
#include "platform/HelperSocket.h"
#include "testing/FakeClock.h"
#include "testing/RecordingLogger.h"

namespace hearthwall {
namespace {

using testsupport::FakeFilter;
using testsupport::sampleConfiguration;

class RefuseEveryone final : public PeerRequirement {
 public:
  bool accepts(const PeerCredentials&) const override { return false; }
};

HelperBlob bytes(std::string_view text) { return HelperBlob(text.begin(), text.end()); }

// A raw connection, for peers that misbehave on purpose.
int connectRaw(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Log lines written after the peer saw its connection end may arrive a moment later.
bool eventuallyContains(const RecordingLogger& log, const std::string& line) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (log.contains(line)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Whether the server closed `fd` without a reply (reads EOF or an error before any byte).
bool closedWithoutReply(int fd) {
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

class HelperFrontTest : public testing::Test {
 protected:
  void start(std::shared_ptr<const PeerRequirement> requirement = nullptr,
             std::chrono::milliseconds requestTimeout = std::chrono::seconds(10), std::size_t maxConnections = 16) {
    HelperService::Options options;
    options.readFirewallState = [this] {
      ++firewallReads;
      return std::string("on");
    };
    options.logger = serviceLog;
    options.clock = &clock;
    options.configurationApplied = [this] { ++appliedNotices; };
    service = HelperService::create(filter, loop.context().get_executor(), options);

    HelperSocketOptions socket;
    socket.path = socketPath();
    socket.requirement = requirement ? requirement : std::make_shared<UserRequirement>(::geteuid());
    socket.group = socketGroup;
    socket.requestTimeout = requestTimeout;
    socket.maxConnections = maxConnections;
    // The daemon's own bound on the bodies held at once.
    socket.maxBodyBytes =
        controlSocketOptions(HelperListenerOptions{socketPath(), nullptr, ::getegid(), controlLog}).maxBodyBytes;
    socket.logger = controlLog;
    server = HelperSocketServer::listen(loop.context(), socket, std::make_shared<HelperFront>(service));
  }

  std::string socketPath() const { return (folder.path() / "run" / "helper.sock").string(); }

  HelperBlob call(HelperOperation operation, const HelperBlob& body = {}) {
    HelperClientOptions options;
    options.path = socketPath();
    options.requirement = std::make_shared<UserRequirement>(::geteuid());
    // Generous: a 32 MiB configuration takes about 7 s to check under the sanitizers alone, and
    // twice that on a busy two-core machine; these tests are about answers, not their speed.
    options.timeout = std::chrono::seconds(60);
    return callHelper(options, static_cast<std::uint8_t>(operation), body);
  }

  template <class T>
  T callFor(HelperOperation operation, const HelperBlob& body = {}) {
    return HelperCoding::decode<T>(call(operation, body));
  }

  // Sends `count` configurations at once with applies held, each padded with white space to
  // `size` bytes when it is larger; returns once the first is being applied.
  std::vector<std::future<HelperReply>> sendConfigurationsWhileApplyIsHeld(int count, std::size_t size = 0);

  void TearDown() override {
    if (server) server->stop();
  }

  TemporaryDirectory folder{"hwh-", "/tmp"};  // short: a socket path has 108 bytes
  // The group that may use the socket start() makes; root's alone without one.
  std::optional<gid_t> socketGroup;
  std::shared_ptr<FakeFilter> filter = std::make_shared<FakeFilter>();
  FakeClock clock{Moment{750000000.0}};
  std::atomic<int> firewallReads{0};
  std::atomic<int> appliedNotices{0};
  std::shared_ptr<RecordingLogger> serviceLog = std::make_shared<RecordingLogger>();
  std::shared_ptr<RecordingLogger> controlLog = std::make_shared<RecordingLogger>();
  TestEventLoop loop;
  std::shared_ptr<HelperService> service;
  std::shared_ptr<HelperSocketServer> server;
};

TEST_F(HelperFrontTest, StatusCarriesVersionsStartTimeAndCachedFirewallState) {
  start();
  const auto first = callFor<HelperStatus>(HelperOperation::getStatus);
  clock.advance(599);
  const auto second = callFor<HelperStatus>(HelperOperation::getStatus);

  EXPECT_EQ(first.protocolVersion, 8);
  EXPECT_EQ(first.helperVersion, "0.1.0");
  EXPECT_EQ(first.startedAt, Moment{750000000.0});
  EXPECT_EQ(first.firewallState, "on");
  EXPECT_EQ(second.startedAt, first.startedAt);
  EXPECT_EQ(firewallReads, 1);
  EXPECT_TRUE(
      controlLog->contains(formatLog("Accepted control socket connection from pid %d", static_cast<int>(::getpid()))));
}

TEST_F(HelperFrontTest, UnencodableStatusIsAnEmptyBlobAndLogged) {
  filter->configurationGeneratedAt = Moment{std::numeric_limits<double>::quiet_NaN()};
  start();
  EXPECT_TRUE(call(HelperOperation::getStatus).empty());
  EXPECT_TRUE(serviceLog->contains("Couldn't encode the status reply"));
}

// A handler whose requests fail past its own handling: operation 1 throws as it is handed over,
// operation 2 lets its reply go unsent.
class FailingHandler final : public HelperRequestHandler {
 public:
  std::optional<std::size_t> bodyLimit(std::uint8_t) const override { return 16; }
  void serve(std::uint8_t operation, std::uint32_t, std::optional<std::vector<std::uint8_t>>, Reply) override {
    if (operation == 1) throw std::bad_alloc();
  }
};

TEST_F(HelperFrontTest, RequestsEndingWithoutAReplyAreLoggedNotTakenForHangUps) {
  HelperSocketOptions options;
  options.path = socketPath();
  options.requirement = std::make_shared<UserRequirement>(::geteuid());
  options.logger = controlLog;
  server = HelperSocketServer::listen(loop.context(), options, std::make_shared<FailingHandler>());
  for (const std::uint8_t operation : {1, 2}) {
    const int fd = connectRaw(socketPath());
    ASSERT_GE(fd, 0);
    const std::uint8_t request[5] = {operation, 0, 0, 0, 0};
    ASSERT_EQ(::send(fd, request, sizeof request, 0), 5);
    EXPECT_TRUE(closedWithoutReply(fd));
    ::close(fd);
  }
  const int pid = static_cast<int>(::getpid());
  const auto shortage = formatLog("Dropped connection from pid %d: there wasn't enough memory", pid);
  const auto unsent = formatLog("Dropped connection from pid %d: its request ended without a reply", pid);
  EXPECT_TRUE(eventuallyContains(*controlLog, shortage));
  EXPECT_TRUE(eventuallyContains(*controlLog, unsent));
  // Each said once: the throw is not said again as its connection goes.
  const auto messages = controlLog->messages();
  EXPECT_EQ(std::ranges::count(messages, shortage), 1);
  EXPECT_EQ(std::ranges::count(messages, unsent), 1);
}

TEST_F(HelperFrontTest, ATaskFailingAsItRepliesIsLogged) {
  start();
  service->getStatus([](HelperBlob) { throw std::bad_alloc(); });
  EXPECT_TRUE(eventuallyContains(*serviceLog, "Couldn't finish a request: there wasn't enough memory"));
}

TEST_F(HelperFrontTest, AppliedConfigurationReachesTheFilterService) {
  start();
  const auto reply = callFor<HelperReply>(HelperOperation::applyConfiguration,
                                          HelperCoding::encode(sampleConfiguration()));

  EXPECT_EQ(reply, HelperReply::success());
  ASSERT_EQ(filter->applied().size(), 1u);
  EXPECT_EQ(filter->applied()[0], sampleConfiguration());
  EXPECT_TRUE(serviceLog->contains("Applied configuration: 1 devices, 0 profiles"));
  EXPECT_EQ(appliedNotices, 1) << "the daemon is told, to ask the firewall again";
}

TEST_F(HelperFrontTest, RejectedConfigurationsReplyWithTheReasonAndLogIt) {
  start();
  struct Case {
    const char* name;
    HelperBlob body;
    std::optional<std::string> applyFailure;
    std::optional<std::string> expected;  // nothing: any non-empty decoder text
  };
  const Case cases[] = {
      {"empty blob", {}, std::nullopt, std::nullopt},
      {"not JSON", bytes("{\"schemaVersion\":"), std::nullopt, std::nullopt},
      {"not a configuration", bytes("{\"ok\":true}"), std::nullopt, std::nullopt},
      {"refused by the filter service", HelperCoding::encode(sampleConfiguration()),
       "The upstream resolver must be an IPv4 address.", "The upstream resolver must be an IPv4 address."},
      {"nested too deeply", bytes([] {
         std::string text;
         for (int i = 0; i < 100; ++i) text += "{\"k\":";
         return text + "1" + std::string(100, '}');
       }()),
       std::nullopt, "The given data was not valid JSON. It is nested more than 64 levels deep."},
      // Refused at its first byte: whatever follows is never read (here: not even valid JSON).
      {"not an object", bytes("[[],[],[] and so on"), std::nullopt, "Expected a JSON object."},
      // The decoder's message quotes the token it choked on: a megabyte of it must not reach the
      // log or the reply.
      {"a huge bad token", bytes("{\"schemaVersion\": " + std::string(1 << 20, 'x') + "}"), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    filter->applyFailure = c.applyFailure;
    const auto reply = callFor<HelperReply>(HelperOperation::applyConfiguration, c.body);
    EXPECT_FALSE(reply.ok);
    ASSERT_TRUE(reply.message.has_value());
    EXPECT_FALSE(reply.message->empty());
    if (c.expected) {
      EXPECT_EQ(*reply.message, *c.expected);
    }
    EXPECT_LE(reply.message->size(), HelperService::maxFailureMessageBytes);
    EXPECT_TRUE(serviceLog->contains("Rejected configuration: " + *reply.message));
  }
  EXPECT_EQ(filter->applied().size(), 1u);  // only the decodable one got that far
  EXPECT_EQ(appliedNotices, 0);
}

TEST_F(HelperFrontTest, ConfigurationSizeLimitIsThirtyTwoMebibytes) {
  start();
  HelperBlob exact = HelperCoding::encode(sampleConfiguration());
  exact.resize(HelperRequests::maxConfigurationSize, ' ');  // JSON allows trailing white space
  EXPECT_EQ(callFor<HelperReply>(HelperOperation::applyConfiguration, exact), HelperReply::success());
  EXPECT_EQ(filter->applied().size(), 1u);

  exact.push_back(' ');
  const auto reply = callFor<HelperReply>(HelperOperation::applyConfiguration, exact);
  EXPECT_EQ(reply, HelperReply::failure("Configuration is too large."));
  EXPECT_EQ(filter->applied().size(), 1u);
  EXPECT_TRUE(serviceLog->contains("Rejected configuration: Configuration is too large."));
}

TEST_F(HelperFrontTest, QueryLogRequestsAreNormalizedAndMalformedOnesRefused) {
  filter->page.entries.push_back(QueryLogEntry{Moment{1}, std::nullopt, "192.168.1.20", "example.com",
                                               QueryResult::blocked, std::nullopt, BlockCategory::adult});
  start();

  const auto page = callFor<QueryLogPage>(HelperOperation::fetchQueryLog,
                                          bytes(R"({"limit":0,"domainContains":"EXAMPLE"})"));
  EXPECT_EQ(page, filter->page);
  ASSERT_EQ(filter->logRequests().size(), 1u);
  EXPECT_EQ(filter->logRequests()[0].limit, 1);
  EXPECT_EQ(filter->logRequests()[0].domainContains, "example");

  callFor<QueryLogPage>(HelperOperation::fetchQueryLog, bytes(R"({"limit":5000})"));
  ASSERT_EQ(filter->logRequests().size(), 2u);
  EXPECT_EQ(filter->logRequests()[1].limit, 1000);
  EXPECT_EQ(filter->logRequests()[1].domainContains, std::nullopt);
}

TEST_F(HelperFrontTest, MalformedQueryRequestsGetTheirFixedErrors) {
  start();
  const HelperBlob oversized(HelperFront::maxQueryRequestSize + 1, ' ');
  for (const HelperBlob& body : {bytes("not json"), bytes("[]"), oversized}) {
    EXPECT_EQ(callFor<QueryLogPage>(HelperOperation::fetchQueryLog, body),
              (QueryLogPage{{}, "Malformed query log request."}));
    const auto stats = callFor<QueryStats>(HelperOperation::fetchQueryStats, body);
    EXPECT_EQ(stats.total, 0);
    EXPECT_TRUE(stats.topDomains.empty() && stats.byDevice.empty() && stats.byResult.empty() &&
                stats.byCategory.empty());
    EXPECT_EQ(stats.error, "Malformed stats request.");
  }
  EXPECT_TRUE(filter->logRequests().empty());
  EXPECT_TRUE(filter->statsRequests().empty());
  EXPECT_TRUE(serviceLog->lines().empty());
}

TEST_F(HelperFrontTest, StatisticsAndRefreshReachTheFilterService) {
  filter->stats.total = 3;
  filter->stats.topDomains.push_back({"example.com", 3});
  filter->stats.error = "Query log unavailable.";
  start();

  EXPECT_EQ(callFor<QueryStats>(HelperOperation::fetchQueryStats, bytes(R"({"limit":-4})")), filter->stats);
  EXPECT_EQ(filter->statsRequests().at(0).limit, 1);
  EXPECT_EQ(callFor<HelperReply>(HelperOperation::refreshBlocklists), HelperReply::success());
  EXPECT_EQ(filter->refreshCalls(), 1);
}

TEST_F(HelperFrontTest, RefusedPeerIsDisconnectedUnheardAndLogged) {
  start(std::make_shared<RefuseEveryone>());
  try {
    call(HelperOperation::getStatus);
    FAIL() << "a refused peer got a reply";
  } catch (const HelperClientError& error) {
    EXPECT_EQ(error.kind(), HelperClientErrorKind::noReply);
  }
  EXPECT_EQ(filter->statusCalls(), 0);
  EXPECT_TRUE(
      eventuallyContains(*controlLog, formatLog("Refused connection from pid %d (uid %u)", static_cast<int>(::getpid()),
                                                static_cast<unsigned>(::geteuid()))));
}

TEST_F(HelperFrontTest, UnknownOperationAndSlowPeersAreDropped) {
  start(nullptr, std::chrono::milliseconds(200));

  const int unknown = connectRaw(socketPath());
  ASSERT_GE(unknown, 0);
  const std::uint8_t request[5] = {9, 0, 0, 0, 0};
  ASSERT_EQ(::send(unknown, request, sizeof request, 0), 5);
  EXPECT_TRUE(closedWithoutReply(unknown));
  ::close(unknown);

  const int slow = connectRaw(socketPath());
  ASSERT_GE(slow, 0);
  const std::uint8_t partial[3] = {2, 0, 0};  // never finishes its header
  ASSERT_EQ(::send(slow, partial, sizeof partial, 0), 3);
  EXPECT_TRUE(closedWithoutReply(slow));
  ::close(slow);

  const int pid = static_cast<int>(::getpid());
  EXPECT_TRUE(eventuallyContains(*controlLog, formatLog("Dropped connection from pid %d: unknown operation 9", pid)));
  EXPECT_TRUE(
      eventuallyContains(*controlLog, formatLog("Dropped connection from pid %d: no complete request in time", pid)));
}

TEST_F(HelperFrontTest, ConnectionsBeyondTheLimitWaitForASlot) {
  start(nullptr, std::chrono::seconds(10), 1);
  const int holder = connectRaw(socketPath());
  ASSERT_GE(holder, 0);
  // The held connection occupies the only slot once accepted; wait until it is.
  ASSERT_TRUE(eventuallyContains(
      *controlLog, formatLog("Accepted control socket connection from pid %d", static_cast<int>(::getpid()))));
  std::future<HelperStatus> waiting = std::async(std::launch::async,
                                                 [this] { return callFor<HelperStatus>(HelperOperation::getStatus); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "it waits";
  ::close(holder);
  EXPECT_EQ(waiting.get().protocolVersion, 8) << "and is served once the slot is free";
}

// Bytes a peer manages to send on `fd` within `period` without blocking.
std::size_t sendWithoutBlocking(int fd, std::span<const std::uint8_t> bytes, std::chrono::milliseconds period) {
  std::size_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + period;
  while (sent < bytes.size() && std::chrono::steady_clock::now() < end) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return sent;
}

std::vector<std::future<HelperReply>> HelperFrontTest::sendConfigurationsWhileApplyIsHeld(int count, std::size_t size) {
  filter->holdApplies();
  HelperBlob configuration = HelperCoding::encode(sampleConfiguration());
  if (configuration.size() < size) configuration.resize(size, ' ');  // JSON allows trailing white space
  std::vector<std::future<HelperReply>> replies;
  for (int i = 0; i < count; ++i) {
    replies.push_back(std::async(std::launch::async, [this, configuration] {
      return callFor<HelperReply>(HelperOperation::applyConfiguration, configuration);
    }));
  }
  for (int attempt = 0; attempt < 2000 && filter->applied().empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return replies;
}

// The smallest configuration that holds the whole room of the bodies' bound.
constexpr std::size_t roomFillingSize = HelperRequests::maxConfigurationSize / HelperFront::configurationRoomPerByte;

// A configuration holds room by its length: small ones, as a household's are, go side by side.
TEST_F(HelperFrontTest, SmallConfigurationsSentSideBySideGoOnTogether) {
  start();
  auto replies = sendConfigurationsWhileApplyIsHeld(4);
  for (int attempt = 0; attempt < 2000 && filter->applied().size() < replies.size(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(filter->applied().size(), replies.size()) << "none waits for another's reply";
  filter->releaseApplies();
  for (auto& reply : replies) EXPECT_EQ(reply.get(), HelperReply::success());
}

// Large configurations sent side by side are put in force one at a time: what one holds decoded
// and compiled grows with its bytes, so each waits, unread, for the one before it to have its
// reply.
TEST_F(HelperFrontTest, LargeConfigurationsSentSideBySideAreAppliedOneAtATime) {
  start();
  auto replies = sendConfigurationsWhileApplyIsHeld(4, roomFillingSize);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(filter->applied().size(), 1u) << "the others wait for the first's reply";
  // Each released one lets exactly the next in.
  for (std::size_t round = 1; round <= replies.size(); ++round) {
    if (round == replies.size()) {
      filter->releaseApplies();
    } else {
      filter->releaseHeldApplies();
      for (int attempt = 0; attempt < 2000 && filter->applied().size() <= round; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(filter->applied().size(), round + 1);
    }
  }
  for (auto& reply : replies) EXPECT_EQ(reply.get(), HelperReply::success());
  EXPECT_EQ(filter->applied().size(), replies.size());
}

// Configurations waiting for the one being put in force give their slots up meanwhile: a user
// who sent as many as it has slots still gets its status at once, not after every apply.
TEST_F(HelperFrontTest, ConfigurationsWaitingTheirTurnLeaveRoomForAStatusRequest) {
  start();
  auto replies = sendConfigurationsWhileApplyIsHeld(4, roomFillingSize);
  EXPECT_EQ(filter->applied().size(), 1u) << "the first is being applied";
  std::future<HelperStatus> status = std::async(std::launch::async,
                                                [this] { return callFor<HelperStatus>(HelperOperation::getStatus); });
  EXPECT_EQ(status.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the status is not held behind the applies";
  EXPECT_EQ(filter->applied().size(), 1u);

  filter->releaseApplies();
  EXPECT_EQ(status.get().protocolVersion, 8);
  for (auto& reply : replies) EXPECT_EQ(reply.get(), HelperReply::success());
  EXPECT_EQ(filter->applied().size(), replies.size());
}

// A second configuration waits, unread, while the first is being put in force, instead of each
// connection holding its own up to 32 MiB at once; query requests go on beside it, and the
// waiting one is served when the first has its reply.
TEST_F(HelperFrontTest, ASecondConfigurationWaitsUnreadWhileTheFirstIsApplied) {
  start();
  const std::size_t bound =
      controlSocketOptions(HelperListenerOptions{socketPath(), nullptr, ::getegid(), controlLog}).maxBodyBytes;
  EXPECT_GE(bound, HelperRequests::maxConfigurationSize + 16 * HelperFront::maxQueryRequestSize);
  EXPECT_LT(bound, 2 * HelperRequests::maxConfigurationSize) << "room for one configuration";

  // Two configurations of 24 MiB each (JSON allows trailing white space): one fits the room.
  HelperBlob large = HelperCoding::encode(sampleConfiguration());
  large.resize(24 << 20, ' ');
  filter->holdApplies();
  std::future<HelperReply> first = std::async(
      std::launch::async, [this, large] { return callFor<HelperReply>(HelperOperation::applyConfiguration, large); });
  for (int attempt = 0; attempt < 6000 && filter->applied().empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(filter->applied().size(), 1u) << "the first is being applied";

  // The second, of which the peer can hand over no more than the socket's buffer.
  const HelperBlob& second = large;
  const int peer = connectRaw(socketPath());
  ASSERT_GE(peer, 0);
  std::array<std::uint8_t, HelperWire::requestHeaderSize> header{};
  header[0] = static_cast<std::uint8_t>(HelperOperation::applyConfiguration);
  const auto length = HelperWire::encodeLength(static_cast<std::uint32_t>(second.size()));
  std::copy(length.begin(), length.end(), header.begin() + 1);
  ASSERT_EQ(::send(peer, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
  const std::size_t taken = sendWithoutBlocking(peer, second, std::chrono::milliseconds(500));
  EXPECT_LT(taken, std::size_t{4} << 20) << "its body is not read while the first holds the room";

  QueryLogRequest request;
  request.limit = 10;
  const auto page = callFor<QueryLogPage>(HelperOperation::fetchQueryLog, HelperCoding::encode(request));
  EXPECT_FALSE(page.error.has_value()) << "a query request goes on beside it";
  EXPECT_EQ(filter->applied().size(), 1u);

  filter->releaseApplies();
  EXPECT_EQ(first.get(), HelperReply::success());
  // Now the rest of its body is read, and it gets its own reply.
  timeval limit{60, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::size_t sent = taken;
  while (sent < second.size()) {
    const ssize_t n = ::send(peer, second.data() + sent, second.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    sent += static_cast<std::size_t>(n);
  }
  std::array<std::uint8_t, HelperWire::replyHeaderSize> replyHeader{};
  ASSERT_EQ(::recv(peer, replyHeader.data(), replyHeader.size(), MSG_WAITALL),
            static_cast<ssize_t>(replyHeader.size()));
  HelperBlob reply(HelperWire::decodeLength(std::span<const std::uint8_t, 4>(replyHeader.data(), 4)));
  ASSERT_EQ(::recv(peer, reply.data(), reply.size(), MSG_WAITALL), static_cast<ssize_t>(reply.size()));
  ::close(peer);
  EXPECT_EQ(HelperCoding::decode<HelperReply>(reply), HelperReply::success());
  EXPECT_EQ(filter->applied().size(), 2u);
}

// A child process that, as nobody, opens `count` connections to the socket at `path`, sends
// `request` on each without waiting for the server to read it, and holds them open until it is
// let go (when this ends). The child only makes system calls: no allocation after fork in a
// threaded process.
class ConnectionsOfNobody {
 public:
  static constexpr uid_t nobody = 65534;
  static constexpr gid_t nogroup = 65534;

  ConnectionsOfNobody(const std::string& path, int count, std::span<const std::uint8_t> request = {}) {
    int ready[2];
    int hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(hold[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0) ::_exit(3);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
      for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        if (!request.empty() && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) {
          ::_exit(4);
        }
      }
      [[maybe_unused]] const ssize_t said = ::write(ready[1], "r", 1);
      char byte;
      [[maybe_unused]] const ssize_t held = ::read(hold[0], &byte, 1);  // until let go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char byte = 0;
    ready_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~ConnectionsOfNobody() {
    if (hold_ >= 0) ::close(hold_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  ConnectionsOfNobody(const ConnectionsOfNobody&) = delete;
  ConnectionsOfNobody& operator=(const ConnectionsOfNobody&) = delete;

  // Every connection made and its request sent.
  bool ready() const { return ready_; }

 private:
  pid_t child_ = -1;
  int hold_ = -1;
  bool ready_ = false;
};

// The header of an apply declaring `length` bytes.
std::array<std::uint8_t, HelperWire::requestHeaderSize> applyHeader(std::size_t length) {
  std::array<std::uint8_t, HelperWire::requestHeaderSize> header{};
  header[0] = static_cast<std::uint8_t>(HelperOperation::applyConfiguration);
  const auto encoded = HelperWire::encodeLength(static_cast<std::uint32_t>(length));
  std::copy(encoded.begin(), encoded.end(), header.begin() + 1);
  return header;
}

// A sender that stops, or trickles, halfway through the largest configuration keeps its room only
// while nobody else waits for it: a configuration that needs the room has its reply within the
// stall bound and its own work, not after the stalled one's whole request deadline.
TEST_F(HelperFrontTest, AStalledBodyGivesItsRoomUpToAWaitingOne) {
  start();
  for (const bool trickles : {false, true}) {
    SCOPED_TRACE(trickles ? "a byte every 50 ms" : "stopped");
    const int stalled = connectRaw(socketPath());
    ASSERT_GE(stalled, 0);
    const auto header = applyHeader(HelperRequests::maxConfigurationSize);
    ASSERT_EQ(::send(stalled, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
    const HelperBlob firstBytes(64 * 1024, ' ');
    ASSERT_EQ(::send(stalled, firstBytes.data(), firstBytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(firstBytes.size()));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      while (trickles && !done && ::send(stalled, " ", 1, MSG_NOSIGNAL) == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    // Alone, it may go on past the stall bound: nobody waits for its room.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    char byte = 0;
    EXPECT_EQ(::recv(stalled, &byte, 1, MSG_DONTWAIT), -1) << "dropped while nobody waited";
    EXPECT_EQ(errno, EAGAIN);

    HelperBlob configuration = HelperCoding::encode(sampleConfiguration());
    configuration.resize(roomFillingSize / 8, ' ');  // its room does not fit beside the stalled one's
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(callFor<HelperReply>(HelperOperation::applyConfiguration, configuration), HelperReply::success());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_TRUE(closedWithoutReply(stalled));
    done = true;
    trickle.join();
    ::close(stalled);
  }
  const std::string dropped = formatLog(
      "Dropped connection from pid %d: its request stalled while other requests waited", static_cast<int>(::getpid()));
  std::ptrdiff_t logged = 0;
  for (int attempt = 0; attempt < 400 && logged < 2; ++attempt) {
    const auto messages = controlLog->messages();
    logged = std::count(messages.begin(), messages.end(), dropped);
    if (logged < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(logged, 2);
}

// Needs root: a child drops to nobody and starts eight applies of the largest configuration,
// each stopping after its first bytes, as a hung or hostile member's app would. Root, another
// member, still has its status at once and its own configuration applied within two seconds.
TEST_F(HelperFrontTest, OneMembersStalledAppliesKeepNoOtherMemberWaiting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  socketGroup = ConnectionsOfNobody::nogroup;
  start(std::make_shared<AdministratorRequirement>(ConnectionsOfNobody::nogroup));

  const auto header = applyHeader(HelperRequests::maxConfigurationSize);
  HelperBlob firstBytes(header.begin(), header.end());
  firstBytes.resize(firstBytes.size() + 64 * 1024, ' ');
  const ConnectionsOfNobody stalled(socketPath(), 8, firstBytes);
  ASSERT_TRUE(stalled.ready());
  // The first of them holds the room, the others wait for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(callFor<HelperStatus>(HelperOperation::getStatus).protocolVersion, 8);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500)) << "status";

  HelperBlob configuration = HelperCoding::encode(sampleConfiguration());
  configuration.resize(1 << 20, ' ');
  asked = std::chrono::steady_clock::now();
  EXPECT_EQ(callFor<HelperReply>(HelperOperation::applyConfiguration, configuration), HelperReply::success());
  // Within 2 s on a quiet machine (0.4-0.6 s measured with the sanitizers); a stalled sender may
  // keep its room for two stall bounds when its first bytes were waiting to be read, and a loaded
  // two-core machine slows the sanitized read and decoding of 1 MB besides.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3)) << "apply";
}

TEST_F(HelperFrontTest, TwoHundredConcurrentRequestsAllGetTheirReply) {
  start();
  std::vector<std::future<HelperStatus>> calls;
  for (int i = 0; i < 200; ++i) {
    calls.push_back(
        std::async(std::launch::async, [this] { return callFor<HelperStatus>(HelperOperation::getStatus); }));
  }
  int replied = 0;
  for (auto& call : calls) {
    try {
      if (call.get().protocolVersion == 8) ++replied;
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
  EXPECT_EQ(replied, 200);
}

// Needs root: a child drops to nobody and holds idle connections open while root asks for the
// status. Neither their number nor the slots they take may keep root waiting.
TEST_F(HelperFrontTest, IdleConnectionsOfOneUserKeepNoOtherUserWaiting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  constexpr gid_t nogroup = ConnectionsOfNobody::nogroup;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  service = HelperService::create(filter, loop.context().get_executor(), {nullptr, serviceLog, &clock, {}});
  struct Case {
    const char* name;
    int idle;
    std::size_t slots;
    std::size_t waitingPlaces;
    std::chrono::milliseconds requestTimeout;
    std::chrono::milliseconds within;
  };
  const Case cases[] = {
      // As the daemon is set up: nobody's connections take their four slots, the rest wait.
      {"the daemon's limits", 200, 16, 256, std::chrono::seconds(10), std::chrono::seconds(2)},
      // Every slot and waiting place taken by nobody: root takes the place of nobody's newest and
      // is served next, before nobody's older waiting connections (each would hold its slot for
      // the whole request deadline).
      {"one slot, few waiting places", 20, 1, 4, std::chrono::seconds(1), std::chrono::milliseconds(2500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (server) server->stop();
    HelperSocketOptions options;
    options.path = socketPath();
    options.group = nogroup;
    options.requirement = std::make_shared<AdministratorRequirement>(nogroup);
    options.maxConnections = c.slots;
    options.maxWaitingConnections = c.waitingPlaces;
    options.requestTimeout = c.requestTimeout;
    options.logger = controlLog;
    server = HelperSocketServer::listen(loop.context(), options, std::make_shared<HelperFront>(service));

    const ConnectionsOfNobody idle(socketPath(), c.idle);
    ASSERT_TRUE(idle.ready());
    // Every idle connection has reached the server (taken a slot, a waiting place or been sent away).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto asked = std::chrono::steady_clock::now();
    HelperStatus status;
    EXPECT_NO_THROW(status = callFor<HelperStatus>(HelperOperation::getStatus));
    EXPECT_EQ(status.protocolVersion, 8);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, c.within);
  }
}

TEST_F(HelperFrontTest, ClientRefusesADaemonOfAnotherUser) {
  start();
  HelperClientOptions options;
  options.path = socketPath();
  options.requirement = std::make_shared<UserRequirement>(::geteuid() + 4711);
  try {
    callHelper(options, 1, {});
    FAIL() << "accepted an untrusted daemon";
  } catch (const HelperClientError& error) {
    EXPECT_EQ(error.kind(), HelperClientErrorKind::untrustedPeer);
  }
  options.path = (folder.path() / "missing.sock").string();
  try {
    callHelper(options, 1, {});
    FAIL() << "connected to nothing";
  } catch (const HelperClientError& error) {
    EXPECT_EQ(error.kind(), HelperClientErrorKind::connectFailed);
  }
}

// Needs root: a child drops to nobody and asks for the status through a socket it may reach.
TEST_F(HelperFrontTest, AdministratorRequirementChecksTheKernelsCredentials) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  constexpr uid_t nobody = 65534;
  constexpr gid_t nogroup = 65534;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);

  // The child only makes system calls: no allocation after fork in a threaded process.
  const auto askAsNobody = [&]() -> int {
    const std::string path = socketPath();
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0) ::_exit(3);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.c_str(), path.size());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
      const std::uint8_t request[5] = {1, 0, 0, 0, 0};
      // A refused peer may find the connection closed already: that is a disconnection too.
      if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != 5)
        ::_exit(errno == EPIPE || errno == ECONNRESET ? 1 : 2);
      std::uint8_t length[4];
      ::_exit(::recv(fd, length, sizeof length, MSG_WAITALL) == 4 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  struct Case {
    std::optional<gid_t> administrators;
    int expected;  // 0 reply, 1 disconnected
  };
  for (const Case c : {Case{std::nullopt, 1}, Case{nogroup, 0}}) {
    SCOPED_TRACE(c.administrators ? "nogroup administers" : "root only");
    HelperListenerOptions options;
    options.socketPath = socketPath();
    options.group = nogroup;  // lets nobody reach the socket; the requirement decides
    options.requirement = std::make_shared<AdministratorRequirement>(c.administrators);
    options.logger = controlLog;
    if (server) server->stop();
    if (!service) {
      service = HelperService::create(filter, loop.context().get_executor(), {nullptr, serviceLog, &clock, {}});
    }
    server = HelperSocketServer::listen(loop.context(), controlSocketOptions(options),
                                        std::make_shared<HelperFront>(service));
    EXPECT_EQ(askAsNobody(), c.expected);
  }
}

TEST_F(HelperFrontTest, SocketPermissionsFollowTheGroup) {
  struct Case {
    std::optional<gid_t> group;
    mode_t folderMode;
    mode_t socketMode;
  };
  service = HelperService::create(filter, loop.context().get_executor(), {nullptr, serviceLog, &clock, {}});
  for (const Case c : {Case{std::nullopt, 0700, 0600}, Case{::getegid(), 02750, 0660}}) {
    HelperSocketOptions options;
    options.path = socketPath();
    options.group = c.group;
    options.requirement = std::make_shared<UserRequirement>(::geteuid());
    // A second listen replaces the first one's socket file.
    auto listener = HelperSocketServer::listen(loop.context(), options, std::make_shared<HelperFront>(service));
    struct stat folderInfo {};
    struct stat socketInfo {};
    ASSERT_EQ(::stat((folder.path() / "run").c_str(), &folderInfo), 0);
    ASSERT_EQ(::lstat(socketPath().c_str(), &socketInfo), 0);
    EXPECT_EQ(folderInfo.st_mode & 07777, c.folderMode);
    EXPECT_EQ(socketInfo.st_mode & 07777, c.socketMode);
    EXPECT_TRUE(S_ISSOCK(socketInfo.st_mode));
    if (c.group) {
      EXPECT_EQ(socketInfo.st_gid, *c.group);
    }
  }
}

TEST_F(HelperFrontTest, UnsafeSocketLocationsAreRefused) {
  service = HelperService::create(filter, loop.context().get_executor(), {nullptr, serviceLog, &clock, {}});
  const auto listenAt = [&](const std::filesystem::path& path) {
    HelperSocketOptions options;
    options.path = path.string();
    options.requirement = std::make_shared<UserRequirement>(::geteuid());
    try {
      HelperSocketServer::listen(loop.context(), options, std::make_shared<HelperFront>(service));
    } catch (const HelperSocketError& error) {
      return std::optional<HelperSocketErrorKind>(error.kind());
    }
    return std::optional<HelperSocketErrorKind>();
  };

  const auto shared = folder.path() / "shared";
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  EXPECT_EQ(listenAt(shared / "helper.sock"), HelperSocketErrorKind::unsafeDirectory);

  const auto occupied = folder.path() / "occupied";
  std::filesystem::create_directory(occupied);
  {
    std::FILE* file = std::fopen((occupied / "helper.sock").c_str(), "w");
    std::fclose(file);
  }
  EXPECT_EQ(listenAt(occupied / "helper.sock"), HelperSocketErrorKind::notASocket);
  EXPECT_TRUE(std::filesystem::is_regular_file(occupied / "helper.sock"));

  EXPECT_EQ(listenAt(folder.path() / std::string(120, 'x')), HelperSocketErrorKind::pathTooLong);

  // A socket another server answers on is never taken over; once that server is gone, its
  // leftover socket file is replaced.
  const auto served = folder.path() / "served" / "helper.sock";
  HelperSocketOptions options;
  options.path = served.string();
  options.requirement = std::make_shared<UserRequirement>(::geteuid());
  auto first = HelperSocketServer::listen(loop.context(), options, std::make_shared<HelperFront>(service));
  EXPECT_TRUE(isSocketServed(served.string()));
  EXPECT_EQ(listenAt(served), HelperSocketErrorKind::alreadyServed);
  EXPECT_TRUE(isSocketServed(served.string())) << "the first server keeps its socket";
  first.reset();
  EXPECT_FALSE(isSocketServed(served.string()));
  EXPECT_EQ(listenAt(served), std::nullopt);
}

}  // namespace
}  // namespace hearthwall
