#include "router/UbusClient.h"

#include "router/RouterError.h"
#include "router/UbusReply.h"

namespace hearthwall {

UbusClient::UbusClient(URL endpoint, std::string username, std::string password, std::shared_ptr<HttpClient> http,
                       std::chrono::milliseconds timeout)
    : endpoint_(std::move(endpoint)),
      username_(std::move(username)),
      password_(std::move(password)),
      http_(std::move(http)),
      timeout_(timeout) {}

JSONValue UbusClient::call(std::string_view object, std::string_view method, const JSONObject& args) {
  std::optional<std::string> token;
  {
    std::lock_guard lock(mutex_);
    token = token_;
  }
  if (!token) {
    token = login();
    store(*token);
  }
  try {
    return rawCall(*token, object, method, args);
  } catch (const UbusFailure& failure) {
    if (failure.kind() != UbusFailureKind::sessionExpired) throw;
  }
  // One renewal; whatever the repeat gives, a second expiry included, is the call's outcome.
  const std::string renewed = login();
  store(renewed);
  return rawCall(renewed, object, method, args);
}

std::string UbusClient::login() {
  try {
    const JSONValue result = rawCall(ubus::anonymousSession, "session", "login",
                                     {{"username", username_}, {"password", password_}});
    const JSONValue* session = result.member("ubus_rpc_session");
    if (session == nullptr || session->stringValue() == nullptr) {
      throw RouterError::unexpectedResponse("login returned no session");
    }
    return *session->stringValue();
  } catch (const RouterError& error) {
    if (error.kind() == RouterErrorKind::permissionDenied) throw RouterError::badCredentials();
    throw;
  }
}

JSONValue UbusClient::rawCall(std::string_view session, std::string_view object, std::string_view method,
                              const JSONObject& args) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextID_++;
  }
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = endpoint_;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = ubus::encodeRequest(id, session, object, method, args);
  // The user chose plain http for this router by its settings; the endpoint carries that choice.
  request.allowPlainHttp = endpoint_.scheme() == "http";
  request.timeout = timeout_;
  request.maxResponseBytes = ubus::maxReplyBytes;

  HttpResponse response;
  try {
    response = http_->send(request);
  } catch (const HttpError& error) {
    if (error.kind() == HttpErrorKind::tooLarge) throw RouterError::unexpectedResponse("reply too large");
    // Something answered at the endpoint, so the router is reachable; it just isn't a web server.
    if (error.kind() == HttpErrorKind::notHttp) throw RouterError::unexpectedResponse("not HTTP");
    throw RouterError::unreachable(error.what());
  }
  return ubus::decodeReply(response.statusCode, response.body, object, method);
}

void UbusClient::store(const std::string& token) {
  std::lock_guard lock(mutex_);
  token_ = token;
  ++sessionsBegun_;
}

std::uint64_t UbusClient::sessionsBegun() const {
  std::lock_guard lock(mutex_);
  return sessionsBegun_;
}

}  // namespace hearthwall
