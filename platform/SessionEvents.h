#pragma once
// The moments at which the desktop session stops being in its owner's hands, which the app lock
// answers by locking: the computer is about to sleep, the screen was locked, the session went
// idle (the screen blanks), or another user's session was switched to. The real source is
// systemd-logind on the system bus. Events are told on the source's own thread; callers hand them
// on to their main thread.
#include <functional>
#include <memory>
#include <string>

namespace hearthwall {

enum class SessionEvent {
  // The computer is about to suspend or hibernate.
  willSleep,
  // The session's screen was locked.
  locked,
  // The session went idle: the screen saver or display blanking is on.
  idle,
  // Another session took the seat (fast user switching): this one is no longer active.
  switchedAway,
};

class SessionEvents {
 public:
  using Handler = std::function<void(SessionEvent)>;

  virtual ~SessionEvents() = default;
  // Starts telling `handler` of each event until this object goes; a second call does nothing.
  // The handler runs on the source's thread and must not throw. Where the source cannot be
  // reached nothing is told (and nothing fails).
  virtual void listen(Handler handler) = 0;
};

// systemd-logind (org.freedesktop.login1): the manager's PrepareForSleep(true), and for this
// process's session its Lock signal and its Active, IdleHint and LockedHint properties. A
// `busAddress` ("unix:path=...") listens to that peer instead: tests serve a stand-in there.
std::shared_ptr<SessionEvents> makeLogindSessionEvents(std::string busAddress = {});

}  // namespace hearthwall
