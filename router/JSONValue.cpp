/*
 * Reads JSON text into value trees, looks things up in them, compares them and writes them back as
 * text. On the way in, parse() hands the reader's events to ValueBuilder, which keeps a stack of
 * the containers still open and puts each finished value into the one above it. On the way out,
 * serialized() copies the tree through toJson. Numbers are held as doubles throughout. Text that
 * can't be read and values that can't be written end in a JSONValueError, while a lookup on the
 * wrong kind gives null or nothing.
 */
#include "router/JSONValue.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/UTF8.h"

namespace hearthwall {

namespace {

using Json = nlohmann::json;

// Builds the value while the reader walks the text, so a nesting limit stops the reader at the
// first level too many, before anything deeper is read or kept.
class ValueBuilder {
 public:
  explicit ValueBuilder(int maxDepth) : maxDepth_(maxDepth) {}

  bool null() { return put(JSONValue()); }
  bool boolean(bool value) { return put(JSONValue(value)); }
  // Integers become doubles too, so beyond 2^53 the lowest digits can change: 9007199254740993 is
  // kept as 9007199254740992.
  bool number_integer(Json::number_integer_t value) { return put(JSONValue::number(static_cast<double>(value))); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(JSONValue::number(static_cast<double>(value))); }
  bool number_float(Json::number_float_t value, const std::string& text) {
    if (!std::isfinite(value)) {
      failure_ = "The number " + text + " is outside the range of a double.";
      return false;
    }
    return put(JSONValue::number(value));
  }
  bool string(std::string& value) { return put(JSONValue(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Frame{JSONObject{}, {}, true}); }
  // The key waits in its object's frame until put() uses it. A container opened in between has a
  // frame of its own, so the waiting key is not overwritten.
  bool key(std::string& key) {
    frames_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Frame{JSONArray{}, {}, false}); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
    failure_ = error.what();
    return false;
  }

  // Read after the walk: a refusal for depth sets only this flag and leaves failure() empty.
  bool tooDeep() const { return tooDeep_; }
  const std::string& failure() const { return failure_; }
  JSONValue take() { return std::move(root_); }

 private:
  // A container still being filled. `key` names the member whose value comes next and stays empty
  // in an array.
  struct Frame {
    std::variant<JSONObject, JSONArray> container;
    std::string key;
    bool isObject;
  };

  // With no container open, the value is the whole document and becomes the root.
  bool put(JSONValue value) {
    if (frames_.empty()) {
      root_ = std::move(value);
    } else if (auto* object = std::get_if<JSONObject>(&frames_.back().container)) {
      // A repeated key: the later member wins, as it does when a value is built from pairs.
      object->insert_or_assign(std::move(frames_.back().key), std::move(value));
    } else {
      std::get<JSONArray>(frames_.back().container).push_back(std::move(value));
    }
    return true;
  }

  // Counts the containers already open: with a limit of 2, "[[1]]" is read and the third bracket
  // of "[[[1]]]" is refused. A limit of 0 leaves only plain values.
  bool open(Frame frame) {
    if (static_cast<int>(frames_.size()) >= maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    frames_.push_back(std::move(frame));
    return true;
  }

  // The frame must leave the stack before put() runs, or the container would be put into itself.
  // In {"a":[1]} the closing bracket pops the array, and put() then finds the object with "a"
  // waiting.
  bool close() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.isObject) return put(JSONValue(std::get<JSONObject>(std::move(frame.container))));
    return put(JSONValue(std::get<JSONArray>(std::move(frame.container))));
  }

  int maxDepth_;
  std::vector<Frame> frames_;
  JSONValue root_;
  bool tooDeep_ = false;
  std::string failure_;
};

Json toJson(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Case::boolean: return *value.boolValue();
    case JSONValue::Case::number: {
      const double number = *value.numberValue();
      // JSON has no form for NaN or infinity, and dump() would write null in its place without a
      // word.
      if (!std::isfinite(number)) {
        throw JSONValueError(JSONValueErrorKind::notFinite, "A number is not finite.");
      }
      // Whole numbers in the 64-bit range go out as integers: the request id 7 is "7", not "7.0".
      // (2^63 is exact as a double, so the bound is exclusive.)
      constexpr double limit = 9223372036854775808.0;
      // The range check comes before the cast, which is undefined for a double that doesn't fit.
      // 7.5 fails the first test and stays a double; -0 passes and goes out as 0.
      if (std::trunc(number) == number && number > -limit && number < limit) {
        return static_cast<std::int64_t>(number);
      }
      return number;
    }
    case JSONValue::Case::string: return *value.stringValue();
    case JSONValue::Case::array: {
      Json array = Json::array();
      for (const auto& element : *value.arrayValue()) array.push_back(toJson(element));
      return array;
    }
    case JSONValue::Case::object: {
      Json object = Json::object();
      for (const auto& [key, member] : *value.objectValue()) object[key] = toJson(member);
      return object;
    }
    case JSONValue::Case::null: break;
  }
  return nullptr;
}

}  // namespace

