#pragma once
// One libcurl transfer with the settings every HTTP layer of the platform shares: TLS peer and
// host verification always on (only the trusted authorities may be chosen), no signals, and a
// response body collected in memory under a size limit that is enforced while it arrives. Used by
// HttpsFetcher and HttpClient only; the layers above never see libcurl. One transfer belongs to
// the thread that made it and runs once.
#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace hearthwall {

class CurlTransfer {
 public:
  // `maxBodyBytes`: the largest body kept; an announced Content-Length above it is refused before
  // the first byte and one byte more stops the transfer. `caFile`: PEM file of trusted
  // authorities; empty uses the system's store. `bodyOnlyWithStatus`: when not 0, the transfer is
  // stopped at the first body byte of any other status (the status is still reported).
  // `keepStart`: a longer body is no failure; its first `maxBodyBytes` are kept and the transfer
  // stops there (bodyCutShort()).
  CurlTransfer(std::size_t maxBodyBytes, const std::string& caFile, long bodyOnlyWithStatus = 0,
               bool keepStart = false);
  CurlTransfer(const CurlTransfer&) = delete;
  // libcurl's (and OpenSSL's) process-wide set-up, once. The layers call it when they are made,
  // on the thread that makes them: set up on a short-lived worker instead, OpenSSL leaves state
  // behind in that thread's storage when it ends.
  static void initializeOnce();
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Nothing when libcurl could not make a handle (out of memory).
  explicit operator bool() const { return handle_ != nullptr; }
  // For the caller's own options (address, method, protocols, time limits, headers).
  CURL* handle() const { return handle_.get(); }

  CURLcode perform();

  // The body passed the limit (announced or received); the transfer was stopped there.
  bool bodyTooLarge() const { return tooLarge_ || code_ == CURLE_FILESIZE_EXCEEDED; }
  // Under `keepStart`: the body went on past the limit and the transfer was stopped there on
  // purpose; the body kept is complete as far as the caller asked.
  bool bodyCutShort() const { return cutShort_; }
  // The status whose body was refused under `bodyOnlyWithStatus`, or 0.
  long refusedStatus() const { return refusedStatus_; }
  // The final HTTP status, 0 when none arrived.
  long statusCode() const;
  // What went wrong, in libcurl's words (its detailed text when it gave one).
  std::string failureText() const;
  // What this computer ran short of when the transfer failed for it: memory (libcurl's own
  // out-of-memory), or a thread for the name lookup that the system refused, which libcurl reports
  // as a lookup that failed, with the words "getaddrinfo() thread failed to start". Nothing for any
  // other outcome.
  std::optional<std::errc> shortage() const;
  std::string takeBody() { return std::move(body_); }

 private:
  struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
  };
  static std::size_t receive(char* data, std::size_t size, std::size_t count, void* context);

  std::unique_ptr<CURL, EasyDeleter> handle_;
  std::size_t maxBodyBytes_;
  long bodyOnlyWithStatus_;
  bool keepStart_;
  std::string body_;
  bool tooLarge_ = false;
  bool cutShort_ = false;
  long refusedStatus_ = 0;
  CURLcode code_ = CURLE_OK;
  char errorText_[CURL_ERROR_SIZE] = {};
};

}  // namespace hearthwall
