#pragma once
// One app per user session. The app stays in the tray after its window closes and may start at
// login, so opening it again from the menu is a second start; two copies would each hold their
// own view of the household. The first start holds a lock in a folder of the session's runtime
// directory and listens on a local socket beside it; a later start finds the lock held, asks the
// holder to come forward (it shows and raises its window) and ends.
//
// Files, in `<runtime>/hearthwall/` (mode 0700, owned by this user): "app.lock" (held by the
// first start for its life) and "app.sock" (its listener). Both ends accept only a peer of this
// same user. The exchange is one line each way: "activate" from the later start, "ok" back.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/Error.h"

namespace hearthwall {

enum class SingleInstanceErrorKind {
  // The instance folder is not a private folder of this user.
  unsafeFolder,
  // Another start holds the session but did not take the hand-over in time.
  noAnswer,
  // A system call failed; the message names it.
  systemCallFailed,
};
using SingleInstanceError = TypedError<SingleInstanceErrorKind>;

// The session's one instance, held by the first start: the lock and the listener. Going away
// stops listening, removes the socket and lets the lock go, in that order.
class SessionInstance {
 public:
  virtual ~SessionInstance() = default;
};

// Told on the listener's own thread each time a later start hands over; must not throw or block.
using ComeForward = std::function<void()>;

// Claims the session for this process within `timeLimit`: when no other start holds the lock in
// `runtimeDirectory`, takes it, starts listening and returns the held instance (`comeForward`
// hears of later starts); when another holds it, hands over to that one and returns nothing.
// Throws SingleInstanceError when the folder is unsafe or the holder never answers.
std::unique_ptr<SessionInstance> claimSessionInstance(const std::filesystem::path& runtimeDirectory,
                                                      ComeForward comeForward,
                                                      std::chrono::milliseconds timeLimit = std::chrono::seconds(10));

}  // namespace hearthwall
