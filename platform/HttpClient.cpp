#include "platform/HttpClient.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "platform/CurlTransfer.h"

namespace hearthwall {

namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

bool hasHeader(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const HttpHeader& header) { return sameName(header.name, name); });
}

void append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw HttpError(HttpErrorKind::transferFailed, "Couldn't start a request.");
  (void)list.release();
  list.reset(grown);
}

// The caller's headers, and libcurl's own defaults switched off ("Name:" removes a header curl
// would add): nothing beyond what the caller asked for and what HTTP needs goes out.
HeaderList headerList(const HttpRequest& request) {
  HeaderList list;
  for (const auto& header : request.headers) {
    const auto breaks = [](const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; };
    if (header.name.empty() || header.name.find(':') != std::string::npos || breaks(header.name) ||
        breaks(header.value)) {
      throw std::invalid_argument("An HTTP header name or value is malformed.");
    }
    // "Name;" is libcurl's way of sending a header whose value is empty.
    append(list, header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (!hasHeader(request, "Accept")) append(list, "Accept:");
  append(list, "Expect:");
  if (request.method == HttpMethod::post && !hasHeader(request, "Content-Type")) append(list, "Content-Type:");
  return list;
}

void checkAddress(const HttpRequest& request) {
  const auto scheme = request.url.scheme();
  const auto host = request.url.host();
  if ((scheme != "http" && scheme != "https") || !host || host->empty()) {
    throw HttpError(HttpErrorKind::invalidAddress, "The address is not an http or https address.");
  }
  if (scheme == "http" && !request.allowPlainHttp) {
    throw HttpError(HttpErrorKind::insecureAddress, "Plain http is not allowed for this request.");
  }
}

// How libcurl says that the peer answered in something other than HTTP: a first line that is no
// status line reads as HTTP/0.9, which is refused as an unsupported protocol ("Received HTTP/0.9
// when not allowed"); a status line or header that does not parse is a weird server reply. The
// address's own scheme was checked before sending, so an unsupported protocol can only mean the
// answer.
bool isNotHttp(CURLcode code) { return code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY; }

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) { CurlTransfer::initializeOnce(); }

  HttpResponse send(const HttpRequest& request) override {
    checkAddress(request);
    const HeaderList headers = headerList(request);
    CurlTransfer transfer(request.maxResponseBytes, options_.caFile, 0, request.truncateLongerBody);
    if (!transfer) throw HttpError(HttpErrorKind::transferFailed, "Couldn't start a request.");
    CURL* curl = transfer.handle();

    const char* protocols = request.allowPlainHttp ? "http,https" : "https";
    curl_easy_setopt(curl, CURLOPT_URL, request.url.absoluteString().c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy name switches off the proxy variables of the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // 0 would mean "no limit" to libcurl.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.timeout.count())));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == HttpMethod::post) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = transfer.perform();
    if (transfer.bodyCutShort()) return HttpResponse{transfer.statusCode(), transfer.takeBody()};
    if (transfer.bodyTooLarge()) throw HttpError(HttpErrorKind::tooLarge, "The response is larger than allowed.");
    if (code == CURLE_OPERATION_TIMEDOUT) throw HttpError(HttpErrorKind::timedOut, "The request timed out.");
    if (isNotHttp(code)) throw HttpError(HttpErrorKind::notHttp, transfer.failureText());
    if (code != CURLE_OK) throw HttpError(HttpErrorKind::transferFailed, transfer.failureText());
    return HttpResponse{transfer.statusCode(), transfer.takeBody()};
  }

 private:
  HttpClientOptions options_;
};

}  // namespace

std::shared_ptr<HttpClient> makeHttpClient(HttpClientOptions options) {
  return std::make_shared<CurlHttpClient>(std::move(options));
}

}  // namespace hearthwall
