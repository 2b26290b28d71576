// How the cost of reading outside input grows with its size. Every parser that takes bytes from
// outside (the app's configuration and query-log requests, downloaded lists, DNS replies, a
// gateway's pages, ubus replies, multicast DNS answers) reads generated inputs of 1x, 4x and 16x a
// base size, the largest at or near the most that parser is ever handed. A linear parser shows
// the same ns/byte at every size; a figure that grows about fourfold from one size to the next is
// quadratic, and the largest input is what a hostile peer could make the program chew on.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HearthwallDNS/BlocklistParser.h"
#include "HearthwallDiscovery/ATTGatewayClient.h"
#include "HearthwallDiscovery/MDNSMessage.h"
#include "core/DNSMessage.h"
#include "core/FilterConfiguration.h"
#include "core/HelperPayloads.h"
#include "core/QueryLogPayloads.h"
#include "router/FirewallRules.h"
#include "router/OpenWrtFacts.h"
#include "router/UbusReply.h"

namespace hearthwall {
namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// Time per byte beside the throughput Google Benchmark prints: the figure to compare across sizes.
void reportBytes(benchmark::State& state, std::size_t bytesPerIteration) {
  const auto total = static_cast<double>(state.iterations()) * static_cast<double>(bytesPerIteration);
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  state.counters["bytes"] = static_cast<double>(bytesPerIteration);
  // An inverted rate: seconds per byte, printed with its SI prefix ("3.1ns").
  state.counters["time/byte"] = benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string hex(std::size_t value, int digits) {
  static constexpr char digitsOf[] = "0123456789abcdef";
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && value != 0; --i, value /= 16)
    text[static_cast<std::size_t>(i)] = digitsOf[value % 16];
  return text;
}

std::string macText(std::size_t n) {
  const std::string digits = hex(n, 6);
  return "aa:bb:cc:" + digits.substr(0, 2) + ":" + digits.substr(2, 2) + ":" + digits.substr(4, 2);
}

UUID uuidOf(std::size_t n) { return *UUID::parse("E621E1F8-C36C-495A-93FC-" + hex(n, 12)); }

// ---- The configuration document: the app's largest message, up to 200,000 domain rules. ----

// A household as the app builds it: a default policy, eight profiles and sixty-four devices, with
// a schedule per profile, and the rules as a household that imported a long list for one person
// has them: nearly all in that profile's blocked domains (one long array, the shape a reader that
// revisits earlier elements pays most for), a few in every other policy.
std::string configurationDocument(std::size_t rules) {
  FilterConfiguration configuration;
  configuration.generatedAt = Moment{786543210.5};
  configuration.dnsEnabled = true;
  configuration.upstreamResolver = "9.9.9.9";
  configuration.fallbackResolver = "1.1.1.1";
  configuration.timeZone = "Europe/Berlin";
  constexpr std::size_t profiles = 8;
  constexpr std::size_t devices = 64;
  std::vector<FilterConfiguration::Policy*> others{&configuration.defaultPolicy};
  for (std::size_t p = 0; p < profiles; ++p) {
    auto& policy = configuration.profiles[uuidOf(p)];
    policy.blockedCategories = {{BlockCategory::adult, uuidOf(1000 + p)}, {BlockCategory::gambling, std::nullopt}};
    policy.schedules = {
        ScheduleWindow::make({2, 3, 4, 5, 6}, 1260, 420, ScheduleAction::block, uuidOf(2000 + p), "Bedtime")};
    if (p != 0) others.push_back(&policy);
  }
  for (std::size_t d = 0; d < devices; ++d) {
    FilterConfiguration::DeviceEntry device;
    device.id = uuidOf(5000 + d);
    device.macs = {*MACAddress::parse(macText(d))};
    device.profileID = uuidOf(d % profiles);
    configuration.devices.push_back(std::move(device));
  }
  for (auto& device : configuration.devices) others.push_back(&device.policy);
  auto& imported = configuration.profiles[uuidOf(0)].blockedDomains;
  for (std::size_t r = 0; r < rules; ++r) {
    FilterConfiguration::DomainRule rule{"site" + std::to_string(r) + ".cdn" + std::to_string(r % 97) + ".example.com",
                                         uuidOf(10000 + r % 512)};
    if (r < 4 * others.size()) {
      auto* policy = others[r % others.size()];
      (r % 2 == 0 ? policy->blockedDomains : policy->allowedDomains).push_back(std::move(rule));
    } else {
      imported.push_back(std::move(rule));
    }
  }
  return encodeDocument(configuration);
}

// As the daemon takes an applied document: decoded, then validated.
void BM_ConfigurationDecode(benchmark::State& state) {
  const std::string document = configurationDocument(static_cast<std::size_t>(state.range(0)));
  if (document.size() > HelperRequests::maxConfigurationSize) state.SkipWithError("document over the 32 MiB cap");
  for (auto _ : state) {
    auto configuration = HelperCoding::decode<FilterConfiguration>(bytesOf(document));
    configuration.validate();
    benchmark::DoNotOptimize(configuration);
  }
  reportBytes(state, document.size());
}
// 12,500 to 200,000 rules (about 1 to 17 MiB); the largest runs once, a quadratic decode takes long.
BENCHMARK(BM_ConfigurationDecode)->Arg(12'500)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigurationDecode)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- Query-log and statistics requests: up to 64 KiB each. ----

// A request whose searched text fills the body: letters, escaped accents and combining marks,
// all of which the normalization walks before it cuts the text to 253 characters.
std::string queryLogRequest(std::size_t bytes) {
  std::string request = R"({"before":700000000.5,"since":699990000,"deviceID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
                        R"("result":"blocked","limit":200,"domainContains":")";
  static constexpr std::string_view pieces[] = {"Ads.EXAMPLE", R"(\u00c9)", "e\u0301", R"(\u0130)", "-", "ß"};
  for (std::size_t i = 0; request.size() + 2 < bytes; ++i) request += pieces[i % std::size(pieces)];
  request += "\"}";
  return request;
}

void BM_QueryLogRequestDecode(benchmark::State& state) {
  const std::string request = queryLogRequest(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto decoded = HelperRequests::decodeQueryLogRequest(bytesOf(request));
    if (!decoded) state.SkipWithError("request did not decode");
    benchmark::DoNotOptimize(decoded);
  }
  reportBytes(state, request.size());
}
BENCHMARK(BM_QueryLogRequestDecode)->Arg(4 * KiB)->Arg(16 * KiB)->Arg(64 * KiB - 16)->Unit(benchmark::kMicrosecond);

// ---- Downloaded lists: up to 64 MiB a download. ----

// Hosts lines, plain names and adblock rules mixed, with comments, about 40 bytes a line.
std::string listFile(std::size_t bytes) {
  std::string text = "# Generated list\n127.0.0.1 localhost\n";
  text.reserve(bytes + 64);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string name = "ads" + std::to_string(i) + ".tracker" + std::to_string(i % 97) + ".example.com";
    switch (i % 4) {
      case 0: text += "0.0.0.0 " + name + "\n"; break;
      case 1: text += name + "\n"; break;
      case 2: text += "||" + name + "^\n"; break;
      default: text += "0.0.0.0 " + name + " # seen " + std::to_string(i % 7) + "\n"; break;
    }
  }
  return text;
}

