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

// nlohmann's own document builder, refusing the first container that opens deeper than the
// limit. Its callback form (Json::parse with a callback) would check depth too, but it looks
// through the parent's members after every closed container, which makes a long list of objects
// cost quadratic time; this one reads every byte once.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit DepthLimitedBuilder(Json& result) : json_sax_dom_parser(result, true) {}

  bool start_object(std::size_t size) { return open() && json_sax_dom_parser::start_object(size); }
  bool start_array(std::size_t size) { return open() && json_sax_dom_parser::start_array(size); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

  bool tooDeep() const { return tooDeep_; }

 private:
  bool open() {
    if (depth_ == maxDocumentDepth) {
      tooDeep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  int depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

Json parseDocument(std::string_view bytes) {
  Json document;
  try {
    DepthLimitedBuilder builder(document);
    // Syntax errors throw from the builder, with the message Json::parse gives.
    const bool complete = Json::sax_parse(bytes.begin(), bytes.end(), &builder, Json::input_format_t::json, true);
    if (builder.tooDeep()) {
      throwDataCorrupted("The given data was not valid JSON. It is nested more than " +
                         std::to_string(maxDocumentDepth) + " levels deep.");
    }
    if (!complete) throwDataCorrupted("The given data was not valid JSON.");
  } catch (const Json::exception& error) {
    throwDataCorrupted(UTF8::truncated(std::string("The given data was not valid JSON. ") + error.what(),
                                       maxDecodingMessageBytes));
  }
  return document;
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
