#include "Hearthwall/services/FilterSyncService.h"

#include "Hearthwall/services/DoublingWait.h"
#include "HearthwallData/FilterConfigurationBuilder.h"
#include "core/Constants.h"
#include "platform/Calendar.h"
#include "platform/HelperSocket.h"

namespace hearthwall {

std::shared_ptr<FilterSyncService> FilterSyncService::make(MainExecutor& main, Dependencies dependencies) {
  if (!dependencies.logger) {
    dependencies.logger = makeSystemLogger(std::string(HearthwallConstants::appBundleIdentifier), "sync");
  }
  if (!dependencies.timeZone && dependencies.timeZones) {
    dependencies.timeZone = [source = dependencies.timeZones] { return source->identifier(); };
  }
  if (!dependencies.timeZone) {
    dependencies.timeZone = [] { return makeCurrentCalendar()->timeZoneIdentifier(); };
  }
  return std::shared_ptr<FilterSyncService>(new FilterSyncService(main, std::move(dependencies)));
}

FilterSyncService::FilterSyncService(MainExecutor& main, Dependencies dependencies)
    : main_(main), dependencies_(std::move(dependencies)), pending_(main) {}

void FilterSyncService::start() {
  if (started_) return;
  started_ = true;
  if (dependencies_.timeZones) {
    // Told on the source's thread. The build reads the new zone; the comparison with the last
    // accepted document sees the change.
    dependencies_.timeZones->listen([weak = weak_from_this(), &main = main_](const std::string&) {
      main.post([weak] {
        if (const auto self = weak.lock()) self->scheduleSync(saveDelay);
      });
    });
  }
  scheduleSync(saveDelay);
}

void FilterSyncService::householdSaved() {
  if (started_) scheduleSync(saveDelay);
}

void FilterSyncService::scheduleSync(std::chrono::nanoseconds delay) {
  pending_.schedule<FilterSyncService>(delay, weak_from_this(), [](FilterSyncService& self) { self.sync(); });
}

FilterConfiguration FilterSyncService::buildConfiguration() const {
  const ModelContext& context = *dependencies_.context;
  const auto devices = context.fetch<Device>();
  const auto profiles = context.fetch<Profile>();
  const auto blocklists = context.fetch<Blocklist>();
  return FilterConfigurationBuilder::build(devices, profiles, blocklists, settings().filterDefaults(),
                                           dependencies_.clock->now(), dependencies_.timeZone());
}

void FilterSyncService::sync() {
  if (sending_) {
    // Runs when the reply is in, with what the store holds then.
    syncAfterSend_ = true;
    return;
  }
  FilterConfiguration configuration;
  try {
    configuration = buildConfiguration();
  } catch (...) {
    state_.set(State::failed("Couldn't read rules: " + describe(std::current_exception())));
    return;
  }
  if (const auto& last = lastApplied_.get(); last && !resend_) {
    auto comparable = configuration;
    comparable.generatedAt = last->generatedAt;
    if (comparable == *last) return;
  }
  state_.set(State::syncing());
  sending_ = true;
  resend_ = false;
  lastSent_ = configuration;
  dependencies_.client->apply(configuration, [weak = weak_from_this(), configuration](Outcome<void> outcome) {
    if (const auto self = weak.lock()) self->finishSend(configuration, outcome);
  });
}

void FilterSyncService::daemonStatusSeen(const HelperStatus& status) {
  const DaemonIdentity seen{status.processID, status.startedAt};
  const bool another = daemon_ && *daemon_ != seen;
  daemon_ = seen;
  // Before start() nothing is sent: start() sends first.
  if (!started_) return;
  const auto& held = status.configurationGeneratedAt;
  const auto& last = lastApplied_.get();
  if (held && last && *held == last->generatedAt) {
    otherHousehold_.set(std::nullopt);
    // A change made while the daemon could not be reached waits for it: it answers now.
    if (state_.get().kind() == State::Kind::waitingForHelper && !sending_) {
      scheduleSync(std::chrono::nanoseconds::zero());
    }
    return;
  }
  if (held && lastSent_ && *held == lastSent_->generatedAt) {
    // It took our last send though its answer never came back (a reply past the time limit). A
    // send under way is that document: its reply says the rest.
    otherHousehold_.set(std::nullopt);
    if (sending_) return;
    failures_ = 0;
    failedDaemon_.reset();
    lastApplied_.set(lastSent_);
    state_.set(State::synced(dependencies_.clock->now()));
    return;
  }
  if (held && lastSent_ && *held > lastSent_->generatedAt) {
    // Written after our last send, and not by us: another account's household. Sending ours over
    // it would only start the two apps taking turns; our next change is sent as always.
    otherHousehold_.set(*held);
    return;
  }
  // It holds none, or one older than ours: it lost ours (a restart on a damaged or empty state
  // folder), or nothing of ours got in yet.
  otherHousehold_.set(std::nullopt);
  if (!another && sending_) return;  // the send under way is the answer
  // A daemon that refused lately (or one not yet seen then) waits out its back-off.
  const bool backingOff = failures_ > 0 && (!failedDaemon_ || *failedDaemon_ == seen);
  if (!another && backingOff && dependencies_.clock->uptime() < retryAt_) return;
  // Whatever it holds is not ours: the next sync sends even an unchanged document, also when it
  // runs after a send under way (which may have reached the daemon before).
  lastApplied_.set(std::nullopt);
  resend_ = true;
  if (state_.get().kind() == State::Kind::synced) state_.set(State::syncing());
  scheduleSync(std::chrono::nanoseconds::zero());
}

void FilterSyncService::finishSend(const FilterConfiguration& sent, const Outcome<void>& outcome) {
  sending_ = false;
  const auto error = outcome.ok() ? std::nullopt : outcome.errorAs<HelperClientError>();
  const bool daemonAnswered = error && (error->kind() == HelperClientErrorKind::rejected ||
                                        error->kind() == HelperClientErrorKind::timedOut);
  if (outcome.ok()) {
    failures_ = 0;
    failedDaemon_.reset();
    lastApplied_.set(sent);
    // Ours is in force now, whoever wrote before.
    otherHousehold_.set(std::nullopt);
    state_.set(State::synced(dependencies_.clock->now()));
  } else if (error && error->kind() == HelperClientErrorKind::rejected) {
    dependencies_.logger->error(formatLog("Helper rejected configuration: %s", error->message().c_str()));
    state_.set(State::failed(error->message()));
  } else if (error &&
             (error->kind() == HelperClientErrorKind::timedOut || error->kind() == HelperClientErrorKind::appBusy)) {
    state_.set(State::failed(error->message()));
  } else {
    state_.set(State::waitingForHelper());
  }
  if (daemonAnswered) {
    // A daemon that refuses this document would refuse it at every status; it waits, longer each time.
    failures_ = failedDaemon_ == daemon_ ? failures_ + 1 : 1;
    failedDaemon_ = daemon_;
    const auto wait = doublingWait(firstRetryWait, longestRetryWait, failures_);
    retryAt_ = dependencies_.clock->uptime() + static_cast<double>(wait.count());
  }
  if (syncAfterSend_) {
    syncAfterSend_ = false;
    sync();
  }
  // Every screen reads the daemon's state anew: what it said before this send (a damaged saved
  // file, the fail-mode default) no longer holds.
  if (outcome.ok() && onAccepted_) onAccepted_();
}

}  // namespace hearthwall
