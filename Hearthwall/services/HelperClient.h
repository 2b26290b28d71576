#pragma once
// The app's only way to talk to the daemon: its five operations as asynchronous calls that take
// and return the shared payload records. Each call encodes its request on the main thread (a
// request that cannot be encoded fails without a connection), exchanges one request and reply on
// a connection of its own on a worker, reads the reply and completes exactly once on the main
// thread. Nothing is cached, retried or logged between calls; several may run at once.
//
// Every call has a time limit on the main executor's clock, counted from the moment a worker takes
// the call and sends its request: a daemon that accepts the connection and never answers ends the
// call with "The Hearthwall helper did not answer in time." rather than leaving its caller waiting
// for good. A reply that arrives after the limit is dropped. The workers are shared (prompts,
// scans, router calls), so the wait for one is bounded apart: a call that no worker took within
// `workerWaitLimit` ends with appBusy and is never sent, which says nothing about the daemon.
//
// Errors a call completes with: HelperClientError rejected (the daemon's refusal, or "Unknown
// error"), emptyReply, appBusy, the connection's own HelperClientError (connectFailed,
// untrustedPeer, noReply, timedOut, ...), EncodingError and DecodingError. Main thread only.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "Hearthwall/services/BackgroundWork.h"
#include "Hearthwall/services/HelperTransport.h"
#include "Hearthwall/services/Outcome.h"
#include "core/FilterConfiguration.h"
#include "core/HelperPayloads.h"
#include "core/QueryLogPayloads.h"

namespace hearthwall {

class HelperClient {
 public:
  // The limit of a status, apply, query-log or statistics call: a little over the 10 s the daemon
  // gives a peer to send its request, and far over what a working daemon takes to answer.
  static constexpr std::chrono::milliseconds callTimeLimit{15'000};
  // A refresh replies only once every category list has been downloaded again, and each download
  // may run while it keeps receiving.
  static constexpr std::chrono::milliseconds refreshTimeLimit{600'000};
  // How long a call may wait for a free worker before it gives up unsent.
  static constexpr std::chrono::milliseconds workerWaitLimit{15'000};

  template <class T>
  using Completion = std::function<void(Outcome<T>)>;

  // `work` (its worker and main executor) must outlive the client and its calls.
  HelperClient(std::shared_ptr<HelperTransport> transport, BackgroundWork& work)
      : transport_(std::move(transport)), work_(work) {}

  // The daemon's status.
  void status(Completion<HelperStatus> done);
  // Applies a configuration; succeeds when the daemon accepted it.
  void apply(const FilterConfiguration& configuration, Completion<void> done);
  // The entries of one page of the query log.
  void queryLog(const QueryLogRequest& request, Completion<std::vector<QueryLogEntry>> done);
  // The statistics of the lookups the request selects (their `error` is always absent).
  void queryStats(const QueryLogRequest& request, Completion<QueryStats> done);
  // Downloads every category list again; completes once the daemon has.
  void refreshBlocklists(Completion<void> done);

 private:
  // One exchange under a time limit from its sending on, and under the wait limit before it; `done`
  // gets the reply blob or the error, exactly once.
  void exchange(HelperOperation operation, HelperBlob body, std::chrono::milliseconds limit,
                Completion<HelperBlob> done);
  // Encodes the request first; its failure completes the call without a connection.
  template <class Request>
  void exchangeEncoded(HelperOperation operation, const Request& request, Completion<HelperBlob> done);

  std::shared_ptr<HelperTransport> transport_;
  BackgroundWork& work_;
};

}  // namespace hearthwall
