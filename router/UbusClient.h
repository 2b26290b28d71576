#pragma once
// The router library's only road to an OpenWrt router: ubus calls as JSON-RPC over HTTP(S) POST to
// the router's "/ubus" endpoint, with the login session kept between calls and renewed once when
// the router says it expired. Every failure is a RouterError (or, in two rare cases, UbusFailure).
//
// Calls block; any thread may make them, several at once. The request counter and the session
// token are read and written under a lock that is never held across the network, so overlapping
// calls never share an id and never wait for each other. The credentials never leave the client
// except in the login request itself: no error text, log line or printed value carries them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HttpClient.h"
#include "platform/URL.h"
#include "router/JSONValue.h"

namespace hearthwall {

class UbusClient {
 public:
  // The time-out of every request.
  static constexpr std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);

  // `endpoint` is the full web API address ("https://192.168.1.1/ubus"); plain http is used only
  // when the endpoint itself says so. `timeout` is for tests.
  UbusClient(URL endpoint, std::string username, std::string password, std::shared_ptr<HttpClient> http,
             std::chrono::milliseconds timeout = requestTimeout);
  UbusClient(const UbusClient&) = delete;
  UbusClient& operator=(const UbusClient&) = delete;

  const URL& endpoint() const { return endpoint_; }

  // Calls `object`.`method` with `args` under the current session, logging in first when there
  // is none and once more when the router answers that the session expired; gives the result.
  JSONValue call(std::string_view object, std::string_view method, const JSONObject& args = {});

  // How many sessions this client has begun (logins that succeeded and were put in use). The
  // router keeps uncommitted changes per session, so a caller that sees this change between a
  // change and its commit knows the change was lost with the old session.
  std::uint64_t sessionsBegun() const;

  // "session" "login" under the anonymous session; gives the new session id. A refusal (ubus
  // status 6) is badCredentials.
  std::string login();

  // One request under `session`, without login or retry.
  JSONValue rawCall(std::string_view session, std::string_view object, std::string_view method, const JSONObject& args);

 private:
  void store(const std::string& token);

  const URL endpoint_;
  const std::string username_;
  const std::string password_;
  const std::shared_ptr<HttpClient> http_;
  const std::chrono::milliseconds timeout_;

  mutable std::mutex mutex_;
  // The session id of the last successful login; never cleared.
  std::optional<std::string> token_;
  std::uint64_t sessionsBegun_ = 0;
  // The id of the next request; only grows, also past failed requests.
  std::int64_t nextID_ = 1;
};

}  // namespace hearthwall
