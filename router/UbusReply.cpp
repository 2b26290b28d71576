#include "router/UbusReply.h"

#include "base/UTF8.h"
#include "router/RouterError.h"

namespace hearthwall::ubus {

std::string encodeRequest(std::int64_t id, std::string_view session, std::string_view object, std::string_view method,
                          const JSONObject& args) {
  const JSONValue envelope = JSONValue::object({
      {"jsonrpc", "2.0"},
      {"id", id},
      {"method", "call"},
      {"params", JSONValue::array({session, object, method, args})},
  });
  return envelope.serialized();
}

JSONValue decodeReply(long httpStatus, std::string_view body, std::string_view object, std::string_view method) {
  if (httpStatus == 404) throw RouterError::unsupported("the ubus web API (/ubus)");
  if (httpStatus != 200) throw RouterError::unexpectedResponse("HTTP " + std::to_string(httpStatus));

  JSONValue reply;
  try {
    reply = JSONValue::parse(body, maxReplyDepth);
  } catch (const JSONValueError& error) {
    throw RouterError::unexpectedResponse(error.kind() == JSONValueErrorKind::tooDeep ? "reply nested too deeply"
                                                                                      : "invalid JSON");
  }

  // Any "error" member, null included, is a JSON-RPC error.
  if (const JSONValue* error = reply.member("error")) {
    const JSONValue* code = error->member("code");
    const std::int64_t number = code ? code->intValue().value_or(0) : 0;
    if (number == sessionExpiredCode) throw sessionExpired();
    const JSONValue* message = error->member("message");
    const std::string* text = message ? message->stringValue() : nullptr;
    throw RouterError::rpc(number, text ? UTF8::truncated(*text, maxTextBytes) : "unknown");
  }

  const JSONValue* result = reply.member("result");
  const JSONValue* first = result ? result->element(0) : nullptr;
  if (first == nullptr || first->kind() != JSONValue::Case::number) {
    throw RouterError::unexpectedResponse("missing result");
  }
  const std::string objectMethod = std::string(object) + "." + std::string(method);
  const std::int64_t status = *first->intValue();
  switch (status) {
    case 0: {
      const JSONValue* value = result->element(1);
      return value ? *value : JSONValue::null();
    }
    case 3:  // method not found
    case 4:  // not found
      throw RouterError::unsupported(objectMethod);
    case 6:  // permission denied
      throw RouterError::permissionDenied(objectMethod);
    default: throw RouterError::rpc(status, objectMethod + " failed");
  }
}

}  // namespace hearthwall::ubus
