#include "HearthwallDiscovery/ATTGatewayClient.h"

#include <array>

#include <re2/re2.h>
#include <unicode/uchar.h>

#include "HearthwallDiscovery/DiscoveryError.h"
#include "HearthwallDiscovery/TextHelpers.h"
#include "base/UTF8.h"
#include "platform/URL.h"

namespace hearthwall {
namespace {

constexpr std::string_view deviceListMarker = "Device List";
constexpr std::array<std::string_view, 6> ignoredNames{"default", "linux",   "localhost",
                                                       "android", "unknown", "espressif"};

// RE2 matches in linear time without recursion, so a hostile page cannot blow the stack. \s of
// the patterns the gateway pages were read with also takes Unicode separators.
const RE2& tableRowPattern() {
  static const RE2 pattern(R"((?s)<th[^>]*>([^<]*)</th>[\t\n\f\r\p{Z}]*<td[^>]*>(.*?)</td>)");
  return pattern;
}
const RE2& lineBreakPattern() {
  static const RE2 pattern(R"(<br[\t\n\f\r\p{Z}]*/?>)");
  return pattern;
}
const RE2& tagPattern() {
  static const RE2 pattern(R"(<[^>]*>)");
  return pattern;
}
const RE2& placeholderPattern() {
  static const RE2 pattern(R"(unknown[0-9a-fA-F]{12})");
  return pattern;
}
const RE2& bandPattern() {
  static const RE2 pattern(R"((\p{Nd}+(?:\.\p{Nd}+)?) GHz)");
  return pattern;
}
const RE2& kindPattern() {
  static const RE2 pattern(R"(Type: ([\pL\pM\p{Nd}\p{Pc}]+))");
  return pattern;
}

// The six entities of the gateway's pages, decoded in one forward pass: replacing each in place
// moved the rest of the text every time, which a large page full of entities made quadratic.
// The result is that of replacing them in turn in the order "&nbsp;", "&amp;", "&lt;", "&gt;",
// "&#39;", "&quot;": an "&" that "&amp;" gives still opens one of the last four ("&amp;lt;" reads
// "<", as the pages mean it), but not "&nbsp;" or "&amp;" again ("&amp;amp;" reads "&amp;").
std::string decodeEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, char> afterAmpersand[] = {
      {"lt;", '<'}, {"gt;", '>'}, {"#39;", '\''}, {"quot;", '"'}};
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t ampersand = text.find('&', at);
    decoded.append(text.substr(at, ampersand - at));
    if (ampersand == std::string_view::npos) break;
    const std::string_view rest = text.substr(ampersand);
    if (rest.starts_with("&nbsp;")) {
      decoded.push_back(' ');
      at = ampersand + 6;
      continue;
    }
    // The text behind the "&", which "&amp;" stands for.
    at = ampersand + (rest.starts_with("&amp;") ? 5 : 1);
    const std::string_view behind = text.substr(at);
    char replacement = '&';
    for (const auto& [name, character] : afterAmpersand) {
      if (behind.starts_with(name)) {
        replacement = character;
        at += name.size();
        break;
      }
    }
    decoded.push_back(replacement);
  }
  return decoded;
}

// White space and line breaks: tab to carriage return, NEL and the Unicode separators.
bool isSpaceOrNewline(char32_t c) {
  if ((c >= U'\t' && c <= U'\r') || c == U'\u0085') return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string collapseWhitespace(std::string_view text) {
  std::string result;
  std::size_t pieceStart = std::string_view::npos;
  auto endPiece = [&](std::size_t end) {
    if (pieceStart == std::string_view::npos) return;
    if (!result.empty()) result.push_back(' ');
    result.append(text.substr(pieceStart, end - pieceStart));
    pieceStart = std::string_view::npos;
  };
  for (std::size_t offset = 0; offset < text.size();) {
    std::size_t next = 0;
    if (isSpaceOrNewline(text::codePointAt(text, offset, next))) {
      endPiece(offset);
    } else if (pieceStart == std::string_view::npos) {
      pieceStart = offset;
    }
    offset = next;
  }
  endPiece(text.size());
  return result;
}

bool hasReplacementOrControl(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    std::size_t next = 0;
    const char32_t c = text::codePointAt(text, offset, next);
    if (c == U'\uFFFD' || u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR) return true;
    offset = next;
  }
  return false;
}

std::optional<std::string> valueOf(const std::map<std::string, std::string>& table, const std::string& label) {
  const auto found = table.find(label);
  return found == table.end() ? std::nullopt : std::optional(found->second);
}

std::vector<std::string_view> splitAll(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + separator.size();
  }
}

std::optional<RouterClient> clientOf(const std::map<std::string, std::string>& block) {
  const auto mac = MACAddress::parse(block.at("MAC Address"));
  if (!mac) return std::nullopt;
  RouterClient client{*mac, std::nullopt, valueOf(block, "Name"), false, std::nullopt};
  if (const auto combined = valueOf(block, "IPv4 Address / Name")) {
    const auto pieces = splitAll(*combined, " / ");
    if (const auto address = IPv4::parse(text::trimSpacesAndTabs(pieces.front()))) client.ipv4 = address->description();
    if (pieces.size() >= 2) {
      std::string rest;
      for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (i > 1) rest += " / ";
        rest += pieces[i];
      }
      client.name = rest;
    }
  }
  client.name = ATTGatewayClient::cleanName(client.name);
  if (const auto status = valueOf(block, "Status")) client.isOnline = text::lowercased(*status) == "on";
  if (const auto connection = valueOf(block, "Connection Type")) {
    client.connection = ATTGatewayClient::connectionDescription(*connection);
  }
  return client;
}

}  // namespace

