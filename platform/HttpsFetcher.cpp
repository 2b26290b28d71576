#include "platform/HttpsFetcher.h"

#include <system_error>

#include "platform/CurlTransfer.h"

namespace hearthwall {

namespace {

class CurlHttpsFetcher final : public HttpsFetcher {
 public:
  explicit CurlHttpsFetcher(HttpsFetchOptions options) : options_(std::move(options)) {
    CurlTransfer::initializeOnce();
  }

  HttpsResponse get(const URL& url) override {
    if (url.scheme() != "https") {
      throw HttpsFetchError(HttpsFetchErrorKind::insecureAddress, "Only https addresses are fetched.");
    }
    // Only a 200's body is read; any other status stops the transfer at its first body byte.
    CurlTransfer transfer(options_.maxBodyBytes, options_.caFile, 200);
    if (!transfer) throw HttpsFetchError(HttpsFetchErrorKind::transferFailed, "Couldn't start a download.");
    CURL* curl = transfer.handle();

    curl_easy_setopt(curl, CURLOPT_URL, url.absoluteString().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // https only, also for every redirect: a list must never arrive over plain http.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.maxRedirects);
    if (!options_.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.userAgent.c_str());
    // Mainly an idle limit: a large list on a slow line may take its time as long as bytes keep
    // arriving, up to a generous total limit when one is set.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options_.idleTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options_.idleTimeoutSeconds);
    if (options_.totalTimeoutSeconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, options_.totalTimeoutSeconds);

    const CURLcode code = transfer.perform();
    if (transfer.bodyTooLarge()) {
      throw HttpsFetchError(HttpsFetchErrorKind::bodyTooLarge, "The response body is larger than allowed.");
    }
    if (transfer.refusedStatus() != 0) return HttpsResponse{transfer.refusedStatus(), {}};
    if (const auto shortage = transfer.shortage()) {
      // This computer's shortage, not the list's address failing: the caller says it in its words.
      throw std::system_error(std::make_error_code(*shortage), transfer.failureText());
    }
    if (code != CURLE_OK) throw HttpsFetchError(HttpsFetchErrorKind::transferFailed, transfer.failureText());
    const long status = transfer.statusCode();
    return HttpsResponse{status, status == 200 ? transfer.takeBody() : std::string()};
  }

 private:
  HttpsFetchOptions options_;
};

}  // namespace

std::shared_ptr<HttpsFetcher> makeHttpsFetcher(HttpsFetchOptions options) {
  return std::make_shared<CurlHttpsFetcher>(std::move(options));
}

}  // namespace hearthwall
