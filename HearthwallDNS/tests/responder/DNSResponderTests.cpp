/*
 * Drives a DNS responder through whole query messages and checks the reply bytes, the statistics,
 * the log entries and what reached the upstream. The fixture builds a serving state from a filter
 * engine, a recording log and a stub upstream, and the responder answers from that state. Queries
 * run as coroutines on a one-thread event loop while the test thread blocks for the reply. Tests
 * that need a forward to stay pending spawn it, wait until it holds a budget slot, and later open
 * a gated upstream on the loop. The last test works on the serving state alone and follows the
 * lifetime of published rules across threads.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "HearthwallDNS/DNSResponder.h"
#include "responder/ResponderFixture.h"
#include "testing/StubUpstream.h"
#include "testing/TestEventLoop.h"

namespace hearthwall {
namespace {

using namespace fixture;

// The log, the upstream and the state are shared pointers, so a test can inspect them after the
// responder has used them. Members are built in declaration order, and SetUp joins them into a
// state and a responder once they exist.
class ResponderTest : public ::testing::Test {
 protected:
  void SetUp() override { build(FailMode::closed); }

  // Replaces the state and the responder but keeps the log and the upstream. After a second call,
  // entries and recorded queries from before are still there, so a test must clear the log itself
  // or compare against earlier counts.
  void build(FailMode failMode) {
    state = makeServingState(log, FilterEngine(testConfiguration(failMode), testCategoryIndex()), upstream);
    responder_.emplace(state);
  }

  // Blocks the test thread until the handler's coroutine has finished on the loop. An empty result
  // means the responder chose to send nothing, which is different from an error reply.
  std::optional<DNSBytes> ask(DNSBytes message, std::optional<IPv4> client = householdIP,
                              DNSTransport transport = DNSTransport::udp) {
    return loop.run(responder_->handle(std::move(message), client, transport));
  }

  // For tests that expect a reply: silence becomes an exception, which gtest reports as a failure,
  // so the caller can read the bytes without checking first.
  DNSBytes answer(DNSBytes message, std::optional<IPv4> client = householdIP,
                  DNSTransport transport = DNSTransport::udp) {
    auto reply = ask(std::move(message), client, transport);
    if (!reply) throw std::runtime_error("no answer");
    return *reply;
  }

  // One thread is a condition of the gated upstream below, whose flag and timer have no lock and
  // are touched from the loop alone.
  TestEventLoop loop{1};

  // Blocks until `count` forwards hold a slot of the budget. A query names its client before it
  // forwards, and that lookup may finish off the loop, so two queries started one after the
  // other may reach the budget in either order: a test that needs one of them to hold a slot
  // first waits for it here.
  void waitForForwards(std::size_t count) {
    // The state and the count are passed as parameters, so they live in the coroutine's frame and
    // not in the closure. The loop ends only once the budget shows the wanted number, so a test
    // must ask for a count that its started queries can really reach.
    loop.run([](ServingState& serving, std::size_t wanted) -> asio::awaitable<void> {
      asio::steady_timer pause(co_await asio::this_coro::executor);
      while (serving.forwards().waiting() < wanted) {
        pause.expires_after(std::chrono::milliseconds(1));
        co_await pause.async_wait(asio::use_awaitable);
      }
    }(*state, count));
  }
  // Nothing of the state was touched: no count, no lookup, no log entry.
  void expectUntouched() {
    // Compares with default-constructed statistics, so it holds only while the current state has
    // evaluated no query. A test that mixes in a counted query must compare before and after
    // instead.
    EXPECT_EQ(state->statistics(), ServingState::Statistics{});
    EXPECT_TRUE(log->entries().empty());
  }

  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::shared_ptr<ServingState> state;
  // By default every name resolves to one A record with TTL 3600.
  std::function<DNSBytes(const DNSQuery&)> upstreamAnswer = [](const DNSQuery& query) {
    return addressReply(query, {3600});
  };
  // The lambda reads upstreamAnswer at the time of each call, so assigning a new function changes
  // the next reply without a new upstream or state.
  std::shared_ptr<FunctionUpstream> upstream = std::make_shared<FunctionUpstream>(
      [this](const DNSQuery& query) { return upstreamAnswer(query); });
  // Optional because the responder needs a state that build makes first; emplace destroys the old
  // responder before it constructs the new one.
  std::optional<DNSResponder> responder_;
};

// Filters by record type, so a reply that mixes types is read in parts: a rewritten answer gives
// its one CNAME in one call and its two addresses in another.
DNSResponseReader::Answers recordsOf(const DNSBytes& reply, std::uint16_t type) {
  return DNSResponseReader::answers(reply, type).value();
}

TEST(ServedClients, PrivateRangesAndTheirEdges) {
  struct Case {
    const char* address;
    bool served;
  };
  const Case cases[] = {
      {"192.168.1.20", true}, {"10.1.2.3", true},        {"172.31.255.1", true}, {"169.254.0.7", true},
      {"127.0.0.1", true},    {"100.127.0.1", true},     {"100.64.0.0", true},   {"172.16.0.0", true},
      {"172.32.0.1", false},  {"172.15.255.255", false}, {"100.128.0.1", false}, {"100.63.255.255", false},
      {"192.169.0.1", false}, {"8.8.8.8", false},        {"169.255.0.1", false}, {"11.0.0.1", false},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so each address in the table must be a valid
    // IPv4 literal.
    EXPECT_EQ(DNSResponder::isServedClient(*IPv4::parse(c.address)), c.served) << c.address;
  }
}

// The gate looks at the message's header and the client before anything is counted, logged,
// filtered or forwarded. Its outcomes are silence or a bare header with an error code.
TEST_F(ResponderTest, GateRejectsWithoutCallingAnyOperation) {
  const DNSBytes query = makeQuery("example.test", DNSRecordType::a, 0xBEEF);
  DNSBytes response = query;
  // The top bit of byte 2 is QR, which marks a message as a response. Answering responses could
  // set two servers replying to each other, so the table expects silence for them.
  response[2] |= 0x80;
  DNSBytes notify = query;
  // The opcode occupies bits 3 to 6 of byte 2. A standard query has opcode 0 there, so OR-ing in 4
  // << 3 = 0x20 sets exactly opcode 4.
  notify[2] |= 4 << 3;  // opcode 4
  DNSBytes update = query;
  update[2] |= 5 << 3;  // opcode 5
  DNSBytes twoQuestions = query;
  // Byte 5 is the low byte of the question count. The question is appended a second time as well,
  // so the message really holds what it announces and is rejected for the count, not for missing
  // bytes.
  twoQuestions[5] = 2;
  twoQuestions.insert(twoQuestions.end(), query.begin() + 12, query.end());

  struct Case {
    std::string name;
    DNSBytes message;
    std::optional<IPv4> client;
    std::optional<DNSResponseCode> rcode;  // nothing: no reply at all
  };
  // Two rows break two rules at once and fix the order of the checks. A response from a public
  // client gets silence, not REFUSED, so the QR bit comes first; NOTIFY from a public client gets
  // REFUSED, not NOTIMP, so the client comes before the opcode.
  const std::vector<Case> cases = {
      {"11 bytes", DNSBytes(query.begin(), query.begin() + 11), householdIP, std::nullopt},
      {"a response", response, householdIP, std::nullopt},
      {"a response from a public client", response, IPv4::fromOctets(8, 8, 8, 8), std::nullopt},
      {"public client", query, IPv4::fromOctets(8, 8, 8, 8), DNSResponseCode::refused},
      {"edge of 172.16/12", query, IPv4::fromOctets(172, 32, 0, 1), DNSResponseCode::refused},
      {"edge of 100.64/10", query, IPv4::fromOctets(100, 128, 0, 1), DNSResponseCode::refused},
      {"not IPv4", query, std::nullopt, DNSResponseCode::refused},
      {"NOTIFY", notify, householdIP, DNSResponseCode::notImplemented},
      {"UPDATE", update, householdIP, DNSResponseCode::notImplemented},
      {"NOTIFY from a public client", notify, IPv4::fromOctets(192, 169, 0, 1), DNSResponseCode::refused},
      {"two questions", twoQuestions, householdIP, DNSResponseCode::formatError},
      {"question cut short", DNSBytes(query.begin(), query.end() - 3), householdIP, DNSResponseCode::formatError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = ask(c.message, c.client);
    if (!c.rcode) {
      EXPECT_FALSE(reply);
      continue;
    }
    ASSERT_TRUE(reply);
    // Twelve bytes is the DNS header alone: these rejections do not echo the question, unlike the
    // server failures of a query that got past the gate.
    ASSERT_EQ(reply->size(), 12u);
    const auto header = headerOf(*reply);
    EXPECT_EQ(header.id, 0xBEEF);
    EXPECT_EQ(header.rcode(), static_cast<std::uint8_t>(*c.rcode));
    EXPECT_TRUE(header.isResponse());
  }
  // Checked once after the loop, so it covers every row together.
  expectUntouched();
  EXPECT_TRUE(upstream->queries().empty());
}

// The probe name is answered without the filter, the log or the upstream, but a client outside the
// served ranges is still refused first.
TEST_F(ResponderTest, ProbeIsAnsweredLocallyAfterTheGate) {
  const auto a = answer(makeQuery("probe.hearthwall.test", DNSRecordType::a));
  EXPECT_EQ(headerOf(a).rcode(), 0);
  const auto records = recordsOf(a, DNSRecordType::a);
  ASSERT_EQ(records.records.size(), 1u);
  EXPECT_EQ(records.records[0].data, (DNSBytes{192, 0, 2, 53}));
  // A TTL of 0 tells resolvers not to cache the answer, so a later probe asks the server again.
  EXPECT_EQ(records.records[0].ttl, 0u);

  // The different case shows that the name is matched without regard to case. The AAAA reply is a
  // success with no records, not NXDOMAIN, because the name exists with an A record.
  const auto aaaa = answer(makeQuery("PROBE.hearthwall.test", DNSRecordType::aaaa));
  EXPECT_EQ(headerOf(aaaa).rcode(), 0);
  EXPECT_EQ(headerOf(aaaa).answerCount, 0);

  const auto refused = answer(makeQuery("probe.hearthwall.test", DNSRecordType::a), IPv4::fromOctets(8, 8, 8, 8));
  EXPECT_EQ(refused.size(), 12u);
  EXPECT_EQ(headerOf(refused).rcode(), static_cast<std::uint8_t>(DNSResponseCode::refused));

  expectUntouched();
  EXPECT_TRUE(upstream->queries().empty());
}

// A query with `versions.size()` OPT records announcing 1232 bytes, each asking for its version.
DNSBytes queryWithOPTs(std::string_view name, std::uint16_t type, std::vector<std::uint8_t> versions) {
  // The additional count is overwritten, not added to, so it is right only while the built query
  // carries no additional records of its own. The low byte alone is set, which limits the list to
  // 255 versions.
  DNSBytes message = DNSMessageBuilder::query(0x4321, name, type);
  message[11] = static_cast<std::uint8_t>(versions.size());  // ARCOUNT
  for (const auto version : versions) {
    // One OPT record of 11 bytes: the root name (0), type 41, the UDP size in the class field
    // (0x04D0 = 1232), then a TTL field made of the extended code, the version and two flag bytes,
    // and a data length of 0.
    const DNSBytes opt{0, 0, 41, 0x04, 0xD0, 0, version, 0, 0, 0, 0};
    message.insert(message.end(), opt.begin(), opt.end());
  }
  return message;
}

// The EDNS checks come before the probe and the block rules, as the version 1 rows for those names
// show. Two OPT records are a format error whatever their version, so that check wins over the
// version check.
TEST_F(ResponderTest, EDNSVersionsAndOPTCountsTheServerAnswersItself) {
  struct Case {
    std::string name;
    DNSBytes message;
    enum class Expect { badVersion, formatError, served } expect;
  };
  using Expect = Case::Expect;
  const std::vector<Case> cases = {
      {"probe, version 1", queryWithOPTs("probe.hearthwall.test", DNSRecordType::a, {1}), Expect::badVersion},
      {"blocked, version 1", queryWithOPTs("blocked.test", DNSRecordType::a, {1}), Expect::badVersion},
      {"allowed, version 1", queryWithOPTs("example.test", DNSRecordType::a, {1}), Expect::badVersion},
      {"allowed, version 255", queryWithOPTs("example.test", DNSRecordType::aaaa, {255}), Expect::badVersion},
      {"two OPT records", queryWithOPTs("example.test", DNSRecordType::a, {0, 0}), Expect::formatError},
      {"two OPT records, version 1", queryWithOPTs("blocked.test", DNSRecordType::a, {1, 1}), Expect::formatError},
      {"allowed, version 0", queryWithOPTs("example.test", DNSRecordType::a, {0}), Expect::served},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for every case, because the served case does count its query and does reach the
    // upstream.
    const auto countsBefore = state->statistics();
    const std::size_t forwardedBefore = upstream->queries().size();
    const auto reply = answer(c.message);
    const auto header = headerOf(reply);
    EXPECT_EQ(header.id, 0x4321);
    EXPECT_TRUE(header.isResponse());
    const auto query = DNSQuery::parse(c.message).value();
    switch (c.expect) {
      case Expect::badVersion: {
        // BADVERS is 16: 0 in the header, 1 in the OPT record's TTL, which speaks version 0.
        EXPECT_EQ(header.rcode(), 0);
        EXPECT_EQ(header.answerCount, 0);
        ASSERT_EQ(header.additionalCount, 1);
        // The expected reply is an ordinary empty answer that ends with its 11-byte OPT record.
        // The extended code is at offset 5 of that record, hence size - 6; the full code is 1 * 16
        // + 0 = 16.
        DNSBytes expected = DNSMessageBuilder::response(query, DNSResponseCode::noError, {});
        expected[expected.size() - 6] = 1;
        EXPECT_EQ(reply, expected);
        EXPECT_EQ(upstream->queries().size(), forwardedBefore) << "not forwarded";
        EXPECT_EQ(state->statistics(), countsBefore) << "not counted";
        break;
      }
      case Expect::formatError:
        EXPECT_EQ(reply.size(), 12u);
        EXPECT_EQ(header.rcode(), static_cast<std::uint8_t>(DNSResponseCode::formatError));
        EXPECT_EQ(upstream->queries().size(), forwardedBefore);
        EXPECT_EQ(state->statistics(), countsBefore) << "not counted";
        break;
      case Expect::served:
        EXPECT_EQ(header.rcode(), 0);
        EXPECT_EQ(recordsOf(reply, DNSRecordType::a).records.size(), 1u);
        EXPECT_EQ(upstream->queries().size(), forwardedBefore + 1);
        break;
    }
  }
  EXPECT_TRUE(log->entries().empty());
}

// Each row is one kind of block with its reply and its log entry. Rule, category and schedule
// blocks with an address live 60 seconds and device blocks 10, so a device that is let back in
// recovers sooner. The DoH, relay and VPN names get NXDOMAIN, and the AAAA rows expect no entry.
TEST_F(ResponderTest, BlockAnswersTTLsAndLogEntries) {
  struct Case {
    std::string name;
    IPv4 client;
    std::uint16_t type;
    DNSResponseCode rcode;
    std::optional<DNSBytes> data;  // the one record's data; nothing: no record
    std::uint32_t ttl;
    std::optional<QueryResult> logged;  // nothing: no entry
    std::optional<BlockCategory> category;
    std::optional<UUID> deviceID;
    std::optional<UUID> ruleID;
  };
  // A blocked A or AAAA query gets the all-zero address of its family, 4 or 16 bytes. A type
  // without an address, such as MX, gets a success with no records.
  const DNSBytes zero4(4, 0), zero16(16, 0);
  const std::vector<Case> cases = {
      {"blocked.test", householdIP, DNSRecordType::a, DNSResponseCode::noError, zero4, 60, QueryResult::blocked,
       std::nullopt, std::nullopt, domainRuleID},
      {"www.blocked.test", householdIP, DNSRecordType::aaaa, DNSResponseCode::noError, zero16, 60, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"blocked.test", householdIP, typeMX, DNSResponseCode::noError, std::nullopt, 0, QueryResult::blocked,
       std::nullopt, std::nullopt, domainRuleID},
      {"adult.test", householdIP, DNSRecordType::a, DNSResponseCode::noError, zero4, 60, QueryResult::blocked,
       BlockCategory::adult, std::nullopt, std::nullopt},
      {"example.test", blockedDeviceIP, DNSRecordType::a, DNSResponseCode::noError, zero4, 10,
       QueryResult::deviceBlocked, std::nullopt, blockedDeviceID, std::nullopt},
      {"example.test", pausedDeviceIP, DNSRecordType::aaaa, DNSResponseCode::noError, zero16, 10, std::nullopt,
       std::nullopt, pausedDeviceID, std::nullopt},
      {"example.test", pausedDeviceIP, DNSRecordType::a, DNSResponseCode::noError, zero4, 10,
       QueryResult::deviceBlocked, std::nullopt, pausedDeviceID, std::nullopt},
      {"example.test", scheduledDeviceIP, DNSRecordType::a, DNSResponseCode::noError, zero4, 60, QueryResult::scheduled,
       std::nullopt, scheduledDeviceID, scheduleRuleID},
      {"doh.test", householdIP, DNSRecordType::a, DNSResponseCode::nameError, std::nullopt, 0, QueryResult::blocked,
       BlockCategory::doh, std::nullopt, std::nullopt},
      {"relay.test", householdIP, DNSRecordType::https, DNSResponseCode::nameError, std::nullopt, 0,
       QueryResult::blocked, BlockCategory::privateRelay, std::nullopt, std::nullopt},
      {"vpn.test", householdIP, DNSRecordType::aaaa, DNSResponseCode::nameError, std::nullopt, 0, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " type " + std::to_string(c.type) + " from " + c.client.description());
    // Cleared for each case so that the entry count below is exactly 0 or 1.
    log->clear();
    const auto reply = answer(makeQuery(c.name, c.type, 0x4242), c.client);
    const auto header = headerOf(reply);
    EXPECT_EQ(header.id, 0x4242);
    EXPECT_EQ(header.rcode(), static_cast<std::uint8_t>(c.rcode));
    // The mask picks QR (0x8000), AA (0x0400), RD (0x0100) and RA (0x0080) and leaves the opcode,
    // the TC bit and the code out of the comparison.
    EXPECT_EQ(header.flags & 0x8580, 0x8180) << "QR, RD and RA set, AA clear";
    const auto records = recordsOf(reply, c.type);
    EXPECT_EQ(header.answerCount, c.data ? 1 : 0);
    if (c.data) {
      ASSERT_EQ(records.records.size(), 1u);
      EXPECT_EQ(records.records[0].data, *c.data);
      EXPECT_EQ(records.records[0].ttl, c.ttl);
    }
    const auto entries = log->entries();
    ASSERT_EQ(entries.size(), c.logged ? 1u : 0u);
    // The device, rule and category columns are compared only here, so in a row that expects no
    // entry they have no effect on the result.
    if (c.logged) {
      const auto& entry = entries[0];
      EXPECT_EQ(entry.result, *c.logged);
      EXPECT_EQ(entry.category, c.category);
      EXPECT_EQ(entry.deviceID, c.deviceID);
      EXPECT_EQ(entry.ruleID, c.ruleID);
      EXPECT_EQ(entry.clientIP, c.client.description());
      EXPECT_EQ(entry.domain, c.name);
      EXPECT_EQ(entry.timestamp, testNow);
    }
  }
  EXPECT_TRUE(upstream->queries().empty()) << "blocks are answered without network traffic";
}

TEST_F(ResponderTest, ClassIsNotLookedAtAndSynthesizedRecordsAreIN) {
  DNSBytes query = makeQuery("blocked.test", DNSRecordType::a);
  // The message ends with its question, whose last two bytes are the class, so the last byte is
  // the low half of the class.
  query[query.size() - 1] = 3;  // class CH
  const auto reply = answer(query);
  // The question is echoed with class CH; the record that follows carries class IN.
  const std::size_t recordClass = query.size() + 2 + 2;
  // The record starts right after the echoed header and question, which are as long as the query.
  // Its name is a 2-byte compression pointer and its type takes 2 more, so the class is at
  // query.size() + 4 and + 5.
  ASSERT_GT(reply.size(), recordClass + 1);
  EXPECT_EQ(reply[query.size() - 1], 3);
  EXPECT_EQ(reply[recordClass], 0);
  EXPECT_EQ(reply[recordClass + 1], 1);
  EXPECT_EQ(recordsOf(reply, DNSRecordType::a).records.at(0).data, DNSBytes(4, 0));
}

// A rewritten name is resolved by one lookup of the SafeSearch host, with the client's type, and
// the reply joins a CNAME to that host with the host's own addresses.
TEST_F(ResponderTest, SafeSearchRewritesThroughTheHost) {
  struct Case {
    std::uint16_t type;
    std::vector<std::uint32_t> hostTTLs;
    std::uint32_t ttl;
    bool logged;
  };
  // The whole reply gets one TTL, the smallest of the host's and at most 60: {300, 30} gives 30,
  // and {300, 120} gives 60. The CNAME must not outlive the addresses it leads to.
  const std::vector<Case> cases = {
      {DNSRecordType::a, {300, 30}, 30, true},
      {DNSRecordType::a, {300, 120}, 60, true},
      {DNSRecordType::aaaa, {300, 30}, 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " ttl " + std::to_string(c.ttl));
    log->clear();
    upstreamAnswer = [&](const DNSQuery& query) { return addressReply(query, c.hostTTLs); };
    const auto before = upstream->queries().size();
    const auto reply = answer(makeQuery("www.google.com", c.type));

    const auto asked = upstream->queries();
    // Exactly one more query reached the upstream, and the checks below show it asked for the
    // host, so the name the client sent was not forwarded.
    ASSERT_EQ(asked.size(), before + 1);
    const auto hostQuery = DNSQuery::parse(asked.back()).value();
    EXPECT_EQ(hostQuery.name, "forcesafesearch.google.com");
    EXPECT_EQ(hostQuery.type, c.type);

    EXPECT_EQ(headerOf(reply).rcode(), 0);
    EXPECT_EQ(headerOf(reply).answerCount, 3);
    const auto cname = recordsOf(reply, DNSRecordType::cname);
    ASSERT_EQ(cname.records.size(), 1u);
    EXPECT_EQ(cname.records[0].data, DNSName::encode("forcesafesearch.google.com"));
    EXPECT_EQ(cname.records[0].ttl, c.ttl);
    const auto addresses = recordsOf(reply, c.type);
    ASSERT_EQ(addresses.records.size(), 2u);
    for (const auto& record : addresses.records) EXPECT_EQ(record.ttl, c.ttl);
    // The last byte of each address is compared by position, so a swapped or repeated record fails
    // as well.
    EXPECT_EQ(addresses.records[0].data.back(), 1);
    EXPECT_EQ(addresses.records[1].data.back(), 2);
    // The address records are owned by the host name written out in full.
    const auto owner = DNSName::encode("forcesafesearch.google.com");
    EXPECT_NE(std::search(reply.begin(), reply.end(), owner.begin(), owner.end()), reply.end());

    const auto entries = log->entries();
    ASSERT_EQ(entries.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(entries[0].result, QueryResult::rewritten);
      EXPECT_EQ(entries[0].category, std::nullopt);
    }
  }

  // Counted again after the loop, since the rewrites above each added a lookup. The TXT query must
  // add none and gets an empty success.
  const auto before = upstream->queries().size();
  const auto txt = answer(makeQuery("www.google.com", typeTXT));
  EXPECT_EQ(headerOf(txt).rcode(), 0);
  EXPECT_EQ(headerOf(txt).answerCount, 0);
  EXPECT_EQ(upstream->queries().size(), before) << "no lookup for a type the host cannot rewrite";
}

TEST_F(ResponderTest, UnresolvableSafeSearchHostFollowsTheFailMode) {
  // The host answers NXDOMAIN; the name the client asked for resolves.
  upstreamAnswer = [](const DNSQuery& query) {
    // Only the host fails, so a successful reply in fail mode open can come only from a second
    // lookup of the client's own name.
    if (query.name == "forcesafesearch.google.com") return addressReply(query, {}, DNSResponseCode::nameError);
    return addressReply(query, {20});
  };
  for (auto failMode : {FailMode::open, FailMode::closed}) {
    SCOPED_TRACE(std::string(toStored(failMode)));
    // Both modes share one upstream and its list of recorded queries, which is why the check below
    // looks at the last query and not at the count.
    build(failMode);
    log->clear();
    const auto query = makeQuery("www.google.com", DNSRecordType::a, 0x7777);
    const auto reply = answer(query);
    if (failMode == FailMode::open) {
      EXPECT_EQ(headerOf(reply).rcode(), 0);
      EXPECT_EQ(upstream->queries().back(), query) << "the client's own query is forwarded";
      EXPECT_EQ(recordsOf(reply, DNSRecordType::a).records.size(), 1u);
    } else {
      // Fail mode closed gives a server failure instead of the unfiltered answer, since that would
      // bypass SafeSearch.
      EXPECT_EQ(headerOf(reply).rcode(), static_cast<std::uint8_t>(DNSResponseCode::serverFailure));
      EXPECT_EQ(headerOf(reply).answerCount, 0);
    }
    EXPECT_EQ(headerOf(reply).id, 0x7777);
    // One entry in both modes: the fallback in fail mode open forwards the query without logging
    // it a second time.
    EXPECT_EQ(log->entries().size(), 1u) << "logged before the host failed";
  }
}

TEST_F(ResponderTest, ForwardingCapsTTLsAndTurnsBadRepliesIntoServerFailure) {
  const auto query = makeQuery("example.test", DNSRecordType::a, 0x2222);
  upstreamAnswer = [](const DNSQuery& q) { return addressReply(q, {3600, 20}); };
  const auto capped = answer(query);
  EXPECT_EQ(upstream->queries().back(), query) << "forwarded unchanged";
  const auto records = recordsOf(capped, DNSRecordType::a).records;
  ASSERT_EQ(records.size(), 2u);
  // Forwarded records are capped one by one: 3600 becomes 60 while 20 stays 20. A rewrite differs
  // in that it gives one smallest TTL to all its records.
  EXPECT_EQ(records[0].ttl, 60u);
  EXPECT_EQ(records[1].ttl, 20u);
  EXPECT_EQ(log->entries().size(), 0u) << "allowed names are not logged";

  struct Case {
    std::string name;
    std::function<DNSBytes(const DNSQuery&)> reply;
  };
  const std::vector<Case> cases = {
      {"upstream fails", [](const DNSQuery&) -> DNSBytes { throw std::runtime_error("timeout"); }},
      {"11-byte reply",
       [](const DNSQuery& q) {
         auto r = addressReply(q, {60});
         // One byte less than a DNS header, so not even the id and the code can be relied on.
         r.resize(11);
         return r;
       }},
      {"another id",
       [](const DNSQuery& q) {
         auto r = addressReply(q, {60});
         // Flips the lowest bit of the id, 0x2222 to 0x2223, and leaves the rest valid, so the id
         // is the one reason to reject the reply.
         r[1] ^= 1;
         return r;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    upstreamAnswer = c.reply;
    const auto reply = answer(query);
    const auto header = headerOf(reply);
    EXPECT_EQ(header.id, 0x2222);
    EXPECT_EQ(header.rcode(), static_cast<std::uint8_t>(DNSResponseCode::serverFailure));
    // The question is echoed here, so the client can match the failure to what it asked.
    EXPECT_EQ(header.questionCount, 1);
    EXPECT_EQ(header.answerCount, 0);
  }
}

TEST_F(ResponderTest, AnswersAreFittedToTheClientsUDPSize) {
  // 40 A records make an answer of about 700 bytes; 300 make one of about 5,000.
  upstreamAnswer = [](const DNSQuery& q) {
    return addressReply(q, std::vector<std::uint32_t>(q.name == "big.test" ? 300 : 40, 30));
  };
  struct Case {
    std::string name;
    std::optional<std::uint16_t> edns;
    DNSTransport transport;
    bool whole;
  };
  // The limits are 512 bytes without EDNS, the announced size between 512 and 4096, and none of
  // these over TCP. The 700-byte answer exceeds 512 but fits 1232; the 5,000-byte one exceeds even
  // the cap of 4096.
  const std::vector<Case> cases = {
      {"mid.test", std::nullopt, DNSTransport::udp, false},
      {"mid.test", 1232, DNSTransport::udp, true},
      {"mid.test", 100, DNSTransport::udp, false},  // announced sizes below 512 count as 512
      {"mid.test", std::nullopt, DNSTransport::tcp, true},
      {"big.test", 8192, DNSTransport::udp, false},  // capped at 4096
      {"big.test", 8192, DNSTransport::tcp, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " edns " + std::to_string(c.edns.value_or(0)) +
                 (c.transport == DNSTransport::tcp ? " tcp" : " udp"));
    const auto query = makeQuery(c.name, DNSRecordType::a, 0x3333, c.edns);
    const auto reply = answer(query, householdIP, c.transport);
    const auto header = headerOf(reply);
    if (c.whole) {
      EXPECT_GT(reply.size(), 512u);
      EXPECT_FALSE(header.isTruncated());
      EXPECT_EQ(recordsOf(reply, DNSRecordType::a).records.size(), c.name == "big.test" ? 300u : 40u);
    } else {
      // An answer that does not fit loses all its records instead of being cut in the middle. The
      // TC bit tells the client to ask again over TCP.
      EXPECT_TRUE(header.isTruncated());
      EXPECT_EQ(header.questionCount, 1);
      EXPECT_EQ(header.answerCount, 0);
      // The question, and for a client that spoke EDNS the answer's OPT record (11 bytes).
      const auto questionLength = DNSQuery::parse(query).value().questionBytes.size();
      // For mid.test the question is 10 bytes of name plus 4 of type and class, so the reply is 12
      // + 14 = 26 bytes, or 37 with the OPT record.
      EXPECT_EQ(reply.size(), 12 + questionLength + (c.edns ? 11 : 0));
      EXPECT_EQ(header.additionalCount, c.edns ? 1 : 0);
    }
  }
}

TEST_F(ResponderTest, CountsEveryEvaluatedQueryAndNothingElse) {
  answer(makeQuery("example.test", DNSRecordType::a));                                // allowed
  answer(makeQuery("blocked.test", DNSRecordType::a));                                // blocked
  answer(makeQuery("www.google.com", DNSRecordType::a));                              // rewritten
  answer(makeQuery("probe.hearthwall.test", DNSRecordType::a));                       // probe
  answer(makeQuery("example.test", DNSRecordType::a), IPv4::fromOctets(8, 8, 8, 8));  // refused
  DNSBytes notify = makeQuery("example.test", DNSRecordType::a);
  notify[2] |= 4 << 3;
  answer(notify);
  answer(makeQuery("example.test", DNSRecordType::a), blockedDeviceIP);  // a blocked device
  // Answered is the allowed, the blocked, the rewritten and the blocked device's query: 4.
  // Filtered is those without the allowed one: 3. The probe, the refused client and NOTIFY end
  // before evaluation and add to neither.
  const auto statistics = state->statistics();
  EXPECT_EQ(statistics.answered, 4);
  EXPECT_EQ(statistics.filtered, 3);
  // Only the device the client table knows has a last lookup.
  EXPECT_EQ(statistics.lastLookupByMAC, (std::map<MACAddress, Moment>{{blockedDeviceMAC, testNow}}));
}

// An upstream that answers only when the test opens its gate.
class GatedUpstream final : public DNSUpstream {
 public:
  // The timer's expiry is the end of time, so it works as an event: a waiting coroutine goes on
  // when open cancels the timer.
  explicit GatedUpstream(asio::any_io_executor executor)
      : gate_(std::move(executor), asio::steady_timer::time_point::max()) {}
  // Called on the loop's one thread, like open().
  asio::awaitable<DNSBytes> resolve(DNSBytes query) override {
    std::error_code ignored;
    // The flag is needed because cancel wakes only the waits already pending; a query that came
    // after open would otherwise wait for good. Cancelling ends the wait with an error, which
    // redirect_error stores in the variable instead of throwing.
    if (!opened_) co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return addressReply(DNSQuery::parse(query).value(), {60});
  }
  // Must run on the loop's thread, so tests post it there. The gate stays open from then on, and a
  // test that needs it shut again needs a new upstream.
  void open() {
    opened_ = true;
    gate_.cancel();
  }

 private:
  asio::steady_timer gate_;
  bool opened_ = false;
};

// With two slots in total and one per client, a query that finds no slot must fail at once. The
// gate is still shut while the replies are awaited, so a query that queued for a slot would hang
// the test rather than pass late.
TEST_F(ResponderTest, AFullForwardBudgetAnswersAtOnceAndLocalAnswersNeverWait) {
  auto gated = std::make_shared<GatedUpstream>(loop.executor());
  state = makeServingState(log, FilterEngine(testConfiguration(FailMode::closed), testCategoryIndex()), gated,
                           {.total = 2, .perClient = 1});
  responder_.emplace(state);
  // The household's one slot is taken by a forward the upstream holds.
  auto waiting = asio::co_spawn(
      loop.context(), responder_->handle(makeQuery("held.test", DNSRecordType::a, 1), householdIP, DNSTransport::udp),
      asio::use_future);
  // Without this wait the next query could take the household's slot before held.test does, and
  // would then itself be the one stuck at the gate.
  waitForForwards(1);
  const auto second = answer(makeQuery("next.test", DNSRecordType::a, 2));
  EXPECT_EQ(headerOf(second).rcode(), static_cast<std::uint8_t>(DNSResponseCode::serverFailure));
  // A SafeSearch rewrite needs the upstream too; in fail mode closed it fails at once as well.
  const auto rewrite = answer(makeQuery("www.google.com", DNSRecordType::a, 3));
  EXPECT_EQ(headerOf(rewrite).rcode(), static_cast<std::uint8_t>(DNSResponseCode::serverFailure));
  // Blocks and the probe never touch the budget.
  EXPECT_EQ(headerOf(answer(makeQuery("blocked.test", DNSRecordType::a, 4))).rcode(), 0);
  EXPECT_EQ(headerOf(answer(makeQuery("probe.hearthwall.test", DNSRecordType::a, 5))).rcode(), 0);
  // Another client still has its share.
  auto other = asio::co_spawn(loop.context(),
                              responder_->handle(makeQuery("other.test", DNSRecordType::a, 6),
                                                 IPv4::fromOctets(192, 168, 1, 99), DNSTransport::udp),
                              asio::use_future);
  // Reaching 2 shows that the limit per client counts each address separately: the household is
  // full, yet the other client got the remaining slot.
  waitForForwards(2);
  EXPECT_EQ(state->forwards().waiting(), 2u);

  // The lambda holds its own shared pointer, so the upstream lives at least until the loop has run
  // it.
  asio::post(loop.context(), [gated] { gated->open(); });
  const auto held = waiting.get();
  ASSERT_TRUE(held);
  EXPECT_EQ(headerOf(*held).rcode(), 0);
  EXPECT_EQ(headerOf(*other.get()).rcode(), 0);
  EXPECT_EQ(state->forwards().waiting(), 0u) << "every slot is given back";
  // The same client and name that failed before now succeed, because its slot is free and the open
  // gate answers without waiting.
  EXPECT_EQ(headerOf(answer(makeQuery("next.test", DNSRecordType::a, 7))).rcode(), 0);
}

// A forward may take long, and rules held for that time would keep a whole replaced engine in
// memory. The query must therefore let go of them before it waits.
TEST_F(ResponderTest, AQueryWaitingOnTheUpstreamHoldsNoRules) {
  auto gated = std::make_shared<GatedUpstream>(loop.executor());
  state = makeServingState(log, FilterEngine(testConfiguration(FailMode::closed), testCategoryIndex()), gated);
  responder_.emplace(state);
  auto waiting = asio::co_spawn(
      loop.context(), responder_->handle(makeQuery("held.test", DNSRecordType::a, 1), householdIP, DNSTransport::udp),
      asio::use_future);
  // Only once the forward holds a slot is the query past its filtering; publishing earlier could
  // catch it still using the rules.
  waitForForwards(1);
  // Replaced while the forward waits: the one that publishes is left the last holder, so it and not
  // the waiting query's loop thread frees the replaced engine.
  const std::weak_ptr<const ServingState::Rules> replaced = state->publish(
      {FilterEngine(testConfiguration(FailMode::closed), testCategoryIndex()), gated});
  // This has to be checked before the gate opens. Once the query had finished it would have
  // released the rules in any case, and the check would prove nothing.
  EXPECT_TRUE(replaced.expired());

  asio::post(loop.context(), [gated] { gated->open(); });
  const auto held = waiting.get();
  ASSERT_TRUE(held);
  EXPECT_EQ(headerOf(*held).rcode(), 0);
}

TEST_F(ResponderTest, NoRulesYetAnswersServerFailure) {
  // The responder gets a new state without a filter engine, while the fixture's own state member
  // still points to the one from SetUp. The working upstream is passed along, so the failure is
  // due to the missing rules.
  responder_.emplace(makeServingState(log, std::nullopt, upstream));
  const auto reply = answer(makeQuery("example.test", DNSRecordType::a, 0x5151));
  EXPECT_EQ(headerOf(reply).id, 0x5151);
  EXPECT_EQ(headerOf(reply).rcode(), static_cast<std::uint8_t>(DNSResponseCode::serverFailure));
}

TEST(ServingStateRules, EveryThreadTakesTheNewestAndReplacedRulesAreFreedWithTheirLastQuery) {
  // Nothing is answered in this test, only rules are published and read, so the state gets null
  // for both arguments.
  ServingState state(nullptr, nullptr);
  const auto publish = [&state](std::shared_ptr<DNSUpstream> upstream) {
    state.publish({FilterEngine(testConfiguration(FailMode::closed), testCategoryIndex()), std::move(upstream)});
  };
  const auto upstreamOnAnotherThread = [&state] {
    DNSUpstream* seen = nullptr;
    // Joining before the return makes the write to seen visible here and ends the thread. The raw
    // pointer is meant for comparison and keeps nothing alive.
    std::thread([&] { seen = state.rules()->upstream.get(); }).join();
    return seen;
  };
  auto first = std::make_shared<FunctionUpstream>([](const DNSQuery& query) { return addressReply(query, {60}); });
  // The test keeps just a weak pointer and moves the shared one into publish, so from then on the
  // state and its readers alone decide how long the upstream lives.
  const std::weak_ptr<DNSUpstream> firstWatch = first;
  publish(std::move(first));
  // Both threads read the rules and keep their own copies.
  EXPECT_EQ(state.rules()->upstream.get(), firstWatch.lock().get());
  EXPECT_EQ(upstreamOnAnotherThread(), firstWatch.lock().get());

  // Stands in for a query in progress: this shared pointer is what must keep the first rules, and
  // through them the first upstream, alive past the next publish.
  auto inFlight = state.rules();  // a query still answering with the first rules
  auto second = std::make_shared<FunctionUpstream>([](const DNSQuery& query) { return addressReply(query, {60}); });
  // Taken before the move, which leaves second empty; the published rules keep the object alive
  // for the comparisons.
  DNSUpstream* const secondRaw = second.get();
  publish(std::move(second));
  EXPECT_EQ(state.rules()->upstream.get(), secondRaw);
  EXPECT_EQ(upstreamOnAnotherThread(), secondRaw);
  EXPECT_EQ(inFlight->upstream.get(), firstWatch.lock().get()) << "a query keeps the rules it started with";
  EXPECT_FALSE(firstWatch.expired());
  // The query ends: nothing, no thread's copy included, keeps the first rules any more.
  inFlight.reset();
  // No call to rules() comes between the reset and this check, so the release cannot depend on a
  // later query refreshing some thread's copy.
  EXPECT_TRUE(firstWatch.expired());
}

}  // namespace
}  // namespace hearthwall
