#include "platform/HttpsFetcher.h"

#include <curl/curl.h>

#include <cstdint>
#include <mutex>

namespace hearthwall {

namespace {

void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

struct Transfer {
  CURL* handle = nullptr;
  std::size_t maxBodyBytes = 0;
  std::string body;
  bool tooLarge = false;
  // Status of a response whose body was refused because the status was not 200.
  long refusedStatus = 0;
};

// Stops the transfer (by taking fewer bytes than offered) as soon as the body can no longer be
// used: a status other than 200 (its body is never read), or one byte past the limit.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    transfer.refusedStatus = status;
    return 0;
  }
  if (length > transfer.maxBodyBytes - transfer.body.size()) {
    transfer.tooLarge = true;
    return 0;
  }
  if (transfer.body.capacity() == 0) {
    // Growing by doubling would hold up to twice the body at the end; take the announced size.
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<std::uint64_t>(announced) <= transfer.maxBodyBytes) {
      transfer.body.reserve(static_cast<std::size_t>(announced));
    }
  }
  transfer.body.append(data, length);
  return length;
}

class CurlHttpsFetcher final : public HttpsFetcher {
 public:
  explicit CurlHttpsFetcher(HttpsFetchOptions options) : options_(std::move(options)) { initializeCurlOnce(); }

  HttpsResponse get(const URL& url) override {
    if (url.scheme() != "https") {
      throw HttpsFetchError(HttpsFetchErrorKind::insecureAddress, "Only https addresses are fetched.");
    }
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) throw HttpsFetchError(HttpsFetchErrorKind::transferFailed, "Couldn't start a download.");
    CURL* curl = handle.get();

    Transfer transfer;
    transfer.handle = curl;
    transfer.maxBodyBytes = options_.maxBodyBytes;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.absoluteString().c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // https only, also for every redirect: a list must never arrive over plain http.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options_.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.caFile.c_str());
    if (!options_.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.userAgent.c_str());
    // An idle limit rather than a total one: a large list on a slow line may take its time as long
    // as bytes keep arriving.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options_.idleTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options_.idleTimeoutSeconds);
    // No content coding is asked for, so an announced length is the body's length and the limit
    // can refuse it before the first byte.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(curl);
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      throw HttpsFetchError(HttpsFetchErrorKind::bodyTooLarge, "The response body is larger than allowed.");
    }
    if (transfer.refusedStatus != 0) return HttpsResponse{transfer.refusedStatus, {}};
    if (code != CURLE_OK) {
      const std::string text = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code));
      throw HttpsFetchError(HttpsFetchErrorKind::transferFailed, text);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) transfer.body.clear();
    return HttpsResponse{status, std::move(transfer.body)};
  }

 private:
  HttpsFetchOptions options_;
};

}  // namespace

std::shared_ptr<HttpsFetcher> makeHttpsFetcher(HttpsFetchOptions options) {
  return std::make_shared<CurlHttpsFetcher>(std::move(options));
}

}  // namespace hearthwall
