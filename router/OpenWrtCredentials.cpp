#include "router/OpenWrtCredentials.h"

#include <arpa/inet.h>

#include <algorithm>
#include <ostream>

namespace hearthwall {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool allDigits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isDigit); }

// Four decimal parts 0 to 255 without leading zeros: libcurl would read "010" as octal, so the
// address meant and the address contacted could differ.
bool isDottedQuad(std::string_view text) {
  int parts = 0;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (!allDigits(part) || part.size() > 3 || (part.size() > 1 && part.front() == '0') ||
        std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool isDNSName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::string_view last;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return isLetter(c) || isDigit(c) || c == '-'; })) {
      return false;
    }
    last = label;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // A name ending in an all-digit label would be read as a (short-form) IPv4 address.
  return !allDigits(last);
}

bool isBracketedIPv6(std::string_view text) {
  if (text.size() < 4 || text.front() != '[' || text.back() != ']') return false;
  std::string_view inside = text.substr(1, text.size() - 2);
  if (const auto zone = inside.find("%25"); zone != std::string_view::npos) {
    const std::string_view name = inside.substr(zone + 3);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return isLetter(c) || isDigit(c) || c == '.' || c == '_' || c == '~' || c == '-';
        })) {
      return false;
    }
    inside = inside.substr(0, zone);
  }
  in6_addr address{};
  return ::inet_pton(AF_INET6, std::string(inside).c_str(), &address) == 1;
}

bool isPort(std::string_view text) {
  return allDigits(text) && text.size() <= 5 && std::stoi(std::string(text)) >= 1 &&
         std::stoi(std::string(text)) <= 65535;
}

}  // namespace

bool isRouterHost(std::string_view host) {
  std::string_view name = host;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) return false;
    return isBracketedIPv6(name);
  }
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    if (!isPort(host.substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  const auto lastDot = name.rfind('.');
  const std::string_view lastLabel = lastDot == std::string_view::npos ? name : name.substr(lastDot + 1);
  return allDigits(lastLabel) ? isDottedQuad(name) : isDNSName(name);
}

std::optional<URL> OpenWrtCredentials::endpoint() const {
  if (!isRouterHost(host)) return std::nullopt;
  return URL::parse((useHTTPS ? "https://" : "http://") + host + "/ubus");
}

std::ostream& operator<<(std::ostream& out, const OpenWrtCredentials& credentials) {
  return out << "OpenWrtCredentials{host: \"" << credentials.host << "\", useHTTPS: " << std::boolalpha
             << credentials.useHTTPS << ", username: \"" << credentials.username
             << "\", password: " << (credentials.password.empty() ? "(none)" : "(hidden)") << "}";
}

}  // namespace hearthwall
