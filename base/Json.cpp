#include "base/Json.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace hearthwall {

void throwDataCorrupted(const std::string& description) {
  throw DecodingError(DecodingErrorKind::dataCorrupted, description);
}

void throwKeyNotFound(std::string_view key) {
  throw DecodingError(DecodingErrorKind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
}

void throwTypeMismatch(std::string_view key, const std::string& description) {
  std::string text = description;
  if (!key.empty()) text += " at key \"" + std::string(key) + "\"";
  throw DecodingError(DecodingErrorKind::typeMismatch, text + ".");
}

namespace {

// What one value of the built document costs in memory, as nlohmann lays it out with glibc's
// allocator on a 64-bit machine (each allocation carries 16 bytes of its own). A value is 16 bytes
// in its array's buffer, which may hold up to twice what it uses; in an object it sits in a map
// node with its key. Strings, arrays and objects hold their contents in an allocation of their own.
constexpr std::size_t allocationOverhead = 16;
constexpr std::size_t arraySlotCost = 2 * sizeof(Json);
constexpr std::size_t memberCost = 32 + sizeof(Json::string_t) + sizeof(Json) + allocationOverhead;
constexpr std::size_t stringCost = sizeof(Json::string_t) + allocationOverhead;
constexpr std::size_t arrayCost = sizeof(Json::array_t) + allocationOverhead;
constexpr std::size_t objectCost = sizeof(Json::object_t) + allocationOverhead;
// A string longer than this leaves its bytes in an allocation of their own.
constexpr std::size_t inlineStringBytes = 15;

std::size_t textCost(std::size_t length) { return length > inlineStringBytes ? length + 1 + allocationOverhead : 0; }

// Reads the document's values into `events`, stopping at the first value that the limits refuse:
// a container that opens deeper than maxDocumentDepth, a value whose built form would take the
// document past its memory allowance, a top that is not an object where one is wanted, a list
// past its member's bound. The allowance is counted as nlohmann would build the tree, whether or
// not the events build one, so every reader accepts and refuses the same documents. Its callback
// form (Json::parse with a callback) would check depth too, but it looks through the parent's
// members after every closed container, which makes a long list of objects cost quadratic time;
// this one reads every byte once.
class MeteredReader {
 public:
  enum class Refusal { none, tooDeep, tooLarge, notAnObject, tooMany };

  MeteredReader(DocumentEvents& events, const DocumentLimits& limits) : events_(events), limits_(limits) {}

  bool null() { return value(0, false) && (events_.null(), true); }
  bool boolean(bool v) { return value(0, false) && (events_.boolean(v), true); }
  bool number_integer(Json::number_integer_t v) { return value(0, false) && (events_.integer(v), true); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(0, false) && (events_.unsignedInteger(v), true); }
  bool number_float(Json::number_float_t v, const Json::string_t& text) {
    return value(0, false) && (events_.floating(v, text), true);
  }
  bool string(Json::string_t& v) { return value(stringCost + textCost(v.size()), false) && (events_.string(v), true); }
  // Only binary formats have these; JSON text never does.
  bool binary(Json::binary_t&) { return refuse(Refusal::tooLarge); }
  bool key(Json::string_t& v) {
    if (depth_ > 0 && !count(open_[static_cast<std::size_t>(depth_ - 1)])) return false;
    key_ = v;
    return charge(memberCost + textCost(v.size())) && (events_.key(v), true);
  }
  bool start_object(std::size_t) { return value(objectCost, true) && open(true) && (events_.startObject(), true); }
  bool start_array(std::size_t) { return value(arrayCost, false) && open(false) && (events_.startArray(), true); }
  bool end_object() {
    --depth_;
    events_.endObject();
    return true;
  }
  bool end_array() {
    --depth_;
    events_.endArray();
    return true;
  }
  // Syntax errors throw, with the message Json::parse gives.
  bool parse_error(std::size_t, const std::string&, const Json::exception& error) { throw error; }

  Refusal refusal() const { return refusal_; }
  // The member whose value held too many (tooMany), and its bound.
  const std::string& refusedMember() const { return key_; }
  std::size_t refusedBound() const { return refusedBound_; }

 private:
  // An open container: whether it is an object, what it holds so far, and the most it may hold.
  struct Open {
    bool isObject = false;
    std::size_t held = 0;
    std::size_t bound = std::numeric_limits<std::size_t>::max();
    std::string_view member;
  };

  // A value about to be added: `own` is what it costs beyond its place in its container.
  bool value(std::size_t own, bool isObject) {
    if (depth_ == 0 && limits_.objectOnly && !isObject) return refuse(Refusal::notAnObject);
    const bool inArray = depth_ > 0 && !open_[static_cast<std::size_t>(depth_ - 1)].isObject;
    if (inArray && !count(open_[static_cast<std::size_t>(depth_ - 1)])) return false;
    return charge(own + (inArray ? arraySlotCost : 0));
  }

  // One more value (or member) in `container`.
  bool count(Open& container) {
    if (++container.held <= container.bound) return true;
    key_ = std::string(container.member);
    refusedBound_ = container.bound;
    return refuse(Refusal::tooMany);
  }

  bool charge(std::size_t cost) {
    if (cost > limits_.maxBuiltBytes - built_) return refuse(Refusal::tooLarge);
    built_ += cost;
    return true;
  }

  bool open(bool isObject) {
    if (depth_ == maxDocumentDepth) return refuse(Refusal::tooDeep);
    Open container;
    container.isObject = isObject;
    // A container that is a member's value takes that member's bound, if the limits name one.
    if (depth_ > 0 && open_[static_cast<std::size_t>(depth_ - 1)].isObject) {
      for (const auto& [member, bound] : limits_.memberBounds) {
        if (member == key_) {
          container.bound = bound;
          container.member = member;
          break;
        }
      }
    }
    open_[static_cast<std::size_t>(depth_)] = container;
    ++depth_;
    return true;
  }

  bool refuse(Refusal why) {
    refusal_ = why;
    return false;
  }

  DocumentEvents& events_;
  const DocumentLimits& limits_;
  std::size_t built_ = 0;
  int depth_ = 0;
  std::array<Open, maxDocumentDepth> open_{};
  // The last member name read.
  std::string key_;
  std::size_t refusedBound_ = 0;
  Refusal refusal_ = Refusal::none;
};

// The events into a tree.
class TreeBuilder final : public DocumentEvents {
 public:
  explicit TreeBuilder(Json& result) : builder_(result) {}

  void null() override { builder_.null(); }
  void boolean(bool value) override { builder_.boolean(value); }
  void integer(std::int64_t value) override { builder_.number_integer(value); }
  void unsignedInteger(std::uint64_t value) override { builder_.number_unsigned(value); }
  void floating(double value, const std::string& text) override { builder_.number_float(value, text); }
  void string(std::string& value) override { builder_.string(value); }
  void key(std::string& name) override { builder_.key(name); }
  void startObject() override { builder_.start_object(static_cast<std::size_t>(-1)); }
  void endObject() override { builder_.end_object(); }
  void startArray() override { builder_.start_array(static_cast<std::size_t>(-1)); }
  void endArray() override { builder_.end_array(); }

 private:
  JsonTreeBuilder builder_;
};

// Where the first string or number longer than `limit` bytes starts, if there is one. Outside
// strings a token is a run of bytes that are neither white space nor JSON's punctuation (a
// number, a literal, or anything the parser will refuse); inside one, everything up to the
// closing quote that no backslash escapes.
std::optional<std::size_t> findLongToken(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  const std::size_t size = text.size();
  while (i < size) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = i++;
      while (i < size && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      if (std::min(i, size) - start > limit) return start;
      ++i;
      continue;
    }
    const bool separator = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '{' || c == '}' || c == '[' ||
                           c == ']' || c == ':' || c == ',';
    if (separator) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < size) {
      const char d = text[i];
      if (d == '"' || d == ' ' || d == '\t' || d == '\n' || d == '\r' || d == '{' || d == '}' || d == '[' || d == ']' ||
          d == ':' || d == ',') {
        break;
      }
      ++i;
    }
    if (i - start > limit) return start;
  }
  return std::nullopt;
}

}  // namespace

