// Feeds arbitrary bytes to the reading of downloaded lists: the UTF-8 repair, the line-by-line
// name pass over text and over a whole downloaded body, and the set the daemon keeps. Any crash,
// sanitizer report or broken promise (a trap) is a finding; the promises checked are the parser's
// own: repaired text is valid and leaves valid text alone, every name comes out normalized and is
// never a local name, and the body pass yields exactly what the text pass over the repaired body
// yields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "FuzzCheck.h"
#include "HearthwallDNS/BlocklistParser.h"
#include "base/UTF8.h"
#include "core/DomainName.h"

using namespace hearthwall;
using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const bool valid = UTF8::isValid(bytes);
  const std::string text = UTF8::decodeLossy(bytes);
  check(UTF8::isValid(text));
  if (valid) check(text == bytes);

  std::vector<std::string> names;
  BlocklistParser::forEachName(text, [&](std::string&& name) { names.push_back(std::move(name)); });
  for (const auto& name : names) {
    check(!name.empty() && !BlocklistParser::isLocalName(name));
    const auto again = DomainName::normalize(name);
    check(again && *again == name);
  }

  std::vector<std::string> consumed;
  BlocklistParser::consumeNames(bytes, [&](std::string&& name) { consumed.push_back(std::move(name)); });
  check(consumed == names);

  const auto set = BlocklistParser::parse(text);
  check(set == std::unordered_set<std::string>(names.begin(), names.end()));
  return 0;
}
