// Real downloads through libcurl from a loopback HTTPS server that a test authority certified.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <memory>

#include "HearthwallDNS/BlocklistManager.h"
#include "TlsTestServer.h"
#include "platform/HttpsFetcher.h"

namespace hearthwall {
namespace {

class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new TlsTestServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  static std::shared_ptr<HttpsFetcher> fetcher(std::size_t limit = BlocklistManager::maxDownloadBytes,
                                               std::string caFile = server->caFile()) {
    auto options = BlocklistManager::downloadOptions();
    options.caFile = std::move(caFile);
    options.maxBodyBytes = limit;
    options.idleTimeoutSeconds = 10;
    return makeHttpsFetcher(options);
  }

  // The manager's download of `address` through `with`, run to completion.
  std::string download(std::string_view address, std::shared_ptr<HttpsFetcher> with = fetcher()) {
    auto result = asio::co_spawn(io, BlocklistManager::download(*URL::parse(address), std::move(with)),
                                 asio::use_future);
    io.restart();
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
    return result.get();
  }

  template <class Call>
  static std::string failureOf(Call&& call) {
    try {
      call();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no failure";
  }

  static TlsTestServer* server;
  // One loop for the whole program, as the daemon keeps its own: the download threads are the
  // library's and outlive every test, and a download thread may still be inside its post of a
  // finished download's completion when the test that waited for it ends. A loop of the test's
  // own would be destroyed under it.
  static inline asio::io_context& io = *new asio::io_context;
};

TlsTestServer* DownloadTest::server = nullptr;

TEST_F(DownloadTest, GivesTheBodyOfA200) {
  server->serveBody("list.txt", "0.0.0.0 ads.example.com\n");
  EXPECT_EQ(download(server->url("list.txt")), "0.0.0.0 ads.example.com\n");
  // The scheme is compared without regard to case.
  EXPECT_EQ(download("HTTPS://127.0.0.1:" + std::to_string(server->port()) + "/list.txt"), "0.0.0.0 ads.example.com\n");
}

TEST_F(DownloadTest, OtherStatusesAreRefusedWithTheirCode) {
  server->serve("gone", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
  server->serve("moved", "HTTP/1.0 301 Moved\r\nContent-Length: 0\r\n\r\n");  // no Location to follow
  EXPECT_EQ(failureOf([&] { download(server->url("gone")); }), "The list server answered HTTP 404.");
  EXPECT_EQ(failureOf([&] { download(server->url("moved")); }), "The list server answered HTTP 301.");
}

TEST_F(DownloadTest, PlainHttpIsNeverContacted) {
  asio::ip::tcp::acceptor plain(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(plain.local_endpoint().port());
  EXPECT_EQ(failureOf([&] { download("http://127.0.0.1:" + port + "/list.txt"); }),
            "Blocklists must be downloaded over HTTPS.");
  EXPECT_EQ(failureOf([&] { download("/relative/list.txt"); }), "Blocklists must be downloaded over HTTPS.");

  // Nor through a redirect.
  server->serve("to-http",
                "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + port + "/list.txt\r\nContent-Length: 0\r\n\r\n");
  const std::string refusal = failureOf([&] { download(server->url("to-http")); });
  EXPECT_NE(refusal.find("\"http\""), std::string::npos) << refusal;

  plain.non_blocking(true);
  std::error_code error;
  plain.accept(error);
  EXPECT_EQ(error, asio::error::would_block) << "the http listener was contacted";
}

TEST_F(DownloadTest, RedirectsToHttpsAreFollowed) {
  server->serveBody("final.txt", "ads.example.com");
  // The redirect's own body is skipped, not mistaken for the answer.
  server->serve("to-https",
                "HTTP/1.0 302 Found\r\nLocation: " + server->url("final.txt") + "\r\nContent-Length: 5\r\n\r\nmoved");
  EXPECT_EQ(download(server->url("to-https")), "ads.example.com");
}

TEST_F(DownloadTest, OversizeBodiesAreStoppedAtTheLimit) {
  // Announced: refused from the header, before the body.
  server->serve("announced", "HTTP/1.0 200 OK\r\nContent-Length: 67108865\r\n\r\nads.example.com");
  EXPECT_EQ(failureOf([&] { download(server->url("announced")); }), "The list is larger than 64 MB.");

  // Not announced: the transfer stops once one byte more than the limit has arrived.
  const std::string body(2 * 1024 * 1024, 'x');
  server->serveBody("streamed", body, false);
  EXPECT_EQ(failureOf([&] { download(server->url("streamed"), fetcher(1024 * 1024)); }),
            "The list is larger than 64 MB.");
  EXPECT_EQ(download(server->url("streamed"), fetcher(body.size())).size(), body.size());
}

TEST_F(DownloadTest, CertificatesOfAnotherAuthorityAreRefused) {
  server->serveBody("list.txt", "ads.example.com");
  try {
    download(server->url("list.txt"), fetcher(BlocklistManager::maxDownloadBytes, server->strangerCaFile()));
    FAIL() << "an unverified server was trusted";
  } catch (const HttpsFetchError& error) {
    EXPECT_EQ(error.kind(), HttpsFetchErrorKind::transferFailed);
    EXPECT_FALSE(std::string(error.what()).empty());
  }
}

TEST_F(DownloadTest, FetcherRefusesInsecureAddressesItself) {
  auto direct = fetcher();
  try {
    direct->get(*URL::parse("http://127.0.0.1:9/list.txt"));
    FAIL();
  } catch (const HttpsFetchError& error) {
    EXPECT_EQ(error.kind(), HttpsFetchErrorKind::insecureAddress);
  }
}

}  // namespace
}  // namespace hearthwall