void readDocument(std::string_view bytes, const DocumentLimits& limits, DocumentEvents& events) {
  // Before the parser sees it: its lexer would hold the whole token, and its message copy it.
  if (const auto start = findLongToken(bytes, limits.maxTokenBytes)) {
    throwDataCorrupted("The given data was not read: the value at byte " + std::to_string(*start) + " is longer than " +
                       std::to_string(limits.maxTokenBytes) + " bytes.");
  }
  // The parser's lexer takes a NUL byte for the end of its input, so a document followed by one
  // and anything at all would pass as whole. No valid document holds one (strings must escape it).
  if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) {
    throwDataCorrupted("The given data was not valid JSON. It holds a NUL byte at byte " + std::to_string(nul) + ".");
  }
  try {
    MeteredReader reader(events, limits);
    const bool complete = Json::sax_parse(bytes.begin(), bytes.end(), &reader, Json::input_format_t::json, true);
    switch (reader.refusal()) {
      case MeteredReader::Refusal::none: break;
      case MeteredReader::Refusal::tooDeep:
        throwDataCorrupted("The given data was not valid JSON. It is nested more than " +
                           std::to_string(maxDocumentDepth) + " levels deep.");
      case MeteredReader::Refusal::tooLarge:
        throwDataCorrupted("The given data was not read: its values would take more than " +
                           std::to_string(limits.maxBuiltBytes >> 20) + " MiB of memory.");
      case MeteredReader::Refusal::notAnObject: throwTypeMismatch("", "Expected a JSON object");
      case MeteredReader::Refusal::tooMany:
        throwDataCorrupted("The given data was not read: more than " + std::to_string(reader.refusedBound()) +
                           " values at key \"" + reader.refusedMember() + "\".");
    }
    if (!complete) throwDataCorrupted("The given data was not valid JSON.");
  } catch (const Json::exception& error) {
    throwDataCorrupted(
        UTF8::truncated(std::string("The given data was not valid JSON. ") + error.what(), maxDecodingMessageBytes));
  }
}

