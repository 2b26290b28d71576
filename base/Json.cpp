#include "base/Json.h"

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

struct TooDeep {};

}  // namespace

Json parseDocument(std::string_view bytes) {
  try {
    return Json::parse(bytes.begin(), bytes.end(), [](int depth, Json::parse_event_t, Json&) {
      if (depth > maxDocumentDepth) throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    throwDataCorrupted("The given data was not valid JSON. It is nested more than " +
                       std::to_string(maxDocumentDepth) + " levels deep.");
  } catch (const Json::exception& error) {
    throwDataCorrupted(UTF8::truncated(std::string("The given data was not valid JSON. ") + error.what(),
                                       maxDecodingMessageBytes));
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
