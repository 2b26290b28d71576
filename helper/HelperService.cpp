#include "helper/HelperService.h"

#include <exception>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "base/ResourceFailure.h"
#include "base/UTF8.h"
#include "core/Constants.h"
#include "platform/Memory.h"

#ifndef HEARTHWALL_HELPER_VERSION
#define HEARTHWALL_HELPER_VERSION ""
#endif

namespace hearthwall {

namespace {

// A reply's document. The empty blob a failed encoding gives tells the app only that it could not
// be read; the log says which reply it was.
template <class T>
HelperBlob encodeReply(Logger& log, const T& value, const char* what) {
  HelperBlob blob = HelperCoding::encode(value);
  if (blob.empty()) log.error(formatLog("Couldn't encode the %s reply", what));
  return blob;
}

}  // namespace

std::string helperVersion() {
  const std::string version = HEARTHWALL_HELPER_VERSION;
  return version.empty() ? "unknown" : version;
}

std::shared_ptr<HelperService> HelperService::create(std::shared_ptr<FilterOperations> filter,
                                                     asio::any_io_executor executor, Options options) {
  return std::shared_ptr<HelperService>(new HelperService(std::move(filter), std::move(executor), std::move(options)));
}

HelperService::HelperService(std::shared_ptr<FilterOperations> filter, asio::any_io_executor executor, Options options)
    : filter_(std::move(filter)),
      executor_(std::move(executor)),
      logger_(options.logger ? std::move(options.logger)
                             : makeSystemLogger(std::string(HearthwallConstants::helperBundleIdentifier), "service")),
      clock_(options.clock ? *options.clock : systemClock()),
      startedAt_(clock_.now()),
      firewall_(
          options.readFirewallState ? std::move(options.readFirewallState)
                                    : [] { return std::string(FirewallState::unknown); },
          clock_),
      configurationApplied_(std::move(options.configurationApplied)) {}

HelperService::~HelperService() = default;

void HelperService::spawn(asio::awaitable<void> task) {
  // A task that fails past its own handling (memory ran short as it replied) lets its reply go
  // unsent, and the control socket says so; this says why.
  asio::co_spawn(executor_, std::move(task), [logger = logger_](const std::exception_ptr& error) {
    if (!error) return;
    // Thrown from here, it would leave the event loop's run.
    try {
      logger->error(formatLog("Couldn't finish a request: %s", describeFailure(error).c_str()));
    } catch (const std::exception&) {
      // No memory even for the line.
    }
  });
}

void HelperService::getStatus(Reply reply) { spawn(statusTask(shared_from_this(), helperVersion(), std::move(reply))); }

void HelperService::applyConfiguration(HelperBlob configuration, Reply reply) {
  const std::size_t size = configuration.size();
  spawn(applyTask(shared_from_this(), std::move(configuration), size, std::move(reply)));
}

void HelperService::refuseConfiguration(std::size_t declaredSize, Reply reply) {
  spawn(applyTask(shared_from_this(), std::nullopt, declaredSize, std::move(reply)));
}

void HelperService::fetchQueryLog(HelperBlob request, Reply reply) {
  spawn(fetchTask(shared_from_this(), std::move(request), HelperRequests::malformedQueryLogPage(),
                  &FilterOperations::queryLog, std::move(reply)));
}

void HelperService::fetchQueryStats(HelperBlob request, Reply reply) {
  spawn(fetchTask(shared_from_this(), std::move(request), HelperRequests::malformedStatsReply(),
                  &FilterOperations::queryStats, std::move(reply)));
}

void HelperService::refreshBlocklists(Reply reply) { spawn(refreshTask(shared_from_this(), std::move(reply))); }

asio::awaitable<void> HelperService::statusTask(std::shared_ptr<HelperService>, std::string version, Reply reply) {
  HelperBlob blob;
  try {
    HelperStatus status = co_await filter_->status(HearthwallConstants::protocolVersion, std::move(version),
                                                   startedAt_);
    // The tool may take seconds; it runs on the blocking thread, not on the event loop.
    auto firewall = offload(blocking_, [this] { return cachedFirewallState(); });
    status.firewallState = co_await std::move(firewall);
    blob = encodeReply(*logger_, status, "status");
  } catch (const std::exception& error) {
    // The app shows an empty reply as a status it couldn't read; the log says why.
    logger_->error(formatLog("Couldn't report the status: %s", describeFailure(error).c_str()));
    blob.clear();
  }
  reply(std::move(blob));
}

asio::awaitable<void> HelperService::applyTask(std::shared_ptr<HelperService>, std::optional<HelperBlob> configuration,
                                               std::size_t size, Reply reply) {
  std::optional<std::string> failure;
  std::size_t devices = 0;
  std::size_t profiles = 0;
  if (const auto refusal = HelperRequests::refuseOversizedConfiguration(size); refusal || !configuration) {
    failure = std::string(HelperRequests::configurationTooLargeMessage);
  } else {
    try {
      // Up to 32 MiB of JSON: decoded on a worker, never on the event loop. The blob goes with
      // the job and is freed there, so it is not held while the filter service works.
      auto decoding = offload(
          decoding_, [blob = std::move(*configuration)] { return HelperCoding::decode<FilterConfiguration>(blob); });
      configuration.reset();
      FilterConfiguration decoded = co_await std::move(decoding);
      devices = decoded.devices.size();
      profiles = decoded.profiles.size();
      co_await filter_->apply(std::move(decoded));
    } catch (const std::exception& error) {
      // A decoder's message may quote the offending token: keep the log and the reply small.
      failure = UTF8::truncated(error.what(), maxFailureMessageBytes);
    }
    // What the document and the rules it replaced took goes back to the system before the reply
    // lets the next configuration be read: applies in a row must not stack up.
    auto trimming = offload(decoding_, [] { returnFreeMemory(); });
    co_await std::move(trimming);
  }
  if (failure) {
    logger_->error(formatLog("Rejected configuration: %s", failure->c_str()));
    reply(encodeReply(*logger_, HelperReply::failure(*failure), "configuration"));
  } else {
    logger_->info(formatLog("Applied configuration: %ld devices, %ld profiles", static_cast<long>(devices),
                            static_cast<long>(profiles)));
    if (configurationApplied_) configurationApplied_();
    reply(encodeReply(*logger_, HelperReply::success(), "configuration"));
  }
}

template <class Result>
asio::awaitable<void> HelperService::fetchTask(std::shared_ptr<HelperService>, HelperBlob request, Result malformed,
                                               FetchOperation<Result> operation, Reply reply) {
  const auto decoded = HelperRequests::decodeQueryLogRequest(request);
  if (!decoded) {
    reply(encodeReply(*logger_, malformed, "query log"));
    co_return;
  }
  Result result;
  try {
    result = co_await (filter_.get()->*operation)(*decoded);
  } catch (const std::exception& error) {
    result = Result{};
    result.error = error.what();
  }
  reply(encodeReply(*logger_, result, "query log"));
}

asio::awaitable<void> HelperService::refreshTask(std::shared_ptr<HelperService>, Reply reply) {
  try {
    co_await filter_->refreshBlocklists();
  } catch (const std::exception&) {
    // Each list's outcome shows in the status; the request itself always succeeds.
  }
  reply(encodeReply(*logger_, HelperReply::success(), "refresh"));
}

}  // namespace hearthwall
