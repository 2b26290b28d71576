#include "Hearthwall/services/HelperManager.h"

#include "Hearthwall/services/HelperTransport.h"
#include "core/Constants.h"
#include "platform/HelperSocket.h"

namespace hearthwall {

namespace {

void call(const HelperManager::Done& done) {
  if (done) done();
}

// Why a change of the unit failed, and the unit file state read right after it.
struct ChangeFailure {
  std::string description;
  std::optional<std::string> fileStateAfter;
};

}  // namespace

std::shared_ptr<HelperManager> HelperManager::make(BackgroundWork& work, Dependencies dependencies) {
  if (!dependencies.logger) {
    dependencies.logger = makeSystemLogger(std::string(HearthwallConstants::appBundleIdentifier), "helper");
  }
  return std::shared_ptr<HelperManager>(new HelperManager(work, std::move(dependencies)));
}

HelperManager::HelperManager(BackgroundWork& work, Dependencies dependencies)
    : work_(work), dependencies_(std::move(dependencies)) {}

void HelperManager::refresh(Done done) {
  const std::uint64_t generation = ++refreshGeneration_;
  lastRefreshBegan_ = dependencies_.clock->uptime();
  work_.run(
      [manager = dependencies_.serviceManager, unit = dependencies_.unit] { return manager->unitFileState(unit); },
      [weak = weak(), generation, done = std::move(done)](Outcome<std::optional<std::string>> fileState) {
        if (const auto self = weak.lock()) self->afterUnitFileState(generation, std::move(fileState), done);
      });
}

void HelperManager::afterUnitFileState(std::uint64_t generation, Outcome<std::optional<std::string>> fileState,
                                       Done done) {
  if (generation != refreshGeneration_) return finishRefresh(generation, std::move(done));
  if (!fileState.ok()) {
    // No service manager to ask (no system bus, or no systemd on it): a daemon started by hand may
    // still answer; otherwise the reason is one the user can read.
    const auto failure = fileState.errorAs<ServiceManagerError>();
    const bool noSystemd = failure && failure->kind() == ServiceManagerErrorKind::busUnavailable;
    return askDaemon(generation,
                     noSystemd ? HelperState::noServiceManager() : HelperState::error(fileState.errorDescription()),
                     std::move(done));
  }
  if (!fileState.value()) {
    // No unit installed: the daemon may run from a build tree (make run). Only its silence means
    // the unit is missing.
    return askDaemon(generation, HelperState::fromUnitFileState(std::nullopt), std::move(done));
  }
  if (auto mapped = HelperState::fromUnitFileState(fileState.value())) {
    // Stopped at the service manager: the earlier-daemon finding stays as it was.
    state_.set(std::move(*mapped));
    return finishRefresh(generation, std::move(done));
  }
  askDaemon(generation, std::nullopt, std::move(done));
}

void HelperManager::askDaemon(std::uint64_t generation, std::optional<HelperState> unanswered, Done done) {
  dependencies_.client->status(
      [weak = weak(), generation, unanswered = std::move(unanswered), done](Outcome<HelperStatus> status) mutable {
        if (const auto self = weak.lock()) {
          self->afterStatus(generation, std::move(status), std::move(unanswered), done);
        }
      });
}

void HelperManager::afterStatus(std::uint64_t generation, Outcome<HelperStatus> status,
                                std::optional<HelperState> unanswered, Done done) {
  if (generation != refreshGeneration_) return finishRefresh(generation, std::move(done));
  if (status.ok()) {
    auto& value = status.value();
    const bool current = value.protocolVersion == HearthwallConstants::protocolVersion;
    state_.set(current ? HelperState::running(std::move(value)) : HelperState::outdated(std::move(value)));
  } else if (const auto error = status.errorAs<HelperClientError>();
             error && error->kind() == HelperClientErrorKind::appBusy) {
    // The request never left the app: the daemon is as last seen, and the next refresh asks again.
  } else if (error && error->kind() == HelperClientErrorKind::accessDenied) {
    // A daemon is there and keeps this account out: joining the group is the one thing to do,
    // whatever systemd says of the unit (a daemon started by hand has none).
    const std::string description = status.errorDescription();
    dependencies_.logger->error(formatLog("Helper status call failed: %s", description.c_str()));
    state_.set(HelperState::accessDenied(administratorGroupCommand(dependencies_.userName())));
  } else if (unanswered && error && error->kind() == HelperClientErrorKind::connectFailed) {
    // Nothing installed and nothing listening: no failed call to report, just what is missing.
    state_.set(std::move(*unanswered));
  } else if (error && error->kind() == HelperClientErrorKind::connectFailed) {
    // Installed, and nothing listens: stopped. The socket's own words are for the log; the user
    // is told what it means and how to start it.
    const std::string description = status.errorDescription();
    dependencies_.logger->error(formatLog("Helper status call failed: %s", description.c_str()));
    state_.set(HelperState::stopped());
  } else {
    const std::string description = status.errorDescription();
    dependencies_.logger->error(formatLog("Helper status call failed: %s", description.c_str()));
    state_.set(HelperState::unreachable(description));
  }
  updateLegacyHelper(generation, std::move(done));
}

void HelperManager::updateLegacyHelper(std::uint64_t generation, Done done) {
  const auto& state = state_.get();
  const bool dnsDownWhileOn = state.kind() == HelperState::Kind::running && !state.status()->dnsServerRunning &&
                              state.status()->dnsEnabled != false;
  if (!dnsDownWhileOn) {
    legacyHelper_.set(std::nullopt);
    return finishRefresh(generation, std::move(done));
  }
  work_.run([probe = dependencies_.isLegacyRunning] { return LegacyHelper::detect(probe); },
            [weak = weak(), generation, done = std::move(done)](Outcome<std::optional<LegacyHelper>> found) {
              const auto self = weak.lock();
              if (!self) return;
              if (generation == self->refreshGeneration_) {
                self->legacyHelper_.set(found.ok() ? found.value() : std::nullopt);
              }
              self->finishRefresh(generation, done);
            });
}

void HelperManager::finishRefresh(std::uint64_t generation, Done done) {
  if (generation != refreshGeneration_) {
    // Its result is stale: the caller hears when the newer refresh has said what holds now.
    if (finishedGeneration_ == refreshGeneration_) return call(done);
    awaitingLatest_.push_back(std::move(done));
    return;
  }
  finishedGeneration_ = generation;
  auto waiting = std::move(awaitingLatest_);
  awaitingLatest_.clear();
  call(done);
  for (const auto& caller : waiting) call(caller);
}

std::optional<std::string> HelperManager::filterProblem() const {
  const auto& state = state_.get();
  if (state.kind() != HelperState::Kind::running) return std::nullopt;
  const auto& status = *state.status();
  if (status.dnsEnabled == false || status.dnsServerRunning) return std::nullopt;
  if (const auto& legacy = legacyHelper_.get()) {
    return "The old " + legacy->appName + " filter is still running and holding port 53. Open the old " +
           legacy->appName + " app, go to Settings → Uninstall Helper, then come back here.";
  }
  if (status.dnsServerError) return status.dnsServerError;
  return "The DNS filter isn't running.";
}

void HelperManager::install(Done done) {
  isBusy_.set(true);
  work_.run(
      [manager = dependencies_.serviceManager, units = dependencies_.unitsToStart,
       unit = dependencies_.unit]() -> std::optional<ChangeFailure> {
        try {
          manager->enableAndStart(units);
          return std::nullopt;
        } catch (const std::exception& error) {
          ChangeFailure failure{error.what(), std::nullopt};
          try {
            failure.fileStateAfter = manager->unitFileState(unit);
          } catch (const std::exception&) {
            // Unknown afterwards: reported as the install's failure.
          }
          return failure;
        }
      },
      [weak = weak(), done = std::move(done)](Outcome<std::optional<ChangeFailure>> outcome) {
        const auto self = weak.lock();
        if (!self) return;
        if (const auto& failure = outcome.value()) {
          self->dependencies_.logger->error(formatLog("Helper register failed: %s", failure->description.c_str()));
          if (!HelperState::waitsForApproval(failure->fileStateAfter)) {
            self->state_.set(HelperState::error("Couldn't install helper: " + failure->description));
            return self->finishChange(done);
          }
          // A masked unit waits for an administrator; the refresh says so.
        }
        self->refresh([weak = self->weak(), done] {
          if (const auto manager = weak.lock()) manager->finishChange(done);
        });
      });
}

void HelperManager::uninstall(Done done) {
  isBusy_.set(true);
  work_.run(
      [manager = dependencies_.serviceManager, units = dependencies_.unitsToStop] { manager->stopAndDisable(units); },
      [weak = weak(), done = std::move(done)](Outcome<void> outcome) {
        const auto self = weak.lock();
        if (!self) return;
        if (!outcome.ok()) {
          const std::string description = outcome.errorDescription();
          self->dependencies_.logger->error(formatLog("Helper unregister failed: %s", description.c_str()));
          self->state_.set(HelperState::error("Couldn't remove helper: " + description));
          return self->finishChange(done);
        }
        self->refresh([weak = self->weak(), done] {
          if (const auto manager = weak.lock()) manager->finishChange(done);
        });
      });
}

void HelperManager::startPolling() {
  if (polling_) return;
  polling_ = true;
  schedulePoll(statusPollInterval);
}

void HelperManager::schedulePoll(std::chrono::nanoseconds wait) {
  work_.main().postAfter(wait, [weak = weak()] {
    if (const auto self = weak.lock()) self->pollTick();
  });
}

void HelperManager::pollTick() {
  const double interval = std::chrono::duration<double>(statusPollInterval).count();
  if (lastRefreshBegan_) {
    const double since = dependencies_.clock->uptime() - *lastRefreshBegan_;
    if (since < interval) {
      // Someone else asked lately: their answer is as fresh as ours would be.
      return schedulePoll(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(interval - since)));
    }
  }
  // The next read waits for this one: a slow daemon never has reads piling up behind each other.
  refresh([weak = weak()] {
    if (const auto self = weak.lock()) self->schedulePoll(statusPollInterval);
  });
}

void HelperManager::finishChange(const Done& done) {
  isBusy_.set(false);
  call(done);
}

}  // namespace hearthwall
