#pragma once
// The JSON conventions every document of the system follows, on top of nlohmann-json:
// - an absent key or null reads as nothing (or as the field's stated default);
// - an optional that holds nothing is not written;
// - a string outside an enumeration's table fails the whole document;
// - keys a record does not name are ignored; output is compact.
// Records provide to_json/from_json in namespace hearthwall; decoding failures surface as
// DecodingError at the document boundary (decodeDocument), never as a partial value. A record's
// to_json writes a list or a record into its member with encodeMember, not by assignment (see
// encodeInto).
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Error.h"
#include "base/Moment.h"
#include "base/UTF8.h"
#include "base/UUID.h"

namespace hearthwall {

using Json = nlohmann::json;

enum class DecodingErrorKind { dataCorrupted, keyNotFound, valueNotFound, typeMismatch };
using DecodingError = TypedError<DecodingErrorKind>;

// JSON has no form for a number that is not finite (nlohmann would write null), so a document
// holding one is refused rather than written wrong.
enum class EncodingErrorKind { nonFiniteNumber };
using EncodingError = TypedError<EncodingErrorKind>;

[[noreturn]] void throwDataCorrupted(const std::string& description);
[[noreturn]] void throwKeyNotFound(std::string_view key);
[[noreturn]] void throwTypeMismatch(std::string_view key, const std::string& description);

// Strict integer reading: a JSON number with a fraction is not an integer.
template <class T>
T decodeValue(const Json& value, std::string_view key = {}) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (value.is_number_integer()) {
      if constexpr (std::is_unsigned_v<T>) {
        if (value.is_number_unsigned()) {
          const auto v = value.get<std::uint64_t>();
          if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
        } else if (value.get<std::int64_t>() >= 0) {
          const auto v = static_cast<std::uint64_t>(value.get<std::int64_t>());
          if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
        }
      } else {
        if (value.is_number_unsigned()) {
          const auto v = value.get<std::uint64_t>();
          if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
        } else {
          const auto v = value.get<std::int64_t>();
          if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) return static_cast<T>(v);
        }
      }
      throwDataCorrupted("Number " + value.dump() + " does not fit at " + std::string(key));
    }
    if (value.is_number_float()) {
      const double d = value.get<double>();
      // 2^digits is exact as a double, unlike the type's maximum, so the upper bound is exclusive.
      const double above = std::ldexp(1.0, std::numeric_limits<T>::digits);
      const double lowest = std::is_signed_v<T> ? -above : 0.0;
      if (std::isfinite(d) && std::floor(d) == d && d >= lowest && d < above) {
        return static_cast<T>(d);
      }
      throwDataCorrupted("Number " + value.dump() + " is not an integer at " + std::string(key));
    }
    throwTypeMismatch(key, "Expected an integer");
  } else {
    // get_to rather than get<T>: clang rejects get<T> for records nested in a class.
    T out{};
    value.get_to(out);
    return out;
  }
}

// A key that must be present and not null.
template <class T>
T decodeRequired(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) throwKeyNotFound(key);
  return decodeValue<T>(*it, key);
}

// Absent or null gives nothing.
template <class T>
std::optional<T> decodeOptional(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return decodeValue<T>(*it, key);
}

// Absent or null gives the field's default.
template <class T>
T decodeOr(const Json& object, std::string_view key, T fallback) {
  auto value = decodeOptional<T>(object, key);
  return value ? std::move(*value) : std::move(fallback);
}

namespace detail {
template <class T>
struct IsJsonList : std::false_type {};
template <class T, class Allocator>
struct IsJsonList<std::vector<T, Allocator>> : std::true_type {};
template <class T, class Compare, class Allocator>
struct IsJsonList<std::set<T, Compare, Allocator>> : std::true_type {};
template <class T>
struct IsJsonTextMap : std::false_type {};
template <class T, class Compare, class Allocator>
struct IsJsonTextMap<std::map<std::string, T, Compare, Allocator>> : std::true_type {};
}  // namespace detail

// Writes `value` into `slot`, a value already inside its document, as `slot = value` would: a
// list or a map an element at a time, a record through its to_json. Assignment builds the whole
// value as a tree of its own first, and if memory runs out before that tree is in the document
// (the member's own place, the next element), nlohmann's destructor asks for memory to take it
// apart, which ends the process. Written in place, what was built stays in the document, which
// the writer gives back with TreeRelease.
template <class T>
void encodeInto(Json& slot, const T& value) {
  if constexpr (detail::IsJsonList<T>::value) {
    slot = Json::array();
    auto& elements = slot.get_ref<Json::array_t&>();
    elements.reserve(value.size());
    for (const auto& item : value) encodeInto(elements.emplace_back(), item);
  } else if constexpr (detail::IsJsonTextMap<T>::value) {
    slot = Json::object();
    for (const auto& [key, item] : value) encodeInto(slot[key], item);
  } else if constexpr (std::is_arithmetic_v<T> || std::is_convertible_v<const T&, std::string_view> ||
                       std::ranges::range<T>) {
    // nlohmann's own to_json for these (texts, numbers, other containers) writes over its target in
    // place, and a failed allocation leaves that target broken; a value of its own is built first
    // and then moved in.
    slot = value;
  } else {
    // The system's records and values, whose to_json assign to their target.
    nlohmann::adl_serializer<T>::to_json(slot, value);
  }
}

