// The ubus client against the fake router: login and sessions, the error table with its exact
// messages, unreachable routers and HTTPS, and the requests as sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <future>
#include <set>

#include "router/RouterError.h"
#include "router/UbusClient.h"
#include "testing/FakeUbusServer.h"
#include "testing/FakeHttpClient.h"

namespace hearthwall {
namespace {

using ::testing::ElementsAre;
using testing::FakeUbusServer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Answer = FakeUbusServer::Answer;

const std::string board = R"({"model":"Test Router","release":{"distribution":"OpenWrt","version":"23.05.2"}})";
const std::string login = R"x(session.login {"password":"(correct)","username":"root"})x";

// The message of the failure `call` ends in, or "no failure".
template <class Call>
std::string failureOf(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no failure";
}

UbusClient clientFor(const FakeUbusServer& server, std::shared_ptr<HttpClient> http = makeHttpClient(),
                     std::string password = FakeUbusServer::password) {
  return UbusClient(*server.credentials().endpoint(), FakeUbusServer::username, std::move(password), std::move(http));
}

TEST(UbusClientTest, TheFirstCallLogsInUnderTheAnonymousSession) {
  FakeUbusServer server;
  UbusClient client = clientFor(server);
  EXPECT_EQ(client.call("system", "board"), JSONValue::parse(board));
  EXPECT_EQ(client.call("system", "board"), JSONValue::parse(board));
  EXPECT_THAT(server.callTexts(), ElementsAre("1 anon " + login, "2 s1 system.board {}", "3 s1 system.board {}"));
  EXPECT_THAT(server.httpRequests(),
              ElementsAre("POST /ubus application/json", "POST /ubus application/json", "POST /ubus application/json"));
}

TEST(UbusClientTest, RefusedCredentialsAreBadCredentialsAndTheNextCallLogsInAgain) {
  FakeUbusServer server;
  UbusClient wrong = clientFor(server, makeHttpClient(), "not-the-password");
  const std::string message = failureOf([&] { wrong.call("system", "board"); });
  EXPECT_EQ(message, "The router rejected the username or password.");
  EXPECT_THAT(message, Not(HasSubstr("not-the-password")));
  // No token was stored, so the next call tries the login again; it is refused again.
  EXPECT_EQ(failureOf([&] { wrong.call("system", "board"); }), "The router rejected the username or password.");
  EXPECT_THAT(server.callTexts(), ElementsAre(R"x(1 anon session.login {"password":"(wrong)","username":"root"})x",
                                              R"x(2 anon session.login {"password":"(wrong)","username":"root"})x"));

  // Corrected settings make a new client, which gets in.
  UbusClient right = clientFor(server);
  EXPECT_EQ(right.call("system", "board"), JSONValue::parse(board));
  EXPECT_THAT(server.callTexts(), ElementsAre(::testing::_, ::testing::_, "1 anon " + login, "2 s1 system.board {}"));
}

TEST(UbusClientTest, LoginFailuresOtherThanARefusalPassUnchanged) {
  FakeUbusServer server;
  server.answerNext("session.login", Answer::status(3));
  server.answerNext("session.login", Answer::result(JSONValue::object({{"timeout", 300}})));
  server.answerNext("session.login", Answer::expired());
  UbusClient client = clientFor(server);
  EXPECT_EQ(failureOf([&] { client.call("system", "board"); }),
            "The router doesn't support session.login. Is this OpenWrt 21.02 or newer with LuCI installed?");
  EXPECT_EQ(failureOf([&] { client.call("system", "board"); }),
            "The router sent an unexpected response (login returned no session).");
  EXPECT_EQ(failureOf([&] { client.call("system", "board"); }), "The router's login session expired.");
  EXPECT_EQ(server.calls().size(), 3u);
}

TEST(UbusClientTest, AnExpiredSessionIsRenewedOnceForTheCall) {
  FakeUbusServer server;
  UbusClient client = clientFor(server);
  client.call("system", "board");
  server.expireSessions();
  EXPECT_EQ(client.call("system", "board"), JSONValue::parse(board));
  EXPECT_THAT(server.callTexts(), ElementsAre("1 anon " + login, "2 s1 system.board {}", "3 s1 system.board {}",
                                              "4 anon " + login, "5 s2 system.board {}"));

  // Expired again right after the renewal: the call fails with the expiry, and no third login.
  server.answerNext("system.board", Answer::expired());
  server.answerNext("system.board", Answer::expired());
  try {
    client.call("system", "board");
    ADD_FAILURE() << "no failure";
  } catch (const UbusFailure& failure) {
    EXPECT_EQ(failure.kind(), UbusFailureKind::sessionExpired);
  }
  EXPECT_THAT(server.callTexts(), ElementsAre(::testing::_, ::testing::_, ::testing::_, ::testing::_, ::testing::_,
                                              "6 s2 system.board {}", "7 anon " + login, "8 s3 system.board {}"));
}

TEST(UbusClientTest, EveryHttpAndEnvelopeFailureHasItsMessage) {
  FakeUbusServer server;
  UbusClient client = clientFor(server);
  client.call("system", "board");
  struct Case {
    Answer answer;
    std::string message;
  };
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const std::vector<Case> cases{
      {Answer::http(404),
       "The router doesn't support the ubus web API (/ubus). Is this OpenWrt 21.02 or newer with LuCI installed?"},
      {Answer::http(403), "The router sent an unexpected response (HTTP 403)."},
      {Answer::http(500, R"({"result":[0]})"), "The router sent an unexpected response (HTTP 500)."},
      {Answer::raw("<html>"), "The router sent an unexpected response (invalid JSON)."},
      {Answer::raw(deep), "The router sent an unexpected response (reply nested too deeply)."},
      {Answer::raw(R"({"error":null})"), "Router error 0: unknown"},
      {Answer::raw(R"({"error":{"code":-32000,"message":"Object not found"}})"),
       "Router error -32000: Object not found"},
      {Answer::raw(R"({"error":{"code":"x","message":7}})"), "Router error 0: unknown"},
      // The router's own message is cut (at a character) to the length kept.
      {Answer::raw(R"({"error":{"code":1,"message":")" + std::string(100'000, 'x') + R"("}})"),
       "Router error 1: " + std::string(253, 'x') + "\u2026"},
      {Answer::raw(R"({"result":["0"]})"), "The router sent an unexpected response (missing result)."},
      {Answer::raw(R"({"result":{}})"), "The router sent an unexpected response (missing result)."},
      {Answer::raw(R"({})"), "The router sent an unexpected response (missing result)."},
      {Answer::raw(R"([0])"), "The router sent an unexpected response (missing result)."},
      {Answer::status(3),
       "The router doesn't support system.board. Is this OpenWrt 21.02 or newer with LuCI installed?"},
      {Answer::status(4),
       "The router doesn't support system.board. Is this OpenWrt 21.02 or newer with LuCI installed?"},
      {Answer::status(6),
       "The router account isn't allowed to call system.board. Log in as root, or grant it in /usr/share/rpcd/acl.d."},
      {Answer::status(7), "Router error 7: system.board failed"},
      {Answer::status(12), "Router error 12: system.board failed"},
      {Answer::status(-1), "Router error -1: system.board failed"},
      {Answer::raw(R"({"result":[2.9]})"), "Router error 2: system.board failed"},
  };
  for (const auto& c : cases) server.answerNext("system.board", c.answer);
  std::vector<std::string> expected{"1 anon " + login, "2 s1 system.board {}"};
  for (std::size_t index = 0; index < cases.size(); ++index) {
    EXPECT_EQ(failureOf([&] { client.call("system", "board"); }), cases[index].message) << index;
    // A failed request uses up its id; the next request has the next one.
    expected.push_back(std::to_string(index + 3) + " s1 system.board {}");
  }
  EXPECT_EQ(server.callTexts(), expected);
}

TEST(UbusClientTest, ResultsAreTheSecondElementOfTheResultArray) {
  FakeUbusServer server;
  UbusClient client = clientFor(server);
  server.answerNext("system.board", Answer::raw(R"({"result":[0]})"));
  server.answerNext("system.board", Answer::raw(R"({"result":[0,{"model":"x"}]})"));
  server.answerNext("system.board", Answer::raw(R"({"result":[0,1,2]})"));
  EXPECT_EQ(client.call("system", "board"), JSONValue::null());
  EXPECT_EQ(client.call("system", "board"), JSONValue::object({{"model", "x"}}));
  EXPECT_EQ(client.call("system", "board"), JSONValue(1));
}

TEST(UbusClientTest, AnUnreachableRouterGivesTheTransportsDescription) {
  asio::io_context io;
  std::uint16_t port = 0;
  {
    asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = closed.local_endpoint().port();
  }
  UbusClient refused(*URL::parse("http://127.0.0.1:" + std::to_string(port) + "/ubus"), "root", "secret",
                     makeHttpClient());
  const std::string message = failureOf([&] { refused.call("system", "board"); });
  EXPECT_THAT(message, StartsWith("Couldn't reach the router: "));
  EXPECT_THAT(message, HasSubstr(std::to_string(port)));

  // A router that never answers: the request's time-out (shortened here from its 10 s).
  LoopbackHttpServer silent([](const LoopbackHttpRequest&) {
    LoopbackHttpResponse response;
    response.silent = true;
    return response;
  });
  UbusClient waiting(*URL::parse(silent.url("/ubus")), "root", "secret", makeHttpClient(),
                     std::chrono::milliseconds(200));
  EXPECT_EQ(failureOf([&] { waiting.call("system", "board"); }), "Couldn't reach the router: The request timed out.");
}

TEST(UbusClientTest, AnAnswerThatIsNotHttpIsAnUnexpectedResponse) {
  LoopbackHttpServer ssh([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::notHttp("SSH-2.0-x\r\n"); });
  UbusClient client(*URL::parse(ssh.url("/ubus")), "root", "secret", makeHttpClient());
  EXPECT_EQ(failureOf([&] { client.call("system", "board"); }), "The router sent an unexpected response (not HTTP).");
}

TEST(UbusClientTest, AnUntrustedCertificateIsUnreachableAndNoPasswordLeaves) {
  FakeUbusServer server(FakeUbusServer::Scheme::https);
  UbusClient untrusting = clientFor(server);
  const std::string message = failureOf([&] { untrusting.call("system", "board"); });
  EXPECT_THAT(message, StartsWith("Couldn't reach the router: "));
  EXPECT_THAT(message, HasSubstr("certificate"));
  EXPECT_TRUE(server.calls().empty());

  UbusClient trusting = clientFor(server, makeHttpClient(HttpClientOptions{server.certificateFile()}));
  EXPECT_EQ(trusting.call("system", "board"), JSONValue::parse(board));
  EXPECT_THAT(server.callTexts(), ElementsAre("1 anon " + login, "2 s1 system.board {}"));
}

TEST(UbusClientTest, RequestsCarryTheEnvelopeTheTimeOutAndTheEndpointsScheme) {
  auto http = std::make_shared<FakeHttpClient>([](const HttpRequest& request) {
    if (request.body.find("\"login\"") != std::string::npos) {
      return HttpResponse{200, R"({"jsonrpc":"2.0","id":1,"result":[0,{"ubus_rpc_session":"abc"}]})"};
    }
    return HttpResponse{200, R"({"jsonrpc":"2.0","id":2,"result":[0]})"};
  });
  UbusClient plain(*URL::parse("http://192.168.1.1/ubus"), "root", "secret", http);
  plain.call("uci", "get", {{"config", "firewall"}});
  const auto requests = http->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body,
            R"({"id":2,"jsonrpc":"2.0","method":"call","params":["abc","uci","get",{"config":"firewall"}]})");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, HttpMethod::post);
    EXPECT_EQ(request.url.absoluteString(), "http://192.168.1.1/ubus");
    EXPECT_EQ(request.headers, (std::vector<HttpHeader>{{"Content-Type", "application/json"}}));
    EXPECT_EQ(request.timeout, std::chrono::seconds(10));
    EXPECT_TRUE(request.allowPlainHttp);
    EXPECT_EQ(request.maxResponseBytes, 1024u * 1024u);
  }
  UbusClient secure(*URL::parse("https://192.168.1.1/ubus"), "root", "secret", http);
  secure.call("system", "board");
  EXPECT_FALSE(http->requests().back().allowPlainHttp);
}