ATTGatewayClient::ATTGatewayClient(IPv4 gatewayIP, std::shared_ptr<HttpClient> http, std::string baseAddress,
                                   std::chrono::milliseconds timeout)
    : gatewayIP_(gatewayIP),
      http_(std::move(http)),
      baseAddress_(baseAddress.empty() ? "http://" + gatewayIP.description() : std::move(baseAddress)),
      timeout_(timeout) {}

std::string ATTGatewayClient::fetch(std::string_view path) const {
  const auto url = URL::parse(baseAddress_ + std::string(path));
  if (!url) throw DiscoveryError::routerUnrecognized();
  HttpRequest request;
  request.url = *url;
  request.allowPlainHttp = true;
  request.timeout = timeout_;
  request.maxResponseBytes = maxPageBytes;
  HttpResponse response;
  try {
    response = http_->send(request);
  } catch (const HttpError& error) {
    switch (error.kind()) {
      case HttpErrorKind::timedOut:
      case HttpErrorKind::transferFailed: throw DiscoveryError::routerUnreachable(error.message());
      case HttpErrorKind::invalidAddress:
      case HttpErrorKind::insecureAddress:
      case HttpErrorKind::tooLarge:
      // Something answers at the address, just not a web server: a router of another kind.
      case HttpErrorKind::notHttp: throw DiscoveryError::routerUnrecognized();
    }
    throw;
  }
  if (response.statusCode != 200) throw DiscoveryError::routerHTTPStatus(response.statusCode);
  return UTF8::decodeLossy(std::move(response.body));
}

GatewayInfo ATTGatewayClient::gatewayInfo() {
  auto info = parseSystemInfo(fetch(systemPagePath), gatewayIP_.description());
  if (!info) throw DiscoveryError::routerUnrecognized();
  return std::move(*info);
}

std::vector<RouterClient> ATTGatewayClient::clients() {
  const std::string page = fetch(devicePagePath);
  if (page.find(deviceListMarker) == std::string::npos) throw DiscoveryError::routerUnrecognized();
  return parseDevices(page);
}

std::vector<std::pair<std::string, std::string>> ATTGatewayClient::tablePairs(std::string_view page) {
  std::vector<std::pair<std::string, std::string>> pairs;
  re2::StringPiece input(page.data(), page.size());
  re2::StringPiece label;
  re2::StringPiece value;
  while (RE2::FindAndConsume(&input, tableRowPattern(), &label, &value)) {
    pairs.emplace_back(UTF8::truncated(cleanCell(std::string_view(label.data(), label.size())), maxCellBytes),
                       UTF8::truncated(cleanCell(std::string_view(value.data(), value.size())), maxCellBytes));
  }
  return pairs;
}

std::string ATTGatewayClient::cleanCell(std::string_view cell) {
  std::string text(cell);
  RE2::GlobalReplace(&text, lineBreakPattern(), " ");
  RE2::GlobalReplace(&text, tagPattern(), "");
  return collapseWhitespace(decodeEntities(text));
}

std::optional<GatewayInfo> ATTGatewayClient::parseSystemInfo(std::string_view page, const std::string& gatewayIP) {
  std::map<std::string, std::string> table;
  for (auto& [label, value] : tablePairs(page)) table.try_emplace(std::move(label), std::move(value));
  const auto model = valueOf(table, "Model Number");
  if (!model || model->empty()) return std::nullopt;
  const auto mac = valueOf(table, "MAC Address");
  return GatewayInfo{gatewayIP, mac ? MACAddress::parse(*mac) : std::nullopt, valueOf(table, "Manufacturer"), model,
                     valueOf(table, "Software Version")};
}

std::vector<RouterClient> ATTGatewayClient::parseDevices(std::string_view page) {
  std::vector<RouterClient> clients;
  // The labels of the device whose rows are being read; rows before the first "MAC Address"
  // belong to no device.
  std::map<std::string, std::string> block;
  bool inBlock = false;
  auto close = [&] {
    if (!inBlock) return;
    if (auto client = clientOf(block)) clients.push_back(std::move(*client));
    block.clear();
  };
  for (auto& [label, value] : tablePairs(page)) {
    if (label == "MAC Address") {
      close();
      inBlock = true;
    }
    if (inBlock) block.try_emplace(std::move(label), std::move(value));
  }
  close();
  return clients;
}

std::optional<std::string> ATTGatewayClient::cleanName(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::string trimmed(text::trimSpacesAndTabs(*name));
  if (trimmed.empty() || RE2::FullMatch(trimmed, placeholderPattern())) return std::nullopt;
  const std::string lowered = text::lowercased(trimmed);
  if (std::find(ignoredNames.begin(), ignoredNames.end(), lowered) != ignoredNames.end()) return std::nullopt;
  if (hasReplacementOrControl(trimmed)) return std::nullopt;
  return trimmed;
}

std::string ATTGatewayClient::connectionDescription(std::string_view text) {
  if (!text.starts_with("Wi-Fi")) return std::string(text);
  const re2::StringPiece input(text.data(), text.size());
  std::string band;
  std::string kind;
  std::string result = "Wi-Fi";
  if (RE2::PartialMatch(input, bandPattern(), &band)) result += " " + band + " GHz";
  if (RE2::PartialMatch(input, kindPattern(), &kind)) result += " \u00B7 " + kind;
  return result;
}

}  // namespace hearthwall
