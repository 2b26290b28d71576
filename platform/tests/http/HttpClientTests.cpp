// Real requests through libcurl to a loopback server that answers as each test tells it to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "platform/HttpClient.h"
#include "platform/HttpsFetcher.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/TaskLimit.h"

namespace hearthwall {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

HttpRequest get(const std::string& address) {
  HttpRequest request;
  request.url = *URL::parse(address);
  request.allowPlainHttp = true;
  return request;
}

// The kind of the HttpError `request` ends in (or none), and its message.
std::pair<std::optional<HttpErrorKind>, std::string> failureOf(HttpClient& client, const HttpRequest& request) {
  try {
    client.send(request);
  } catch (const HttpError& error) {
    return {error.kind(), error.what()};
  }
  return {std::nullopt, "no failure"};
}

TEST(HttpClientTest, ReturnsEveryStatusWithItsBodyAndFollowsNoRedirect) {
  LoopbackHttpServer server([](const LoopbackHttpRequest& request) {
    if (request.target == "/missing") return LoopbackHttpResponse::with(404, "not here");
    if (request.target == "/broken") return LoopbackHttpResponse::with(500, "oops");
    if (request.target == "/moved") return LoopbackHttpResponse::with(302, "moved", {{"Location", "/elsewhere"}});
    return LoopbackHttpResponse::with(200, "hello");
  });
  auto client = makeHttpClient();
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{
           {"/", 200, "hello"}, {"/missing", 404, "not here"}, {"/broken", 500, "oops"}, {"/moved", 302, "moved"}}) {
    const auto response = client->send(get(server.url(c.path)));
    EXPECT_EQ(response.statusCode, c.status) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
  }
  // The redirect's target was never asked for.
  std::vector<std::string> targets;
  for (const auto& request : server.requests()) targets.push_back(request.target);
  EXPECT_THAT(targets, ElementsAre("/", "/missing", "/broken", "/moved"));
}

TEST(HttpClientTest, PostSendsTheBodyAndOnlyTheCallersHeaders) {
  LoopbackHttpServer server([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::with(200, "{}"); });
  HttpRequest request = get(server.url("/ubus"));
  request.method = HttpMethod::post;
  request.headers = {{"Content-Type", "application/json"}};
  // Past the size (1 MiB) at which libcurl would otherwise ask "Expect: 100-continue" first.
  request.body = std::string(1536 * 1024, 'x');
  EXPECT_EQ(makeHttpClient()->send(request).body, "{}");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& received = requests[0];
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.target, "/ubus");
  EXPECT_EQ(received.body, request.body);
  EXPECT_THAT(received.headers, ElementsAre(Pair("Host", server.authority()), Pair("Content-Type", "application/json"),
                                            Pair("Content-Length", "1572864")));

  // Without a type of its own a POST carries none (libcurl would otherwise add a form type).
  request.headers.clear();
  request.body = "{}";
  makeHttpClient()->send(request);
  EXPECT_EQ(server.requests().back().header("Content-Type"), std::nullopt);
  EXPECT_EQ(server.requests().back().header("Accept"), std::nullopt);
}

TEST(HttpClientTest, AnUnansweredRequestTimesOut) {
  LoopbackHttpServer server([](const LoopbackHttpRequest&) {
    LoopbackHttpResponse response;
    response.silent = true;
    return response;
  });
  HttpRequest request = get(server.url("/"));
  request.timeout = std::chrono::milliseconds(200);
  const auto [kind, message] = failureOf(*makeHttpClient(), request);
  EXPECT_EQ(kind, HttpErrorKind::timedOut);
  EXPECT_EQ(message, "The request timed out.");
}