// Accepts NaN and infinity as they are; they are refused only when the value is serialized.
JSONValue JSONValue::number(double value) {
  JSONValue made;
  made.storage_ = value;
  return made;
}

JSONValue JSONValue::object(std::initializer_list<std::pair<std::string, JSONValue>> members) {
  JSONObject object;
  for (const auto& [key, value] : members) object.insert_or_assign(key, value);
  return JSONValue(std::move(object));
}

// Null means either that this is no object or that the key is missing; a member holding JSON null
// gives a pointer to that value. The pointer leads into this value and must not outlive it.
const JSONValue* JSONValue::member(std::string_view key) const {
  const auto* object = objectValue();
  if (object == nullptr) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &found->second;
}

const JSONValue* JSONValue::element(std::int64_t index) const {
  const auto* array = arrayValue();
  if (array == nullptr || index < 0 || static_cast<std::uint64_t>(index) >= array->size()) return nullptr;
  return &(*array)[static_cast<std::size_t>(index)];
}

// Drops the fraction toward zero, so -2.7 gives -2, and clamps what doesn't fit: 1e300 gives the
// largest 64-bit integer. NaN gives 0. These cases must be settled before the cast, which is
// undefined for them. -2^63 itself fits, hence the strict comparison at the lower end.
std::optional<std::int64_t> JSONValue::intValue() const {
  const double* number = std::get_if<double>(&storage_);
  if (number == nullptr) return std::nullopt;
  const double whole = std::trunc(*number);
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (std::isnan(whole)) return 0;
  if (whole >= limit) return std::numeric_limits<std::int64_t>::max();
  if (whole < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

std::optional<double> JSONValue::numberValue() const {
  const double* number = std::get_if<double>(&storage_);
  return number ? std::optional<double>(*number) : std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const {
  const bool* value = std::get_if<bool>(&storage_);
  return value ? std::optional<bool>(*value) : std::nullopt;
}

JSONValue JSONValue::parse(std::string_view text, int maxDepth) {
  // The parser's lexer takes a NUL byte for the end of its input, so a reply followed by one and
  // anything at all would pass as whole. No valid JSON text holds one (strings must escape it).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    throw JSONValueError(JSONValueErrorKind::invalidJSON,
                         "The JSON text holds a NUL byte at byte " + std::to_string(nul) + ".");
  }
  ValueBuilder builder(maxDepth);
  // The last argument makes the reader insist on the end of the text after the value, so "1 2"
  // fails.
  const bool complete = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  // Asked before `complete`, because too deep a text also ends the walk early and would otherwise
  // be reported as invalid JSON with an empty message.
  if (builder.tooDeep()) {
    throw JSONValueError(JSONValueErrorKind::tooDeep,
                         "The JSON text is nested deeper than " + std::to_string(maxDepth) + " levels.");
  }
  if (!complete) throw JSONValueError(JSONValueErrorKind::invalidJSON, builder.failure());
  return builder.take();
}

std::string JSONValue::serialized() const {
  // Stands outside the try, so the error for a number that isn't finite reaches the caller as it
  // is. dump() is what checks the texts, keys included, for UTF-8.
  const Json json = toJson(*this);
  try {
    return json.dump();
  } catch (const Json::type_error&) {
    throw JSONValueError(JSONValueErrorKind::invalidText, "A text is not UTF-8.");
  }
}

bool operator==(const JSONValue& a, const JSONValue& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == JSONValue::Case::string) return canonicallyEqual(*a.stringValue(), *b.stringValue());
  // Doubles compare as doubles (NaN unequal, -0 equal to 0); arrays and member maps element by
  // element through this same operator.
  return a.storage_ == b.storage_;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto ascii = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // ASCII is its own normal form, and text that is not UTF-8 has none.
  if ((ascii(a) && ascii(b)) || !UTF8::isValid(a) || !UTF8::isValid(b)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return false;
  const icu::UnicodeString left = nfc->normalize(icu::UnicodeString::fromUTF8(a), status);
  const icu::UnicodeString right = nfc->normalize(icu::UnicodeString::fromUTF8(b), status);
  // One check covers both calls: ICU functions do nothing when handed a failed status. A failure
  // counts as unequal.
  return U_SUCCESS(status) && left == right;
}

}  // namespace hearthwall
