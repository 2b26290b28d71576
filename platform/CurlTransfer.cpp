#include "platform/CurlTransfer.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace hearthwall {

void CurlTransfer::initializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransfer::CurlTransfer(std::size_t maxBodyBytes, const std::string& caFile, long bodyOnlyWithStatus, bool keepStart)
    : maxBodyBytes_(maxBodyBytes), bodyOnlyWithStatus_(bodyOnlyWithStatus), keepStart_(keepStart) {
  initializeOnce();
  handle_.reset(curl_easy_init());
  if (!handle_) return;
  CURL* curl = handle_.get();
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText_);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // No content coding is asked for, so an announced length is the body's length and the limit
  // can refuse it before the first byte (unless the start of a longer body is wanted).
  if (!keepStart) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBodyBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlTransfer::receive);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
}

CURLcode CurlTransfer::perform() {
  code_ = curl_easy_perform(handle_.get());
  return code_;
}

long CurlTransfer::statusCode() const {
  long status = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string CurlTransfer::failureText() const {
  return errorText_[0] != '\0' ? std::string(errorText_) : std::string(curl_easy_strerror(code_));
}

std::optional<std::errc> CurlTransfer::shortage() const {
  if (code_ == CURLE_OUT_OF_MEMORY) return std::errc::not_enough_memory;
  // libcurl gives no code of its own for a refused thread, only these words.
  constexpr std::string_view refusedThread = "thread failed to start";
  if (code_ == CURLE_COULDNT_RESOLVE_HOST && std::string_view(errorText_).ends_with(refusedThread)) {
    return std::errc::resource_unavailable_try_again;
  }
  return std::nullopt;
}

// Stops the transfer (by taking fewer bytes than offered) as soon as the body can no longer be
// used: a refused status (its body is never read), or one byte past the limit.
std::size_t CurlTransfer::receive(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<CurlTransfer*>(context);
  const std::size_t length = size * count;
  if (transfer.bodyOnlyWithStatus_ != 0) {
    const long status = transfer.statusCode();
    if (status != transfer.bodyOnlyWithStatus_) {
      transfer.refusedStatus_ = status;
      return 0;
    }
  }
  if (transfer.body_.capacity() == 0) {
    // Growing by doubling would hold up to twice the body at the end; take the announced size.
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0) {
      transfer.body_.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(announced), transfer.maxBodyBytes_)));
    }
  }
  const std::size_t room = transfer.maxBodyBytes_ - transfer.body_.size();
  if (length > room) {
    if (transfer.keepStart_) {
      transfer.body_.append(data, room);
      transfer.cutShort_ = true;
    } else {
      transfer.tooLarge_ = true;
    }
    return 0;
  }
  transfer.body_.append(data, length);
  return length;
}

}  // namespace hearthwall
