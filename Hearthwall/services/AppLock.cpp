/*
 * Decides whether a change may go ahead, and keeps the observable state that windows show about
 * it. A request passes at once when the lock is off or open; otherwise a worker runs the prompt
 * and its result returns to the main thread, where it opens the lock or records why it could not.
 * A timer, a session event or a direct call closes it again. Switching the lock off goes through
 * the same gate, while switching it on does not.
 */
#include "Hearthwall/services/AppLock.h"

namespace hearthwall {

AppLockError appLockNotAuthorized() {
  return AppLockError(AppLockErrorKind::notAuthorized,
                      "Hearthwall is locked. Unlock with your password to make changes.");
}

// Classifies by path text alone, without touching the disk. A path under /usr/bin is the
// package's; one under /usr/local stays a source build, with a folder only if it ends like a build
// tree.
AppInstall AppInstall::of(std::string_view programPath) {
  AppInstall install;
  const auto startsWith = [&](std::string_view prefix) { return programPath.substr(0, prefix.size()) == prefix; };
  if (startsWith("/usr/") && !startsWith("/usr/local/")) {
    install.kind = Kind::package;
    return install;
  }
  // A build tree keeps the program at <build>/Hearthwall/app/Hearthwall.
  constexpr std::string_view inBuild = "/Hearthwall/app/Hearthwall";
  // The strict size test keeps the subtraction from wrapping below zero and demands a non-empty
  // folder. For /src/build/Hearthwall/app/Hearthwall the folder becomes /src/build.
  if (programPath.size() > inBuild.size() && programPath.substr(programPath.size() - inBuild.size()) == inBuild) {
    install.buildFolder = std::string(programPath.substr(0, programPath.size() - inBuild.size()));
  }
  return install;
}

std::string AppLock::actionNotInstalledMessage(std::string_view action, const AppInstall& install) {
  const std::string missing = "The app lock can't ask for your password: Hearthwall's polkit action " +
                              std::string(action) + " isn't installed, so changes stay locked. ";
  if (install.kind == AppInstall::Kind::package) {
    return missing + "Reinstall the hearthwall package to put it back: sudo apt install --reinstall hearthwall";
  }
  // An unknown folder shows as a placeholder for the reader to replace, so the command still has
  // the right shape.
  const std::string folder = install.buildFolder.empty() ? std::string("<build folder>") : install.buildFolder;
  return missing + "Install it as root with scripts/install-helper.sh " + folder +
         ", or copy com.velm.Hearthwall.policy into /usr/share/polkit-1/actions.";
}

// Listening starts here rather than in the constructor because a weak pointer to the lock exists
// only once a shared pointer owns it. The listener holds it weakly, so the subscription does not
// keep the lock alive.
std::shared_ptr<AppLock> AppLock::make(BackgroundWork& work, Dependencies dependencies) {
  std::shared_ptr<AppLock> lock(new AppLock(work, std::move(dependencies)));
  if (const auto& events = lock->dependencies_.sessionEvents) {
    // Told on the source's thread; the lock is touched only on the main thread.
    events->listen([weak = std::weak_ptr<AppLock>(lock), &main = work.main()](SessionEvent) {
      main.post([weak] {
        if (const auto self = weak.lock()) self->lock();
      });
    });
  }
  return lock;
}

AppLock::AppLock(BackgroundWork& work, Dependencies dependencies)
    : work_(work), dependencies_(std::move(dependencies)), relock_(work.main()) {
  // A missing setting counts as switched on.
  isEnabled_.set(dependencies_.defaults->boolean(enabledKey).value_or(true));
}

std::optional<std::string> AppLock::refusalExplanation() const {
  if (!isActionMissing_.get()) return std::nullopt;
  return lastError_.get();
}

// The answer is posted even when no prompt is needed, so the callback does not run inside this
// call.
void AppLock::authorize(std::string reason, std::function<void(bool)> done) {
  if (!isEnabled_.get() || isUnlocked_.get()) {
    work_.main().post([done = std::move(done)] { done(true); });
    return;
  }
  // The worker's part captures the authenticator and the reason, not the lock, so a long prompt
  // neither touches main-thread state nor extends the lock's life.
  work_.run([authenticator = dependencies_.authenticator,
             reason = std::move(reason)] { return authenticator->authenticate(reason); },
            [weak = weak_from_this(), done = std::move(done)](Outcome<AuthenticationResult> outcome) {
              const auto self = weak.lock();
              if (!self) {
                // The caller still gets an answer when the lock has gone during the prompt, and it
                // is a refusal.
                done(false);
                return;
              }
              self->finishPrompt(
                  outcome.ok() ? outcome.value()
                               : AuthenticationResult{AuthenticationResult::Kind::failed, outcome.errorDescription()},
                  done);
            });
}

// Only the authenticated case returns early; the others break out to the single refusal at the
// end.
void AppLock::finishPrompt(const AuthenticationResult& result, const std::function<void(bool)>& done) {
  switch (result.kind) {
    case AuthenticationResult::Kind::authenticated:
      // The state is updated before the callback runs, so a callback that asks again finds the
      // lock open.
      unlock();
      lastError_.set(std::nullopt);
      isActionMissing_.set(false);
      done(true);
      return;
    case AuthenticationResult::Kind::cancelled:
      // The person chose not to: nothing to explain, and an earlier explanation still holds.
      break;
    case AuthenticationResult::Kind::unavailable:
      lastError_.set("This computer can't verify your identity (" +
                     (result.message.empty() ? std::string("no password set") : result.message) +
                     "). Set a login password, or turn off the app lock.");
      break;
    case AuthenticationResult::Kind::notInstalled:
      // Switching the lock off needs the same authorisation, so the way out is the install.
      lastError_.set(actionNotInstalledMessage(result.message, dependencies_.install));
      isActionMissing_.set(true);
      break;
    case AuthenticationResult::Kind::failed: lastError_.set(result.message); break;
  }
  done(false);
}

void AppLock::unlock() {
  isUnlocked_.set(true);
  // The minutes count from this authentication, never from the latest use.
  relock_.schedule<AppLock>(unlockDuration, weak_from_this(), [](AppLock& self) { self.isUnlocked_.set(false); });
}

void AppLock::lock() {
  // Without the cancel, the timer of the unlock that just ended would stay pending.
  relock_.cancel();
  isUnlocked_.set(false);
}

// The callback also runs after a refusal and carries no result, so callers read isEnabled to learn
// the outcome. It runs before this call returns, except when switching off, which waits for
// authorize.
void AppLock::setEnabled(bool enabled, std::function<void()> done) {
  const auto finish = [done = std::move(done)] {
    if (done) done();
  };
  if (enabled == isEnabled_.get()) {
    finish();
    return;
  }
  const auto apply = [weak = weak_from_this(), enabled, finish](bool allowed) {
    const auto self = weak.lock();
    if (self && allowed) {
      self->isEnabled_.set(enabled);
      self->dependencies_.defaults->set(enabledKey, enabled);
      // Switching on closes any unlock still running from before, so the next change prompts even
      // within its 300 s.
      if (enabled) self->lock();
    }
    finish();
  };
  if (enabled) {
    apply(true);
  } else {
    // Within a running unlock this passes without a new prompt.
    authorize(std::string(turnOffReason), apply);
  }
}

}  // namespace hearthwall