TEST(HttpClientTest, TheBodyIsCappedWhileItArrives) {
  constexpr std::size_t cap = 1000;
  LoopbackHttpServer server([](const LoopbackHttpRequest& request) {
    LoopbackHttpResponse response;
    const bool over = request.target.ends_with("/over");
    response.body = std::string(over ? cap + 1 : cap, 'a');
    if (request.target.starts_with("/streamed")) response.closeDelimited = true;
    if (request.target == "/announced") {
      // Ten megabytes announced, a few bytes sent, and the connection left open: a client that
      // waited for the rest would run into its time-out instead of refusing at once.
      response.body = "abc";
      response.announcedLength = 10'000'000;
      response.keepOpen = true;
    }
    return response;
  });
  auto client = makeHttpClient();
  for (const std::string path : {"/exact", "/streamed/exact"}) {
    HttpRequest request = get(server.url(path));
    request.maxResponseBytes = cap;
    EXPECT_EQ(client->send(request).body.size(), cap) << path;
  }
  for (const std::string path : {"/over", "/streamed/over", "/announced"}) {
    HttpRequest request = get(server.url(path));
    request.maxResponseBytes = cap;
    request.timeout = std::chrono::seconds(60);
    const auto [kind, message] = failureOf(*client, request);
    EXPECT_EQ(kind, HttpErrorKind::tooLarge) << path << ": " << message;
  }
}

TEST(HttpClientTest, OnlyTheStartOfALongerBodyWhenThatIsAllTheRequestWants) {
  constexpr std::size_t cap = 1000;
  LoopbackHttpServer server([](const LoopbackHttpRequest& request) {
    LoopbackHttpResponse response;
    response.body = std::string(cap, 'a') + std::string(cap, 'b');
    if (request.target == "/short") response.body = "short";
    if (request.target == "/streamed") response.closeDelimited = true;
    if (request.target == "/announced") {
      // Far more announced than sent, and the connection left open: only stopping at the cap
      // ends this before the time-out.
      response.announcedLength = 10'000'000;
      response.keepOpen = true;
    }
    return response;
  });
  for (const std::string path : {"/whole", "/streamed", "/announced", "/short"}) {
    HttpRequest request = get(server.url(path));
    request.maxResponseBytes = cap;
    request.truncateLongerBody = true;
    request.timeout = std::chrono::seconds(60);
    const auto response = makeHttpClient()->send(request);
    EXPECT_EQ(response.statusCode, 200) << path;
    EXPECT_EQ(response.body, path == "/short" ? "short" : std::string(cap, 'a')) << path;
  }
}

TEST(HttpClientTest, AnAnswerThatIsNotHttpIsToldApartFromAFailedConnection) {
  // Another service on the port, a status line of no known version, a header HTTP forbids.
  const std::vector<std::string> answers{"SSH-2.0-OpenSSH_9.2p1\r\n", "HTTP/7.0 200 OK\r\n\r\n",
                                         std::string("HTTP/1.1 200 OK\r\nX\0Y: z\r\n\r\n", 27)};
  for (const auto& answer : answers) {
    LoopbackHttpServer server([answer](const LoopbackHttpRequest&) { return LoopbackHttpResponse::notHttp(answer); });
    const auto [kind, message] = failureOf(*makeHttpClient(), get(server.url("/")));
    EXPECT_EQ(kind, HttpErrorKind::notHttp) << answer << ": " << message;
  }
}

TEST(HttpClientTest, HttpsVerifiesTheCertificateAlways) {
  LoopbackHttpServer server([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::with(200, "secret"); },
                            LoopbackHttpServer::Scheme::https);
  HttpRequest request = get(server.url("/"));
  request.allowPlainHttp = false;

  // The system's authorities do not know a self-signed certificate: nothing is asked.
  const auto [kind, message] = failureOf(*makeHttpClient(), request);
  EXPECT_EQ(kind, HttpErrorKind::transferFailed);
  EXPECT_THAT(message, HasSubstr("certificate"));
  EXPECT_TRUE(server.requests().empty());

  // Trusted explicitly, it verifies (host name included: the certificate names 127.0.0.1).
  auto trusting = makeHttpClient(HttpClientOptions{server.certificateFile()});
  EXPECT_EQ(trusting->send(request).body, "secret");

  // The same certificate does not vouch for another name of this computer.
  request.url = *URL::parse("https://127.0.0.2:" + std::to_string(server.port()) + "/");
  EXPECT_EQ(failureOf(*trusting, request).first, HttpErrorKind::transferFailed);
}

TEST(HttpClientTest, PlainHttpOnlyWhenTheRequestAllowsIt) {
  LoopbackHttpServer server([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::with(200, "plain"); });
  HttpRequest request = get(server.url("/"));
  request.allowPlainHttp = false;
  EXPECT_EQ(failureOf(*makeHttpClient(), request).first, HttpErrorKind::insecureAddress);
  EXPECT_TRUE(server.requests().empty());
  request.allowPlainHttp = true;
  EXPECT_EQ(makeHttpClient()->send(request).body, "plain");
}