// `object[key] = value`, written in place (encodeInto).
template <class T>
void encodeMember(Json& object, const char* key, const T& value) {
  encodeInto(object[key], value);
}

// An optional that holds nothing is left out.
template <class T>
void encodeOptional(Json& object, const char* key, const std::optional<T>& value) {
  if (value) encodeMember(object, key, *value);
}

void requireObject(const Json& value, std::string_view what);

// Documents from outside nest at most this deep (ours need a handful of levels); a deeper one is
// refused while it is read, before it is built.
inline constexpr int maxDocumentDepth = 64;
// Messages quoting what the parser read are cut to this many bytes.
inline constexpr std::size_t maxDecodingMessageBytes = 512;

// What a document read from outside may be, checked while its bytes are read, so one that cannot
// be accepted is refused at the first byte that shows it, before it is built whole.
struct DocumentLimits {
  // The built form costs nlohmann's value layout, many times the text for some shapes ("[[],[],…]"
  // takes about 26 bytes of memory per byte): the memory it may take, estimated value by value
  // as it is read. Enough for any document the system writes; a decoder with a larger document in
  // view (the filter configuration) gives its own.
  std::size_t maxBuiltBytes = std::size_t{128} << 20;
  // Whether the document must be a JSON object at its top (every record); anything else is
  // refused at its first byte.
  bool objectOnly = false;
  // The longest string or number (in bytes of the text) read. The parser keeps a whole token, and
  // its error message quotes it: a 32 MiB string ending in a control character would be copied
  // several times over before any message could be cut short. No document the system writes
  // comes near it.
  std::size_t maxTokenBytes = std::size_t{64} << 10;
  // The most values an array (or members an object) holds when it is the value of the member
  // named here, refused at the first value past it: a list the reader of the document bounds
  // anyway costs no more than its bound before that is seen.
  std::span<const std::pair<std::string_view, std::size_t>> memberBounds;
};

// What a reader of a document is told as the values are read, in order: a decoder that builds
// its record as it reads, with no JSON tree. A container's values come between its start and its
// end; an object's values each follow their key. Strings may be moved from.
class DocumentEvents {
 public:
  virtual ~DocumentEvents() = default;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void unsignedInteger(std::uint64_t value) = 0;
  // `text` is the number as written.
  virtual void floating(double value, const std::string& text) = 0;
  virtual void string(std::string& value) = 0;
  virtual void key(std::string& name) = 0;
  virtual void startObject() = 0;
  virtual void endObject() = 0;
  virtual void startArray() = 0;
  virtual void endArray() = 0;
};

// Reads a whole JSON text within `limits`, telling `events` each value; stops at the first value
// the limits refuse. Invalid JSON, too deep a nesting, a document over `limits` and one that is
// not an object where `limits` wants one are DecodingError (dataCorrupted, typeMismatch for the
// last), with the same messages whoever reads the events.
void readDocument(std::string_view bytes, const DocumentLimits& limits, DocumentEvents& events);

