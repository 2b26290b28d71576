#pragma once
// Proof that the person at the computer is its owner, asked before the app lets a household
// change through: the desktop's authentication agent asks for the user's own login password
// (polkit, through an action of the app's own). Each call is its own prompt; nothing is
// remembered here (the app lock keeps the success for its few minutes). Blocking: a prompt may be
// up for minutes, so the app asks on a worker; calls share no state.
#include <memory>
#include <string>

namespace hearthwall {

struct AuthenticationResult {
  enum class Kind {
    // The owner proved who they are.
    authenticated,
    // The person dismissed the prompt.
    cancelled,
    // The attempt failed (wrong password, refused, no answer in time); `message` says why.
    failed,
    // This computer cannot ask at all (no polkit, no authentication agent in the session);
    // `message` says why.
    unavailable,
    // The app's own authorisation is not installed (a build that was never installed), so
    // nobody can be asked until it is; `message` names what is missing.
    notInstalled,
  };

  Kind kind = Kind::failed;
  std::string message;

  friend bool operator==(const AuthenticationResult&, const AuthenticationResult&) = default;
};

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // Asks the owner to authenticate. `reason` is the lower-case phrase that names what the person
  // is about to do ("make changes to Hearthwall"); a backend whose prompt can carry it shows it.
  // Blocks until the prompt is answered. Never throws.
  virtual AuthenticationResult authenticate(const std::string& reason) = 0;
};

// The polkit action the app authorises itself with; its policy file installs with the app.
inline constexpr const char* appLockPolkitAction = "com.velm.Hearthwall.authorize";

// polkit's authority on the system bus (org.freedesktop.PolicyKit1), asked with user interaction
// allowed about this process and `action`. The prompt shows the action's own message: polkit
// takes no details from an unprivileged caller, so the reason stays with the app. When polkit
// refuses the question, its list of actions tells whether `action` is installed at all (then
// notInstalled, with the action's id as the message). A `busAddress`
// ("unix:path=...") speaks to that peer instead: tests serve a stand-in authority there.
std::shared_ptr<Authenticator> makePolkitAuthenticator(std::string action = appLockPolkitAction,
                                                       std::string busAddress = {});

}  // namespace hearthwall