// The line pass that every downloaded and cached list goes through.
void listPass(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::size_t names = 0;
    BlocklistParser::forEachName(text, [&](std::string&& name) { names += name.size() != 0; });
    benchmark::DoNotOptimize(names);
  }
  reportBytes(state, text.size());
}

void BM_BlocklistParse(benchmark::State& state) { listPass(state, listFile(static_cast<std::size_t>(state.range(0)))); }
BENCHMARK(BM_BlocklistParse)->Arg(4 * MiB)->Arg(16 * MiB)->Arg(64 * MiB)->Unit(benchmark::kMillisecond);

// One line, one name, every label an accented letter written with combining marks: nothing caps
// a line's length, so a download may be a single line of up to 64 MiB. This stops at 1 MiB, which
// tells linear from quadratic; quadratic work on a 64 MiB line would run for hours.
void BM_BlocklistLongLine(benchmark::State& state) {
  std::string text = "||";
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += "e\u0301\u0301x.";
  text += "example^\n";
  listPass(state, text);
}
BENCHMARK(BM_BlocklistLongLine)->Arg(64 * KiB)->Arg(256 * KiB)->Arg(1 * MiB)->Unit(benchmark::kMillisecond);

// ---- DNS replies: up to 65,535 bytes (a reply over TCP). ----

DNSBytes dnsReply(std::size_t bytes) {
  const auto query = DNSQuery::parse(DNSMessageBuilder::query(0x1234, "cdn.example.com", 1));
  std::vector<DNSResourceRecord> answers;
  // 12 header + 21 question bytes, then 16 bytes an A record.
  for (std::size_t i = 0; 33 + 16 * (answers.size() + 1) <= bytes; ++i) {
    answers.push_back(
        {DNSResourceRecord::questionNamePointer(),
         1,
         3600,
         {10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}});
  }
  return DNSMessageBuilder::response(*query, DNSResponseCode::noError, answers);
}