Json parseDocument(std::string_view bytes, const DocumentLimits& limits) {
  Json document;
  try {
    TreeBuilder builder(document);
    readDocument(bytes, limits, builder);
  } catch (...) {
    // What was built before the failure (often memory running out) goes without asking for more.
    releaseTree(document);
    throw;
  }
  return document;
}

void rethrowDecodingFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DecodingError&) {
    throw;
  } catch (const Json::exception& error) {
    throwTypeMismatch("", UTF8::truncated(error.what(), maxDecodingMessageBytes));
  }
}

void requireObject(const Json& value, std::string_view what) {
  if (!value.is_object()) throwTypeMismatch("", "Expected a JSON object for " + std::string(what));
}

bool hasNonFiniteNumber(const Json& json) {
  if (json.is_number_float()) return !std::isfinite(json.get<double>());
  if (!json.is_structured()) return false;
  for (const auto& element : json) {
    if (hasNonFiniteNumber(element)) return true;
  }
  return false;
}

void to_json(Json& json, const Moment& moment) { json = moment.sinceReference; }

void from_json(const Json& json, Moment& moment) {
  if (!json.is_number()) throwTypeMismatch("", "Expected a number of seconds for a date");
  moment.sinceReference = json.get<double>();
}

void to_json(Json& json, const UUID& id) { json = id.description(); }

void from_json(const Json& json, UUID& id) {
  if (!json.is_string()) throwTypeMismatch("", "Expected a UUID string");
  const auto& text = json.get_ref<const std::string&>();
  auto parsed = UUID::parse(text);
  if (!parsed) throwDataCorrupted("Attempted to decode UUID from invalid UUID string.");
  id = *parsed;
}

}  // namespace hearthwall
