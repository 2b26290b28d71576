#include "HearthwallDNS/DNSResponder.h"

#include <algorithm>
#include <array>
#include <exception>
#include <random>
#include <utility>

#include "core/Constants.h"
#include "core/Enumerations.h"

namespace hearthwall {

namespace {

using Reason = FilterVerdict::Reason;

constexpr std::size_t headerLength = 12;
// With QR clear, any flags word above this carries an opcode other than a standard query.
constexpr std::uint16_t highestStandardQueryFlags = 0x07FF;

struct ServedRange {
  IPv4 network;
  std::uint32_t mask;
};

constexpr std::array<ServedRange, 6> servedRanges{{
    {IPv4::fromOctets(10, 0, 0, 0), 0xFF000000},
    {IPv4::fromOctets(127, 0, 0, 0), 0xFF000000},
    {IPv4::fromOctets(172, 16, 0, 0), 0xFFF00000},
    {IPv4::fromOctets(169, 254, 0, 0), 0xFFFF0000},
    {IPv4::fromOctets(192, 168, 0, 0), 0xFFFF0000},
    {IPv4::fromOctets(100, 64, 0, 0), 0xFFC00000},
}};

std::uint16_t randomQueryID() {
  thread_local std::random_device source;
  return static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(0, 0xFFFF)(source));
}

DNSBytes probeAnswer(const DNSQuery& query) {
  std::vector<DNSResourceRecord> records;
  if (query.type == DNSRecordType::a) {
    const auto& address = ConnectivityCheck::expectedAddress;
    records.push_back(
        {DNSResourceRecord::questionNamePointer(), DNSRecordType::a, 0, DNSBytes(address.begin(), address.end())});
  }
  return DNSMessageBuilder::response(query, DNSResponseCode::noError, records);
}

DNSBytes serverFailure(const DNSQuery& query) {
  return DNSMessageBuilder::response(query, DNSResponseCode::serverFailure, {});
}

bool isDeviceBlock(const Reason& reason) {
  return reason.kind == Reason::Kind::deviceBlocked || reason.kind == Reason::Kind::devicePaused;
}

// Blocks are logged for every type but AAAA (its A twin already was); rewrites for A only.
bool isLogged(const FilterVerdict& verdict, std::uint16_t type) {
  switch (verdict.action.kind) {
    case FilterVerdict::Action::Kind::allow: return false;
    case FilterVerdict::Action::Kind::block: return type != DNSRecordType::aaaa;
    case FilterVerdict::Action::Kind::rewrite: return type == DNSRecordType::a;
  }
  return false;
}

QueryLogEntry logEntry(const FilterVerdict& verdict, const DNSQuery& query, IPv4 client, Moment time) {
  QueryLogEntry entry;
  entry.timestamp = time;
  entry.deviceID = verdict.deviceID;
  entry.clientIP = client.description();
  entry.domain = query.name;
  entry.result = verdict.queryResult();
  entry.ruleID = verdict.ruleID;
  if (verdict.reason.kind == Reason::Kind::category) entry.category = verdict.reason.matchedCategory;
  return entry;
}

DNSBytes blockAnswer(const DNSQuery& query, const Reason& reason) {
  if (reason.kind == Reason::Kind::category && isBypassCategory(reason.matchedCategory)) {
    return DNSMessageBuilder::response(query, DNSResponseCode::nameError, {});
  }
  const auto ttl = isDeviceBlock(reason) ? DNSResponder::deviceBlockTTL : DNSResponder::blockTTL;
  return DNSMessageBuilder::response(query, DNSResponseCode::noError, DNSResponder::blockedAnswers(query, ttl));
}

}  // namespace

bool DNSResponder::isServedClient(IPv4 client) {
  return std::any_of(servedRanges.begin(), servedRanges.end(),
                     [client](const ServedRange& range) { return (client.value & range.mask) == range.network.value; });
}

asio::awaitable<std::optional<DNSBytes>> DNSResponder::handle(DNSBytes message, std::optional<IPv4> client,
                                                              DNSTransport transport) const {
  const auto header = DNSHeader::parse(message);
  if (!header || header->isResponse()) co_return std::nullopt;
  if (!client || !isServedClient(*client)) {
    co_return DNSMessageBuilder::errorHeader(header->id, header->flags, DNSResponseCode::refused);
  }
  if (header->flags > highestStandardQueryFlags) {
    co_return DNSMessageBuilder::errorHeader(header->id, header->flags, DNSResponseCode::notImplemented);
  }
  auto parsed = DNSQuery::parse(message);
  if (!parsed || parsed->optRecordCount > 1) {
    co_return DNSMessageBuilder::errorHeader(header->id, header->flags, DNSResponseCode::formatError);
  }
  const DNSQuery query = std::move(parsed).value();
  // A client probing for a newer EDNS learns at once that only version 0 is spoken here, and asks
  // again in it; nothing is looked up, counted or forwarded for the probe.
  if (query.hasEDNS && query.ednsVersion != 0) co_return DNSMessageBuilder::badVersionResponse(query);

  std::optional<DNSBytes> answer;
  try {
    answer = co_await respond(query, *client);
  } catch (...) {
    // A failure on the road (an engine or log that throws) must not cost the client its answer.
  }
  if (!answer) answer = serverFailure(query);
  if (transport == DNSTransport::tcp) co_return answer;
  co_return DNSMessageBuilder::truncate(std::move(*answer), query, query.udpResponseLimit());
}