// What the upstream path does with every reply: read its answers and cap their TTLs.
void BM_DNSReplyRead(benchmark::State& state) {
  const DNSBytes reply = dnsReply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto read = DNSResponseReader::answers(reply, 1);
    if (!read) state.SkipWithError("reply did not read");
    auto capped = DNSResponseReader::capTTLs(reply, 60);
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(capped);
  }
  reportBytes(state, reply.size());
}
BENCHMARK(BM_DNSReplyRead)->Arg(4 * KiB)->Arg(16 * KiB)->Arg(65'535)->Unit(benchmark::kMicrosecond);

// ---- The gateway's pages: up to 4 MiB. ----

std::string pageStart() { return "<html><body><h1>Device List</h1><table class=\"grid table100\">\n"; }
std::string pageEnd() { return "</table></body></html>\n"; }

// A device page as a gateway serves it: one block of rows per client.
std::string plainGatewayPage(std::size_t bytes) {
  std::string page = pageStart();
  for (std::size_t i = 0; page.size() < bytes; ++i) {
    page += "<tr><th>MAC Address</th><td>" + macText(i) + "</td></tr>\n";
    page += "<tr><th>IPv4 Address / Name</th><td>192.168." + std::to_string(i / 250 % 256) + "." +
            std::to_string(i % 250 + 1) + " / Device-" + std::to_string(i) + "</td></tr>\n";
    page += "<tr><th>Status</th><td>on</td></tr>\n";
    page += "<tr><th>Connection Type</th><td>Wi-Fi: 5 GHz<br>Type: Home</td></tr>\n";
  }
  return page + pageEnd();
}

// One client whose name cell is almost the whole page and almost all entities and line breaks:
// the worst a hostile page can do to the cell cleanup.
std::string entityGatewayPage(std::size_t bytes) {
  std::string page = pageStart() + "<tr><th>MAC Address</th><td>" + macText(1) + "</td></tr>\n<tr><th>Name</th><td>";
  static constexpr std::string_view pieces[] = {"&amp;lt;", "&nbsp;", "a", "&gt;", "<br/>", "&#39;", "&quot;", "&amp;"};
  const std::size_t end = bytes - pageEnd().size() - 12;
  for (std::size_t i = 0; page.size() < end; ++i) page += pieces[i % std::size(pieces)];
  return page + "</td></tr>\n" + pageEnd();
}

void gatewayPage(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    auto clients = ATTGatewayClient::parseDevices(page);
    benchmark::DoNotOptimize(clients);
  }
  reportBytes(state, page.size());
}

void BM_GatewayPagePlain(benchmark::State& state) {
  gatewayPage(state, plainGatewayPage(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_GatewayPagePlain)->Arg(256 * KiB)->Arg(1 * MiB)->Arg(4 * MiB)->Unit(benchmark::kMillisecond);

void BM_GatewayPageEntities(benchmark::State& state) {
  gatewayPage(state, entityGatewayPage(static_cast<std::size_t>(state.range(0))));
}
// The largest once: a quadratic cleanup takes minutes on it.
BENCHMARK(BM_GatewayPageEntities)->Arg(64 * KiB)->Arg(256 * KiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatewayPageEntities)->Arg(1 * MiB)->Arg(4 * MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- ubus replies: up to 1 MiB. ----

std::string ubusEnvelope(std::string_view payload) {
  return R"({"jsonrpc":"2.0","id":3,"result":[0,)" + std::string(payload) + "]}";
}

std::string leaseReply(std::size_t bytes) {
  std::string leases = R"({"dhcp_leases":[)";
  for (std::size_t i = 0; leases.size() + 64 < bytes; ++i) {
    if (i != 0) leases += ',';
    leases += R"({"macaddr":")" + macText(i) + R"(","hostname":"host-)" + std::to_string(i) + R"(","ipaddr":"10.)" +
              std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
              R"(","expires":3600})";
  }
  return ubusEnvelope(leases + "]}");
}