TEST(HttpClientTest, OnlyAbsoluteWebAddressesAreContacted) {
  for (const std::string address : {"/ubus", "ftp://127.0.0.1/file", "file:///etc/passwd", "mailto:root@localhost"}) {
    EXPECT_EQ(failureOf(*makeHttpClient(), get(address)).first, HttpErrorKind::invalidAddress) << address;
  }
  HttpRequest request = get("http://127.0.0.1/");
  request.headers = {{"X-Injected", "a\r\nHost: elsewhere"}};
  EXPECT_THROW(makeHttpClient()->send(request), std::invalid_argument);
}

TEST(HttpClientTest, ARefusedConnectionFailsWithLibcurlsDescription) {
  asio::io_context io;
  std::uint16_t port = 0;
  {
    asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = closed.local_endpoint().port();
  }
  const auto [kind, message] = failureOf(*makeHttpClient(), get("http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_EQ(kind, HttpErrorKind::transferFailed);
  EXPECT_THAT(message, HasSubstr("127.0.0.1"));
}

TEST(HttpClientTest, ProxiesNamedInTheEnvironmentAreIgnored) {
  LoopbackHttpServer server([](const LoopbackHttpRequest&) { return LoopbackHttpResponse::with(200, "direct"); });
  // A proxy that does not exist: a client that used it would fail.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  const auto response = makeHttpClient()->send(get(server.url("/")));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(response.body, "direct");
}

TEST(HttpClientTest, OneClientServesSeveralThreadsAtOnce) {
  LoopbackHttpServer server(
      [](const LoopbackHttpRequest& request) { return LoopbackHttpResponse::with(200, request.target); });
  auto client = makeHttpClient();
  std::vector<std::future<std::string>> results;
  for (int index = 0; index < 8; ++index) {
    results.push_back(std::async(
        std::launch::async, [&, index] { return client->send(get(server.url("/" + std::to_string(index)))).body; }));
  }
  for (int index = 0; index < 8; ++index) EXPECT_EQ(results[index].get(), "/" + std::to_string(index));
}

}  // namespace
}  // namespace hearthwall

namespace hearthwall {
namespace {

TEST(HttpsFetcherTest, ATotalLimitEndsATransferThatNeverCompletes) {
  // The headers and the first bytes arrive, the rest never does: only a limit on the whole
  // transfer ends it while the idle limit is still a minute away.
  LoopbackHttpServer server(
      [](const LoopbackHttpRequest&) {
        auto response = LoopbackHttpResponse::with(200, "partial");
        response.announcedLength = 1000;
        response.keepOpen = true;
        return response;
      },
      LoopbackHttpServer::Scheme::https);
  HttpsFetchOptions options;
  options.caFile = server.certificateFile();
  options.idleTimeoutSeconds = 60;
  options.totalTimeoutSeconds = 1;
  const auto fetcher = makeHttpsFetcher(options);
  try {
    fetcher->get(*URL::parse(server.url("/list.txt")));
    FAIL() << "an incomplete transfer was returned";
  } catch (const HttpsFetchError& error) {
    EXPECT_EQ(error.kind(), HttpsFetchErrorKind::transferFailed);
  }
}

TEST(HttpsFetcherTest, AThreadTheSystemRefusesIsThisComputersShortage) {
  // libcurl looks names up on a thread of its own. In a child serving as a user of its own, allowed
  // no task beyond itself, that thread is refused: the fetch must say so as a shortage
  // (std::system_error, EAGAIN), not as a list address that failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as a user of its own";
  const int status = runWithTaskLimit(1, [] {
    HttpsFetchOptions options;
    options.totalTimeoutSeconds = 5;  // should the lookup run after all
    try {
      makeHttpsFetcher(options)->get(*URL::parse("https://hearthwall-test.invalid/list.txt"));
      return 1;
    } catch (const std::system_error& error) {
      return error.code() == std::errc::resource_unavailable_try_again ? 0 : 4;
    } catch (...) {
      return 2;
    }
  });
  ASSERT_FALSE(WIFSIGNALED(status)) << "the fetch never returned";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: fetched; 2: another exception (the transfer's own failure); 4: another "
                                       "code; 125: no user of its own";
}

}  // namespace
}  // namespace hearthwall