TEST(UbusClientTest, AnOversizedReplyIsAnUnexpectedResponse) {
  auto http = std::make_shared<FakeHttpClient>([](const HttpRequest&) -> HttpResponse {
    throw HttpError(HttpErrorKind::tooLarge, "The response is larger than allowed.");
  });
  UbusClient client(*URL::parse("http://192.168.1.1/ubus"), "root", "secret", http);
  EXPECT_EQ(failureOf([&] { client.rawCall("0", "system", "board", {}); }),
            "The router sent an unexpected response (reply too large).");
  // Any other transport failure is unreachable, with its description.
  http->setResponder([](const HttpRequest&) -> HttpResponse {
    throw HttpError(HttpErrorKind::transferFailed, "Could not resolve host: router.lan");
  });
  EXPECT_EQ(failureOf([&] { client.rawCall("0", "system", "board", {}); }),
            "Couldn't reach the router: Could not resolve host: router.lan");
}

TEST(UbusClientTest, OverlappingCallsNeverShareAnId) {
  FakeUbusServer server;
  UbusClient client = clientFor(server);
  client.call("system", "board");
  std::vector<std::future<void>> callers;
  for (int thread = 0; thread < 6; ++thread) {
    callers.push_back(std::async(std::launch::async, [&] {
      for (int call = 0; call < 5; ++call) client.call("system", "board");
    }));
  }
  for (auto& caller : callers) caller.get();
  std::set<std::int64_t> ids;
  for (const auto& call : server.calls()) ids.insert(call.id);
  EXPECT_EQ(ids.size(), 32u);
  EXPECT_EQ(*ids.rbegin(), 32);
}

}  // namespace
}  // namespace hearthwall
