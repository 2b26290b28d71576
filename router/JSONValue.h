#pragma once
// One JSON value of any shape, for the router's documents that have no fixed schema (ubus call
// arguments and results, firewall rule options). An immutable value once built: copies are
// independent and any thread may read one.
//
// Unlike the documents of the rest of the system (base/Json.h), nothing here is decoded into
// records: the value is read, taken apart with member()/element() and the views, and compared.
// Texts compare under Unicode canonical equivalence, so a router that hands back a name in
// decomposed form still matches the name that was written.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/Error.h"

namespace hearthwall {

class JSONValue;
using JSONArray = std::vector<JSONValue>;
// Member maps are also compared on their own (a firewall rule's options against the wanted ones).
using JSONObject = std::map<std::string, JSONValue, std::less<>>;

enum class JSONValueErrorKind {
  // The text is no JSON value (or a number in it is outside a double's range).
  invalidJSON,
  // Arrays and objects are nested deeper than the reader allows.
  tooDeep,
  // A number to be written is NaN or an infinity, which JSON cannot express.
  notFinite,
  // A text to be written is not UTF-8.
  invalidText,
};
using JSONValueError = TypedError<JSONValueErrorKind>;

class JSONValue {
 public:
  enum class Case { boolean, number, string, array, object, null };

  // Nesting that reading accepts by default: far more than any router document needs, and
  // shallow enough that nothing that walks a value recursively can exhaust the stack.
  static constexpr int defaultMaxDepth = 64;

  // null.
  JSONValue() = default;
  // The short forms.
  JSONValue(bool value) : storage_(value) {}
  JSONValue(std::int64_t value) : storage_(static_cast<double>(value)) {}
  JSONValue(int value) : storage_(static_cast<double>(value)) {}
  JSONValue(std::string value) : storage_(std::move(value)) {}
  JSONValue(std::string_view value) : storage_(std::string(value)) {}
  JSONValue(const char* value) : storage_(std::string(value)) {}
  JSONValue(JSONArray value) : storage_(std::move(value)) {}
  JSONValue(JSONObject value) : storage_(std::move(value)) {}

  // The cases without a short form.
  static JSONValue number(double value);
  static JSONValue null() { return JSONValue(); }
  // Elements in order.
  static JSONValue array(std::initializer_list<JSONValue> elements) { return JSONValue(JSONArray(elements)); }
  // A later pair whose key is already present replaces the earlier value.
  static JSONValue object(std::initializer_list<std::pair<std::string, JSONValue>> members);

  Case kind() const { return static_cast<Case>(storage_.index()); }

  // The member under exactly `key` of an object; nothing for a missing key and on other cases.
  // A member whose value is null gives null.
  const JSONValue* member(std::string_view key) const;
  // The element at `index` of an array; nothing out of range and on other cases.
  const JSONValue* element(std::int64_t index) const;

  // Each view gives nothing on every case but its own.
  const std::string* stringValue() const { return std::get_if<std::string>(&storage_); }
  // A number truncated toward zero; numbers beyond the 64-bit range give its nearest end.
  std::optional<std::int64_t> intValue() const;
  std::optional<double> numberValue() const;
  std::optional<bool> boolValue() const;
  const JSONObject* objectValue() const { return std::get_if<JSONObject>(&storage_); }
  const JSONArray* arrayValue() const { return std::get_if<JSONArray>(&storage_); }

  // Reads one whole JSON text. Throws JSONValueError (invalidJSON with the reader's description,
  // or tooDeep); no partial value results. A number is always a number, a string always a string.
  static JSONValue parse(std::string_view text, int maxDepth = defaultMaxDepth);
  // Compact JSON text; whole numbers are written without a fraction. Throws JSONValueError
  // (notFinite, invalidText).
  std::string serialized() const;

  // Same case and equal payloads; texts under canonical equivalence (NFC), numbers as doubles
  // (0 equals -0, NaN equals nothing), objects by key set and member values.
  friend bool operator==(const JSONValue& a, const JSONValue& b);

 private:
  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  // In the order of Case.
  std::variant<bool, double, std::string, JSONArray, JSONObject, Null> storage_{Null{}};
};

// Unicode canonical equivalence of two UTF-8 texts (their NFC forms are equal); texts that are
// not UTF-8 compare byte for byte.
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace hearthwall
