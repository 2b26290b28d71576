#pragma once
// The ubus web API's JSON-RPC envelope as the router library writes it, and the decoding of one
// reply into the call's result or a typed failure. Pure functions of their arguments, any thread.
// A reply is outside input: it is read under a size cap (the HTTP layer stops at
// `maxReplyBytes`) and a nesting cap (`maxReplyDepth`), and nothing in it can crash the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "router/JSONValue.h"

namespace hearthwall::ubus {

// The session id under which ubus accepts "session" "login": 32 zeros.
inline constexpr std::string_view anonymousSession = "00000000000000000000000000000000";
// The JSON-RPC error code with which the web API says that a session id is no longer valid.
inline constexpr std::int64_t sessionExpiredCode = -32002;
// The largest reply read (a DHCP lease list of a thousand clients is some 200 KiB).
inline constexpr std::size_t maxReplyBytes = 1024 * 1024;
// The longest text kept from a reply for the user to see (a model, a host name, an error
// message), cut at a character with "…": a router's are a few dozen characters, and a longer
// one would travel on into the scan report, the store and the views.
inline constexpr std::size_t maxTextBytes = 256;
// The deepest nesting read (the deepest reply, a firewall section's list option, has five levels
// inside the envelope).
inline constexpr int maxReplyDepth = 32;

// The request body: {"jsonrpc":"2.0","id":<id>,"method":"call","params":[session,object,method,args]}.
std::string encodeRequest(std::int64_t id, std::string_view session, std::string_view object, std::string_view method,
                          const JSONObject& args);

// The result of the call `object`.`method` from the HTTP status and body of its reply. Throws
// RouterError (unsupported, unexpectedResponse, rpc with the router's message cut to
// maxTextBytes, permissionDenied) or UbusFailure (sessionExpired). A reply body over `maxReplyBytes` never gets here:
// the HTTP layer refuses it.
JSONValue decodeReply(long httpStatus, std::string_view body, std::string_view object, std::string_view method);

}  // namespace hearthwall::ubus
