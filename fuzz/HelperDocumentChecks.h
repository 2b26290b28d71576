#pragma once
// What the daemon does with the documents the app sends it, as the helper fuzzers drive it: the
// filter configuration (decode, validate, save and read back, compile) and the query-log request
// (decode and normalize). A broken promise is a trap, so the fuzzer reports it like a crash; an
// exception other than the documented ones escapes on purpose, since the daemon would not expect
// it either. Header-only, shared by the fuzzers of fuzz/; single-threaded.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "FuzzCheck.h"
#include "base/Json.h"
#include "core/ConfigurationValidation.h"
#include "core/FilterConfiguration.h"
#include "core/FilterEngine.h"
#include "core/HelperPayloads.h"
#include "core/QueryLogPayloads.h"

namespace hearthwall::fuzzing {

// An applied configuration, as the daemon takes it: decoded (DecodingError for anything that is
// not one), validated (ValidationError), saved and, at the next start, read back and validated
// again. What it accepted must come back the same, or a restart silently drops the household's
// rules. Every decoded document, valid or not, must compile into a filter engine that answers.
inline void exerciseConfiguration(std::span<const std::uint8_t> blob) {
  FilterConfiguration configuration;
  try {
    configuration = HelperCoding::decode<FilterConfiguration>(blob);
  } catch (const DecodingError&) {
    return;
  }

  const FilterEngine engine(configuration, CategoryIndex());
  const Moment now{760000000.0};
  (void)engine.evaluate("example.com", std::nullopt, now);
  for (const auto& device : configuration.devices) {
    if (!device.macs.empty()) (void)engine.evaluate("ads.example.com", device.macs.front(), now);
  }

  try {
    configuration.validate();
  } catch (const FilterConfiguration::ValidationError&) {
    return;
  }
  std::string stored;
  try {
    stored = encodeDocument(configuration);
  } catch (const EncodingError&) {
    return;  // the apply fails with a message; nothing was stored
  } catch (const FilterConfiguration::EncodingError&) {
    return;
  }
  const auto reread = decodeFilterConfiguration(stored);
  reread.validate();
  check(reread == configuration);
}

// The bounded reader against nlohmann's own parser: under limits it reads what the plain parser
// reads, the same, or refuses with one of its own reasons, and never keeps a top that is not an
// object when it must not. A small allowance makes the refusal reachable from small inputs.
inline void exerciseBoundedReader(std::span<const std::uint8_t> blob) {
  const std::string_view text(reinterpret_cast<const char*>(blob.data()), blob.size());
  if (text.empty()) return;
  DocumentLimits limits;
  limits.maxBuiltBytes = static_cast<std::size_t>(static_cast<unsigned char>(text[0])) * 64;
  limits.objectOnly = (text[0] & 1) != 0;
  // Small enough for short inputs to reach it.
  limits.maxTokenBytes = static_cast<std::size_t>(static_cast<unsigned char>(text[0]) >> 2) + 1;
  static constexpr std::pair<std::string_view, std::size_t> bounds[] = {{"a", 2}, {"", 3}};
  limits.memberBounds = bounds;
  std::optional<Json> plain;
  try {
    plain = Json::parse(text);
  } catch (const Json::exception&) {
  }
  // The plain parser takes a NUL byte for the end of its input and reads a document followed by
  // one and anything at all; the bounded reader refuses every text holding one.
  const bool holdsNUL = text.find('\0') != std::string_view::npos;
  try {
    const Json bounded = parseDocument(text, limits);
    check(!holdsNUL);
    check(plain.has_value() && bounded == *plain);
    check(!limits.objectOnly || bounded.is_object());
  } catch (const DecodingError& error) {
    if (!plain || holdsNUL) return;
    // Valid JSON refused: only for what the limits say.
    const std::string& message = error.message();
    check(message.starts_with("The given data was not read:") || message == "Expected a JSON object." ||
          message.find("nested more than") != std::string::npos);
  }
}

// The configuration's streaming decoder (what the daemon uses) against decoding the built tree:
// the same configuration, or the same failure with the same message, under the reading limits
// and under small ones that make the allowance's refusal reachable from small inputs.
inline void exerciseConfigurationDecoders(std::span<const std::uint8_t> blob) {
  const std::string_view text(reinterpret_cast<const char*>(blob.data()), blob.size());
  DocumentLimits small = FilterConfiguration::readingLimits();
  small.maxBuiltBytes = text.empty() ? 0 : static_cast<std::size_t>(static_cast<unsigned char>(text[0])) * 64;
  for (const DocumentLimits* limits : {&FilterConfiguration::readingLimits(), &std::as_const(small)}) {
    std::optional<FilterConfiguration> streamed;
    std::optional<FilterConfiguration> built;
    std::string streamedFailure;
    std::string builtFailure;
    try {
      streamed = decodeFilterConfiguration(text, *limits);
    } catch (const DecodingError& error) {
      streamedFailure = std::to_string(static_cast<int>(error.kind())) + error.message();
    }
    try {
      built = decodeBuiltDocument<FilterConfiguration>(text, *limits);
    } catch (const DecodingError& error) {
      builtFailure = std::to_string(static_cast<int>(error.kind())) + error.message();
    }
    check(streamed == built);
    check(streamedFailure == builtFailure);
  }
}

// A query-log or statistics request: decoded and normalized, or refused with the fixed reply.
inline void exerciseQueryLogRequest(std::span<const std::uint8_t> blob) {
  const auto request = HelperRequests::decodeQueryLogRequest(blob);
  if (!request) {
    check(!HelperCoding::encode(HelperRequests::malformedQueryLogPage()).empty());
    check(!HelperCoding::encode(HelperRequests::malformedStatsReply()).empty());
    return;
  }
  check(request->limit >= 1 && request->limit <= QueryLogRequest::maxLimit);
  check(!request->domainContains || !request->domainContains->empty());
}

}  // namespace hearthwall::fuzzing