asio::awaitable<DNSBytes> DNSResponder::respond(const DNSQuery& query, IPv4 client) const {
  if (query.name == ConnectivityCheck::domain) co_return probeAnswer(query);

  const Moment time = state_->now();
  // The client table answers at once unless it is due a read, which is waited for off this thread.
  std::optional<MACAddress> mac;
  if (auto known = state_->identifyCached(client, time)) {
    mac = *known;
  } else {
    mac = co_await state_->identify(client, time);
  }
  // Held only while this query runs without waiting: one that held the rules across a wait would
  // be the last to let go of rules replaced meanwhile, and would free their engine (tens of
  // milliseconds) on its loop thread. Never empty in practice: the server starts only once rules
  // exist. SERVFAIL otherwise.
  std::shared_ptr<const ServingState::Rules> rules = state_->rules();
  if (!rules) co_return serverFailure(query);
  const FilterVerdict verdict = rules->engine.evaluate(query.name, mac, time);
  state_->count(verdict);

  if (isLogged(verdict, query.type)) state_->log(logEntry(verdict, query, client, time));
  if (verdict.action.kind == FilterVerdict::Action::Kind::block) co_return blockAnswer(query, verdict.reason);

  // Forwards and SafeSearch look-ups wait on the upstream: only within the budget. Without a slot
  // the upstream counts as failed, which ends in SERVFAIL at once.
  const auto ticket = state_->forwards().admit(client);
  const auto upstream = ticket ? rules->upstream : nullptr;
  const FailMode failMode = rules->engine.failMode();
  rules.reset();
  if (verdict.action.kind == FilterVerdict::Action::Kind::allow) co_return co_await forward(query, upstream);

  auto rewritten = co_await safeSearchAnswer(query, verdict.action.to, upstream);
  if (rewritten) co_return std::move(*rewritten);
  if (failMode == FailMode::open) co_return co_await forward(query, upstream);
  co_return serverFailure(query);
}

std::vector<DNSResourceRecord> DNSResponder::blockedAnswers(const DNSQuery& query, std::uint32_t ttl) {
  if (query.type == DNSRecordType::a) {
    return {{DNSResourceRecord::questionNamePointer(), DNSRecordType::a, ttl, DNSBytes(4, 0)}};
  }
  if (query.type == DNSRecordType::aaaa) {
    return {{DNSResourceRecord::questionNamePointer(), DNSRecordType::aaaa, ttl, DNSBytes(16, 0)}};
  }
  return {};
}

asio::awaitable<std::optional<DNSBytes>> DNSResponder::safeSearchAnswer(const DNSQuery& query, std::string host,
                                                                        std::shared_ptr<DNSUpstream> upstream) {
  if (query.type != DNSRecordType::a && query.type != DNSRecordType::aaaa) {
    co_return DNSMessageBuilder::response(query, DNSResponseCode::noError, {});
  }
  if (!upstream) co_return std::nullopt;

  DNSBytes hostQuery = DNSMessageBuilder::query(randomQueryID(), host, query.type);
  DNSBytes reply;
  try {
    reply = co_await upstream->resolve(std::move(hostQuery));
  } catch (...) {
    // No address for the safe host: the caller forwards the query or fails it as the fail mode
    // says, so the client gets its answer either way.
    co_return std::nullopt;
  }
  const auto found = DNSResponseReader::answers(reply, query.type);
  if (!found || found->rcode != 0 || found->records.empty()) co_return std::nullopt;

  std::uint32_t ttl = maxForwardedTTL;
  for (const auto& answer : found->records) ttl = std::min(ttl, answer.ttl);

  const DNSBytes hostName = DNSName::encode(host);
  std::vector<DNSResourceRecord> records;
  records.reserve(found->records.size() + 1);
  records.push_back({DNSResourceRecord::questionNamePointer(), DNSRecordType::cname, ttl, hostName});
  for (const auto& answer : found->records) records.push_back({hostName, query.type, ttl, answer.data});
  co_return DNSMessageBuilder::response(query, DNSResponseCode::noError, records);
}

asio::awaitable<DNSBytes> DNSResponder::forward(const DNSQuery& query, std::shared_ptr<DNSUpstream> upstream) {
  if (!upstream) co_return serverFailure(query);
  DNSBytes reply;
  try {
    reply = co_await upstream->resolve(query.raw);
  } catch (...) {
    co_return serverFailure(query);
  }
  if (reply.size() < headerLength || reply[0] != query.raw[0] || reply[1] != query.raw[1]) {
    co_return serverFailure(query);
  }
  co_return DNSResponseReader::capTTLs(std::move(reply), maxForwardedTTL);
}

}  // namespace hearthwall
