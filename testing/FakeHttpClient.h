#pragma once
// An HTTP client for tests that sends nothing: it keeps every request it is given and answers
// through the test's responder (which may throw HttpError to stand for a failed transfer). Any
// thread may use it.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/HttpClient.h"

namespace hearthwall {

class FakeHttpClient final : public HttpClient {
 public:
  using Responder = std::function<HttpResponse(const HttpRequest&)>;

  // Without a responder every request gets an empty 200.
  explicit FakeHttpClient(Responder responder = {}) : responder_(std::move(responder)) {}

  void setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }

  HttpResponse send(const HttpRequest& request) override {
    Responder responder;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      responder = responder_;
    }
    return responder ? responder(request) : HttpResponse{200, {}};
  }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  Responder responder_;
  std::vector<HttpRequest> requests_;
};

}  // namespace hearthwall