// The firewall's rule sections, each with a list option nested inside it.
std::string ruleReply(std::size_t bytes) {
  std::string values = R"({"values":{)";
  for (std::size_t i = 0; values.size() + 300 < bytes; ++i) {
    if (i != 0) values += ',';
    values += "\"cfg" + hex(i, 6) + R"(":{".anonymous":true,".type":"rule",".name":"cfg)" + hex(i, 6) +
              R"(",".index":)" + std::to_string(i) + R"(,"name":"Hearthwall block )" + macText(i) +
              R"(","src":"lan","dest":"wan","src_mac":[")" + macText(i) +
              R"("],"proto":"all","target":"REJECT","enabled":"1","stop_date":"2026-12-31T23:30:00","utc_time":"1"})";
  }
  return ubusEnvelope(values + "}}");
}

// A reply decoded as the ubus client does, then read by `reader` as the router adapter reads it.
template <class Reader>
void ubusReply(benchmark::State& state, const std::string& reply, std::string_view object, std::string_view method,
               Reader reader) {
  for (auto _ : state) {
    auto read = reader(ubus::decodeReply(200, reply, object, method));
    benchmark::DoNotOptimize(read);
  }
  reportBytes(state, reply.size());
}

void BM_UbusLeaseReply(benchmark::State& state) {
  ubusReply(state, leaseReply(static_cast<std::size_t>(state.range(0))), "luci-rpc", "getDHCPLeases",
            openwrt::leaseClients);
}
BENCHMARK(BM_UbusLeaseReply)->Arg(64 * KiB)->Arg(256 * KiB)->Arg(1 * MiB)->Unit(benchmark::kMicrosecond);

void BM_UbusFirewallReply(benchmark::State& state) {
  ubusReply(state, ruleReply(static_cast<std::size_t>(state.range(0))), "uci", "get", openwrt::managedRules);
}
BENCHMARK(BM_UbusFirewallReply)->Arg(64 * KiB)->Arg(256 * KiB)->Arg(1 * MiB)->Unit(benchmark::kMicrosecond);

// ---- Multicast DNS answers: up to 9,000 bytes a datagram. ----

// A responder announcing one service instance after another: PTR, SRV, TXT (long, as printers'
// are) and A, names compressed against the first service type as real responders do.
std::vector<std::uint8_t> mdnsResponse(std::size_t bytes) {
  DNSBytes message{0, 0, 0x84, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const DNSBytes serviceType = DNSName::encode("_ipp._tcp.local");
  const DNSBytes typePointer{0xC0, 12};
  std::uint16_t records = 0;
  auto append = [&](const DNSBytes& owner, std::uint16_t type, const DNSBytes& data) {
    DNSResourceRecord{owner, type, 120, data}.appendTo(message);
    ++records;
  };
  for (std::size_t i = 0;; ++i) {
    const std::string label = "Printer " + std::to_string(i);
    DNSBytes instance{static_cast<std::uint8_t>(label.size())};
    instance.insert(instance.end(), label.begin(), label.end());
    instance.insert(instance.end(), typePointer.begin(), typePointer.end());
    DNSBytes text;
    for (int k = 0; k < 8; ++k) {
      const std::string entry = "key" + std::to_string(k) + "=value-" + std::to_string(i) + "-with-some-length";
      text.push_back(static_cast<std::uint8_t>(entry.size()));
      text.insert(text.end(), entry.begin(), entry.end());
    }
    DNSBytes service{0, 0, 0, 0, 0x02, 0x77};
    const DNSBytes host = DNSName::encode("printer" + std::to_string(i) + ".local");
    service.insert(service.end(), host.begin(), host.end());
    const std::size_t needed = 2 * instance.size() + serviceType.size() + text.size() + service.size() + host.size() +
                               60;
    if (message.size() + needed > bytes) break;
    append(records == 0 ? serviceType : typePointer, MDNS::typePTR, instance);
    append(instance, MDNS::typeSRV, service);
    append(instance, MDNS::typeTXT, text);
    append(host, MDNS::typeA, {192, 168, 1, static_cast<std::uint8_t>(i % 250 + 1)});
  }
  message[6] = static_cast<std::uint8_t>(records >> 8);
  message[7] = static_cast<std::uint8_t>(records);
  return message;
}

void BM_MDNSResponse(benchmark::State& state) {
  const auto message = mdnsResponse(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto response = MDNS::parseResponse(message);
    if (!response || response->records.empty()) state.SkipWithError("response did not parse");
    benchmark::DoNotOptimize(response);
  }
  reportBytes(state, message.size());
}
BENCHMARK(BM_MDNSResponse)->Arg(9000 / 16)->Arg(9000 / 4)->Arg(9000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace hearthwall

BENCHMARK_MAIN();
