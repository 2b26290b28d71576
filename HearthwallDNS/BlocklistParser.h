#pragma once
// Reads downloaded domain lists: hosts files ("0.0.0.0 name"), plain lists of names and
// adblock-style rules ("||name^"), mixed freely in one text. Every name leaves in the canonical
// form of DomainName::normalize. Functions without state: any thread may call them.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace hearthwall {

namespace BlocklistParser {

// The names no list ever yields: "localhost", "localhost.localdomain", "local", "broadcasthost",
// "ip6-localhost", "ip6-loopback", "0.0.0.0".
std::span<const std::string_view> localNames();
bool isLocalName(std::string_view name);

// A borrowed callable taking each accepted name, cheap to pass by value.
class NameSink {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, NameSink>>>
  NameSink(F&& sink)  // NOLINT: implicit on purpose, like a function reference
      : object_(const_cast<void*>(static_cast<const void*>(&sink))), call_([](void* object, std::string&& name) {
          (*static_cast<std::remove_reference_t<F>*>(object))(std::move(name));
        }) {}
  void operator()(std::string&& name) const { call_(object_, std::move(name)); }

 private:
  void* object_;
  void (*call_)(void*, std::string&&);
};

// One pass over the text in line order, handing every accepted normalized name to `sink`; a name
// that several lines yield arrives several times. The text must be valid UTF-8 (see
// UTF8::decodeLossy); the lines, tokens and cuts are those of whole user-perceived characters. A
// line whose name is written in more than 4096 bytes is left out before any Unicode work: no name
// needs that many. So is a line longer than 4096 bytes, unless it is that long only for a note
// after "#".
void forEachName(std::string_view text, NameSink sink);

// The same pass over a downloaded body the caller gives up, decoded as UTF8::decodeLossy would decode
// it, line by line: a long line is cut or left out by its bytes before anything is decoded. The pages of the body
// already read go back to the system as the pass moves on, so a large list and the names taken from it are never both
// held whole.
void consumeNames(std::string body, NameSink sink);

// The distinct normalized names the text blocks; the empty set for a text without a usable line.
std::unordered_set<std::string> parse(std::string_view text);

}  // namespace BlocklistParser

}  // namespace hearthwall
