#pragma once
// The app lock: while it is switched on, every household change passes one gate, authorize(),
// which asks the computer's owner to authenticate (their login password, through polkit) and then
// lets changes through for 300 s, counted on the boot clock from that authentication, until the
// computer goes to sleep, the screen locks or blanks, another user's session takes over, or the
// lock is locked by hand, whichever comes first. Only whether the lock is switched on outlives the
// process ("app.lockEnabled"); every launch starts locked.
//
// One lock for the life of the app, on the main thread. Prompts run on a worker and their answer
// comes back there; session events arrive on their source's thread and are posted there.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Hearthwall/services/BackgroundWork.h"
#include "Hearthwall/services/DebouncedTask.h"
#include "Hearthwall/services/Observable.h"
#include "base/Error.h"
#include "platform/Authenticator.h"
#include "platform/SessionEvents.h"
#include "platform/SettingsSuite.h"

namespace hearthwall {

enum class AppLockErrorKind {
  // "Hearthwall is locked. Unlock with your password to make changes."
  notAuthorized,
};
// Thrown by callers whose authorize() answered false; the lock itself never throws it.
using AppLockError = TypedError<AppLockErrorKind>;
AppLockError appLockNotAuthorized();

// A value as a control edits it: how to read it and how to write it.
template <class T>
struct Binding {
  std::function<T()> get;
  std::function<void(T)> set;
};

// How this copy of the app was installed, which decides the household's step when its polkit
// action is missing: the Debian package carries the action (reinstalling puts it back), a build
// tree gets it from scripts/install-helper.sh.
struct AppInstall {
  enum class Kind { package, sourceBuild };
  Kind kind = Kind::sourceBuild;
  // The build tree the program runs from (what install-helper.sh takes); empty when not known.
  std::string buildFolder;

  // Judged from the program's own path: under /usr (not /usr/local) it is the package's; in a
  // build tree (<build>/Hearthwall/app/Hearthwall) it names that build folder; anywhere else
  // (an install by hand) a source build whose folder is not known.
  static AppInstall of(std::string_view programPath);
};

class AppLock : public std::enable_shared_from_this<AppLock> {
 public:
  static constexpr std::string_view enabledKey = "app.lockEnabled";
  // How long a successful authentication lets changes through.
  static constexpr std::chrono::seconds unlockDuration{300};
  // The reasons in use, each completing "Hearthwall wants to ...".
  static constexpr std::string_view changesReason = "make changes to Hearthwall";
  static constexpr std::string_view turnOffReason = "turn off the Hearthwall app lock";

  struct Dependencies {
    std::shared_ptr<SettingsSuite> defaults;
    std::shared_ptr<Authenticator> authenticator;
    std::shared_ptr<SessionEvents> sessionEvents;
    // How the app was installed: the step lastError gives when the polkit action is missing.
    AppInstall install;
  };

  // What lastError says when the app's polkit action (`action`) is not installed: nobody can be
  // asked until it is, and the household's step to install it for how the app was installed.
  static std::string actionNotInstalledMessage(std::string_view action, const AppInstall& install);

  // Reads "app.lockEnabled" and starts following the session's events. `work` must outlive the
  // lock.
  static std::shared_ptr<AppLock> make(BackgroundWork& work, Dependencies dependencies);

  // The owner authenticated less than 300 s ago and nothing has locked since.
  const Observable<bool>& isUnlocked() const { return isUnlocked_; }
  // Changes need the owner's authentication. True unless "app.lockEnabled" holds the boolean false.
  const Observable<bool>& isEnabled() const { return isEnabled_; }
  // Why the last authentication failed; kept when the person cancels a prompt.
  const Observable<std::optional<std::string>>& lastError() const { return lastError_; }
  // The last prompt found the app's polkit action missing: no prompt can succeed until it is
  // installed (lastError says how). Cleared by an authentication that succeeds.
  const Observable<bool>& isActionMissing() const { return isActionMissing_; }
  // Why a refused change can't go ahead whatever the person does (the polkit action missing):
  // what a sheet whose action the lock refused says; nothing while a prompt could still succeed
  // (a cancelled prompt is the person's own choice).
  std::optional<std::string> refusalExplanation() const;

  // Whether a change may go ahead, told to `done` on the main thread: at once when the lock is
  // off or unlocked (the 300 s are not restarted), else after the owner answers a prompt. Every
  // call made while locked asks for itself.
  void authorize(std::string reason, std::function<void(bool)> done);
  // Locks now.
  void lock();
  // Switches the lock on (which locks) or off (which needs an authorisation first); the current
  // value does nothing and writes nothing. `done` runs when it is settled.
  void setEnabled(bool enabled, std::function<void()> done = {});
  // The binding with its writes held back until authorize(reason) says yes; a refused write is
  // dropped, so the control shows the old value again.
  template <class T>
  Binding<T> guardedBinding(Binding<T> underlying, std::string reason) {
    return Binding<T>{underlying.get, [weak = weak_from_this(), set = underlying.set, reason](T value) {
                        const auto self = weak.lock();
                        if (!self) return;
                        self->authorize(reason, [set, value = std::move(value)](bool allowed) {
                          if (allowed) set(value);
                        });
                      }};
  }

 private:
  AppLock(BackgroundWork& work, Dependencies dependencies);

  void unlock();
  void finishPrompt(const AuthenticationResult& result, const std::function<void(bool)>& done);

  BackgroundWork& work_;
  Dependencies dependencies_;
  Observable<bool> isUnlocked_{false};
  Observable<bool> isEnabled_{true};
  Observable<std::optional<std::string>> lastError_;
  Observable<bool> isActionMissing_{false};
  // The pending relock of the current unlock.
  DebouncedTask relock_;
};

}  // namespace hearthwall
