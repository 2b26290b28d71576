#include "HearthwallDiscovery/MDNSObservation.h"

#include <array>

#include <unicode/uchar.h>

#include "HearthwallDiscovery/TextHelpers.h"

namespace hearthwall {
namespace {

// Whether `name` holds white space, "(", one or more decimal digits and ")", scanning by hand:
// announced names are outside input and get no regular expression engine.
bool hasNumberedSuffix(std::string_view name) {
  bool afterSpace = false;
  for (std::size_t offset = 0; offset < name.size();) {
    std::size_t next = 0;
    const char32_t c = text::codePointAt(name, offset, next);
    if (afterSpace && c == U'(') {
      std::size_t digits = 0;
      std::size_t cursor = next;
      while (cursor < name.size()) {
        std::size_t after = 0;
        const char32_t d = text::codePointAt(name, cursor, after);
        if (!u_isdigit(static_cast<UChar32>(d))) break;
        ++digits;
        cursor = after;
      }
      if (digits > 0 && cursor < name.size() && name[cursor] == ')') return true;
    }
    afterSpace = text::isPatternWhitespace(c);
    offset = next;
  }
  return false;
}

}  // namespace

MDNSObservation::MDNSObservation(std::string_view rawName, std::string serviceType, std::optional<IPv4> ipv4,
                                 bool isLocal, std::map<std::string, std::string> txt)
    : name(cleanName(rawName)),
      serviceType(std::move(serviceType)),
      ipv4(ipv4),
      isLocal(isLocal),
      txt(std::move(txt)) {}

std::optional<std::string> MDNSObservation::model() const {
  for (const char* key : {"model", "am", "md", "ty"}) {
    if (const auto found = txt.find(key); found != txt.end()) return found->second;
  }
  return std::nullopt;
}

std::string MDNSObservation::cleanName(std::string_view name) {
  if (!hasNumberedSuffix(name)) return std::string(name);
  const auto cut = name.find(" (");
  if (cut == std::string_view::npos) return std::string(name);
  const std::string_view kept = text::trimWhitespace(name.substr(0, cut));
  return kept.empty() ? std::string(name) : std::string(kept);
}

}  // namespace hearthwall