// Builds a JSON tree from the values a reader hands it, in the order of nlohmann's SAX interface
// (which it implements, so nlohmann::json::sax_parse can drive it too): a container's values come
// between its start and its end, an object's values each after their key. A repeated key keeps
// the later value, as nlohmann's parser does. Strings are moved from.
class JsonTreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  // The tree is built into `result`, which must outlive the builder.
  explicit JsonTreeBuilder(Json& result) : result_(result) {}

  bool null() override { return add(nullptr) != nullptr; }
  bool boolean(bool value) override { return add(value) != nullptr; }
  bool number_integer(number_integer_t value) override { return add(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) override { return add(value) != nullptr; }
  bool number_float(number_float_t value, const string_t&) override { return add(value) != nullptr; }
  bool string(string_t& value) override { return add(std::move(value)) != nullptr; }
  // Only binary formats have these; JSON text never does.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    open_.push_back(add(Json::value_t::object));
    return true;
  }
  bool key(string_t& name) override {
    member_ = &open_.back()->get_ref<Json::object_t&>()[std::move(name)];
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open_.push_back(add(Json::value_t::array));
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  // The text is not valid JSON: nothing more is built.
  bool parse_error(std::size_t, const std::string&, const Json::exception&) override { return false; }

 private:
  // Places a value: the whole tree, the next element of the open array, or the value of the key
  // just read. Returns where it is.
  template <class Value>
  Json* add(Value&& value) {
    if (open_.empty()) {
      result_ = Json(std::forward<Value>(value));
      return &result_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<Json::array_t&>();
      elements.emplace_back(std::forward<Value>(value));
      return &elements.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  Json& result_;
  // The containers open, innermost last, and the member whose value comes next.
  std::vector<Json*> open_;
  Json* member_ = nullptr;
};

namespace detail {
// Empties `value` from its leaves up; whether it is now a leaf or an empty container.
template <class Tree>
bool emptyFromLeaves(Tree& value, int depth) noexcept {
  if (!value.is_structured()) return true;
  if (depth >= maxDocumentDepth) return value.empty();
  bool bare = true;
  if (value.is_array()) {
    auto& elements = value.template get_ref<typename Tree::array_t&>();
    for (auto& element : elements) bare = emptyFromLeaves(element, depth + 1) && bare;
    if (bare) elements.clear();
  } else {
    auto& members = value.template get_ref<typename Tree::object_t&>();
    for (auto& member : members) bare = emptyFromLeaves(member.second, depth + 1) && bare;
    if (bare) members.clear();
  }
  return bare;
}
}  // namespace detail

// Gives back what a tree holds, innermost values first, without asking for memory. nlohmann's
// destructor moves the values of a container that still holds some onto a vector it allocates
// (so that a deep tree cannot overflow the stack); when memory has run out that allocation throws
// inside a destructor, which ends the process, and a daemon ended while it loads its saved rules
// counts that against the file. Emptied first, every container is empty by the time its own
// destructor runs. Containers deeper than maxDocumentDepth are left to that destructor.
template <class Tree>
void releaseTree(Tree& tree) noexcept {
  detail::emptyFromLeaves(tree, 0);
}

// Releases a tree as releaseTree does when the scope ends, by return or by exception.
template <class Tree>
class TreeRelease {
 public:
  explicit TreeRelease(Tree& tree) noexcept : tree_(tree) {}
  ~TreeRelease() { releaseTree(tree_); }
  TreeRelease(const TreeRelease&) = delete;
  TreeRelease& operator=(const TreeRelease&) = delete;

 private:
  Tree& tree_;
};

// Parses a whole JSON text into its tree (readDocument's failures).
Json parseDocument(std::string_view bytes, const DocumentLimits& limits = {});

// Turns what decoding a built document threw into the error decodeDocument reports: a
// DecodingError stays, nlohmann's own errors become typeMismatch with their text cut short.
[[noreturn]] void rethrowDecodingFailure(std::exception_ptr failure);

// Parses a whole document into its tree and decodes that; every failure becomes a DecodingError.
template <class T>
T decodeBuiltDocument(std::string_view bytes, const DocumentLimits& limits = {}) {
  Json document = parseDocument(bytes, limits);
  const TreeRelease release(document);
  try {
    return document.get<T>();
  } catch (...) {
    rethrowDecodingFailure(std::current_exception());
  }
}

// Parses a whole document and decodes it through its tree; every failure becomes a DecodingError.
// A record whose tree would take many times its text (the filter configuration) has a decoder of
// its own that reads as it goes, which its readers call by name.
template <class T>
T decodeDocument(std::string_view bytes, const DocumentLimits& limits = {}) {
  return decodeBuiltDocument<T>(bytes, limits);
}

// Whether a finished value holds, anywhere inside, a number that is not finite. Check the built
// value rather than throw from a to_json: an exception out of a value nlohmann is still building
// leaks what it built so far.
bool hasNonFiniteNumber(const Json& json);

// Builds `value`'s tree (encodeInto), hands it to `use` and returns what that returns; the tree
// is given back with TreeRelease however either ends. Every writer of a record's text goes through
// here, so none holds a tree that would ask for memory as it goes.
template <class T, class Use>
auto withEncodedTree(const T& value, Use use) {
  Json tree;
  const TreeRelease release(tree);
  encodeInto(tree, value);
  return use(static_cast<const Json&>(tree));
}

// Compact JSON text of a record. Throws EncodingError when it holds a number that is not finite.
template <class T>
std::string encodeDocument(const T& value) {
  return withEncodedTree(value, [](const Json& json) {
    if (hasNonFiniteNumber(json)) throw EncodingError(EncodingErrorKind::nonFiniteNumber, "A number is not finite.");
    return json.dump();
  });
}

// Moments are JSON numbers of seconds since 2001; UUIDs their upper-case text.
void to_json(Json& json, const Moment& moment);
void from_json(const Json& json, Moment& moment);
void to_json(Json& json, const UUID& id);
void from_json(const Json& json, UUID& id);

}  // namespace hearthwall
