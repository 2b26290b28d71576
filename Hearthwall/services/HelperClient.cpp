#include "Hearthwall/services/HelperClient.h"

#include <atomic>
#include <optional>
#include <utility>

#include "platform/HelperSocket.h"

namespace hearthwall {

namespace {

[[noreturn]] void emptyReply() {
  throw HelperClientError(HelperClientErrorKind::emptyReply, "The Hearthwall helper returned an empty reply.");
}

[[noreturn]] void rejected(const std::optional<std::string>& message) {
  throw HelperClientError(HelperClientErrorKind::rejected, message.value_or("Unknown error"));
}

// The outcome of a command's reply: success, or the daemon's refusal.
void readCommandReply(const HelperBlob& blob) {
  const auto reply = HelperCoding::decode<HelperReply>(blob);
  if (!reply.ok) rejected(reply.message);
}

// Completes `done` with what `read` makes of the reply blob, or with the call's error. `done` is
// called outside the try, so an error it throws is never taken for the reply's.
template <class T, class Read>
void deliver(Outcome<HelperBlob> reply, Read read, const HelperClient::Completion<T>& done) {
  if (!reply.ok()) {
    done(Outcome<T>::failure(reply.error()));
    return;
  }
  auto readReply = [&] { return read(reply.value()); };
  done(Outcome<T>::capture(readReply));
}

std::exception_ptr appBusy() {
  return std::make_exception_ptr(
      HelperClientError(HelperClientErrorKind::appBusy, "Hearthwall is too busy to reach its helper right now."));
}

std::exception_ptr timedOut() {
  return std::make_exception_ptr(
      HelperClientError(HelperClientErrorKind::timedOut, "The Hearthwall helper did not answer in time."));
}

// One call in flight: whichever of the reply and its current limit comes first completes it.
struct PendingCall {
  HelperClient::Completion<HelperBlob> done;
  // The wait limit until a worker takes the call, then the time limit. Main thread only.
  MainExecutor::TaskID limit = 0;
  // Set once, by whichever comes first: a worker taking the call (its request then goes out) or
  // the wait limit (it never will).
  std::atomic<bool> decided{false};

  void finish(Outcome<HelperBlob> outcome) {
    if (!done) return;
    auto callback = std::exchange(done, nullptr);
    callback(std::move(outcome));
  }
};

}  // namespace

void HelperClient::exchange(HelperOperation operation, HelperBlob body, std::chrono::milliseconds limit,
                            Completion<HelperBlob> done) {
  auto pending = std::make_shared<PendingCall>();
  pending->done = std::move(done);
  MainExecutor& main = work_.main();
  pending->limit = main.postAfter(workerWaitLimit, [pending] {
    if (!pending->decided.exchange(true)) pending->finish(Outcome<HelperBlob>::failure(appBusy()));
  });
  work_.run(
      [transport = transport_, operation, body = std::move(body), limit, pending,
       &main]() -> std::optional<HelperBlob> {
        if (pending->decided.exchange(true)) return std::nullopt;
        // Posted before the reply's completion, so it runs first on the main thread.
        main.post([pending, limit, &main] {
          main.cancel(pending->limit);
          pending->limit = main.postAfter(limit,
                                          [pending] { pending->finish(Outcome<HelperBlob>::failure(timedOut())); });
        });
        return transport->exchange(operation, body, limit);
      },
      [pending, &main](Outcome<std::optional<HelperBlob>> reply) {
        if (reply.ok() && !reply.value()) return;  // gave up waiting for a worker: already finished
        main.cancel(pending->limit);
        pending->finish(reply.ok() ? Outcome<HelperBlob>::success(std::move(*reply.value()))
                                   : Outcome<HelperBlob>::failure(reply.error()));
      });
}

template <class Request>
void HelperClient::exchangeEncoded(HelperOperation operation, const Request& request, Completion<HelperBlob> done) {
  HelperBlob body;
  try {
    const std::string text = encodeDocument(request);
    body.assign(text.begin(), text.end());
  } catch (...) {
    // Still completes on a later turn of the main thread, as every call does.
    work_.main().post(
        [done = std::move(done), error = std::current_exception()] { done(Outcome<HelperBlob>::failure(error)); });
    return;
  }
  exchange(operation, std::move(body), callTimeLimit, std::move(done));
}

void HelperClient::status(Completion<HelperStatus> done) {
  exchange(HelperOperation::getStatus, {}, callTimeLimit, [done = std::move(done)](Outcome<HelperBlob> reply) {
    deliver<HelperStatus>(
        std::move(reply),
        [](const HelperBlob& blob) {
          if (blob.empty()) emptyReply();
          return HelperCoding::decode<HelperStatus>(blob);
        },
        done);
  });
}

void HelperClient::apply(const FilterConfiguration& configuration, Completion<void> done) {
  exchangeEncoded(HelperOperation::applyConfiguration, configuration,
                  [done = std::move(done)](Outcome<HelperBlob> reply) {
                    deliver<void>(
                        std::move(reply),
                        [](const HelperBlob& blob) {
                          if (blob.empty()) emptyReply();
                          readCommandReply(blob);
                        },
                        done);
                  });
}

void HelperClient::queryLog(const QueryLogRequest& request, Completion<std::vector<QueryLogEntry>> done) {
  exchangeEncoded(HelperOperation::fetchQueryLog, request, [done = std::move(done)](Outcome<HelperBlob> reply) {
    deliver<std::vector<QueryLogEntry>>(
        std::move(reply),
        [](const HelperBlob& blob) {
          if (blob.empty()) emptyReply();
          auto page = HelperCoding::decode<QueryLogPage>(blob);
          if (page.error) rejected(page.error);
          return std::move(page.entries);
        },
        done);
  });
}

void HelperClient::queryStats(const QueryLogRequest& request, Completion<QueryStats> done) {
  exchangeEncoded(HelperOperation::fetchQueryStats, request, [done = std::move(done)](Outcome<HelperBlob> reply) {
    deliver<QueryStats>(
        std::move(reply),
        [](const HelperBlob& blob) {
          if (blob.empty()) emptyReply();
          auto stats = HelperCoding::decode<QueryStats>(blob);
          if (stats.error) rejected(stats.error);
          return stats;
        },
        done);
  });
}

void HelperClient::refreshBlocklists(Completion<void> done) {
  // An empty reply goes to the decoder like any other: it is not a document.
  exchange(
      HelperOperation::refreshBlocklists, {}, refreshTimeLimit,
      [done = std::move(done)](Outcome<HelperBlob> reply) { deliver<void>(std::move(reply), readCommandReply, done); });
}

}  // namespace hearthwall
