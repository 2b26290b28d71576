// The polkit authenticator and the logind session events over sd-bus, against stand-ins for
// org.freedesktop.PolicyKit1 and org.freedesktop.login1 served peer to peer on a socket in a
// temporary folder: the CheckAuthorization call (subject, action, no details, interaction allowed)
// and how its answers map, and which logind signals and property changes become events.
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "platform/Authenticator.h"
#include "platform/SessionEvents.h"
#include "support/StandInBusPeer.h"
#include "testing/TemporaryDirectory.h"

namespace hearthwall {
namespace {

// ---- polkit

struct Authority {
  // The answer: (authorized, challenge, dismissed detail), or an error name.
  bool authorized = false;
  bool challenge = false;
  // Sent as the detail "polkit.dismissed". It takes precedence over authorized and challenge, and
  // errorName takes precedence over all three.
  bool dismissed = false;
  std::string errorName;
  // The actions EnumerateActions lists.
  std::vector<std::string> registered{"org.freedesktop.login1.reboot", "com.velm.Hearthwall.authorize"};
  // What was asked.
  std::string subjectKind, action;
  std::uint32_t pid = 0, flags = 0;
  std::uint64_t startTime = 0;
  // -1 means that nothing was asked yet; 0 means that a question came without details.
  int details = -1;

  // Reads the question in the order of its signature, (sa{sv})sa{ss}us. A message is read like a
  // stream, so each container has to be entered, read to its end and left before the next field
  // can be reached. The final string is not read.
  static int check(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& me = *static_cast<Authority*>(userdata);
    const char* kind = nullptr;
    sd_bus_message_enter_container(m, 'r', "sa{sv}");
    sd_bus_message_read(m, "s", &kind);
    me.subjectKind = kind;
    sd_bus_message_enter_container(m, 'a', "{sv}");
    // The keys may come in any order. Others than the two wanted are skipped, not ignored, since
    // an entry can be left only when its value has been consumed.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      if (std::string(key) == "pid") {
        // The value is a variant, so the type inside is named as well: 32 bits for the pid, 64 for
        // the start time.
        sd_bus_message_read(m, "v", "u", &me.pid);
      } else if (std::string(key) == "start-time") {
        sd_bus_message_read(m, "v", "t", &me.startTime);
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
    const char* action = nullptr;
    sd_bus_message_read(m, "s", &action);
    me.action = action;
    me.details = 0;
    sd_bus_message_enter_container(m, 'a', "{ss}");
    while (sd_bus_message_skip(m, "{ss}") > 0) ++me.details;
    sd_bus_message_exit_container(m);
    sd_bus_message_read(m, "u", &me.flags);
    if (!me.errorName.empty())
      return sd_bus_reply_method_errorf(m, me.errorName.c_str(), "Action %s is not registered", action);
    // The 1 counts the dictionary's entries, here one key with its value; the 0 at the end of the
    // plain answer below is an empty dictionary.
    if (me.dismissed) return sd_bus_reply_method_return(m, "(bba{ss})", 0, 0, 1, "polkit.dismissed", "true");
    return sd_bus_reply_method_return(m, "(bba{ss})", me.authorized, me.challenge, 0);
  }

  static int enumerate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& me = *static_cast<Authority*>(userdata);
    // The reply is put together by hand because the number of rows depends on the registered
    // actions.
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    sd_bus_message_open_container(reply, 'a', "(ssssssuuua{ss})");
    for (const auto& id : me.registered) {
      sd_bus_message_append(reply, "(ssssssuuua{ss})", id.c_str(), "description", "message", "vendor", "", "", 2u, 2u,
                            2u, 1, "org.freedesktop.policykit.owner", "unix-user:0");
    }
    sd_bus_message_close_container(reply);
    // Without a bus given, the reply goes out on the one it was made for. Sending does not take
    // over our reference, so it is dropped afterwards.
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
};

const sd_bus_vtable authorityVtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", Authority::check, 0),
    SD_BUS_METHOD("EnumerateActions", "s", "a(ssssssuuua{ss})", Authority::enumerate, 0), SD_BUS_VTABLE_END};

TEST(PolkitAuthenticatorTest, AsksAboutThisProcessAndMapsTheAnswers) {
  TemporaryDirectory folder("hw-polkit-", "/tmp");
  Authority authority;
  StandInBusPeer peer(folder.file("bus"), [&authority](sd_bus* bus) {
    sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                             "org.freedesktop.PolicyKit1.Authority", authorityVtable, &authority);
  });
  const auto authenticator = makePolkitAuthenticator(appLockPolkitAction, peer.address());
  using Kind = AuthenticationResult::Kind;

  authority.authorized = true;
  EXPECT_EQ(authenticator->authenticate("make changes to Hearthwall").kind, Kind::authenticated);
  EXPECT_EQ(authority.subjectKind, "unix-process");
  EXPECT_EQ(authority.pid, static_cast<std::uint32_t>(::getpid()));
  // The start time tells the process from a later one with the same pid. It differs from run to
  // run, so only its presence is checked.
  EXPECT_GT(authority.startTime, 0u);
  EXPECT_EQ(authority.action, "com.velm.Hearthwall.authorize");
  EXPECT_EQ(authority.flags, 1u) << "user interaction allowed";
  EXPECT_EQ(authority.details, 0) << "no details from an unprivileged caller";

  authority.authorized = false;
  authority.dismissed = true;
  EXPECT_EQ(authenticator->authenticate("x").kind, Kind::cancelled);
  authority.dismissed = false;
  // Interaction was allowed, yet the answer still asks for authentication, which the authenticator
  // takes to mean that no agent could ask the user.
  authority.challenge = true;
  EXPECT_EQ(authenticator->authenticate("x"),
            (AuthenticationResult{Kind::unavailable, "no authentication agent is running"}));
  authority.challenge = false;
  EXPECT_EQ(authenticator->authenticate("x"), (AuthenticationResult{Kind::failed, "Authentication failed."}));
  // polkit refuses the question: its own list of actions tells an uninstalled action from other
  // refusals.
  authority.errorName = "org.freedesktop.PolicyKit1.Error.Failed";
  // The error stays set for both remaining answers; only this list changes between them.
  authority.registered = {"org.freedesktop.login1.reboot"};
  EXPECT_EQ(authenticator->authenticate("x"),
            (AuthenticationResult{Kind::notInstalled, "com.velm.Hearthwall.authorize"}));
  authority.registered.push_back("com.velm.Hearthwall.authorize");
  EXPECT_EQ(authenticator->authenticate("x"),
            (AuthenticationResult{Kind::unavailable, "Action com.velm.Hearthwall.authorize is not registered"}));

  // Nobody listens at this address, so the failure to connect has to come back as a result, not as
  // an exception.
  EXPECT_EQ(makePolkitAuthenticator(appLockPolkitAction, "unix:path=" + folder.file("nobody"))->authenticate("x").kind,
            Kind::unavailable);
}

// ---- logind

constexpr const char* sessionPath = "/org/freedesktop/login1/session/_31";

// Whether the session was looked up, and whether the events have gone out since.
struct Login {
  bool asked = false;
  bool emitted = false;
};

int getSessionByPID(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // Tells the other callback that the session is known. The same path is returned whatever pid was
  // asked about.
  static_cast<Login*>(userdata)->asked = true;
  return sd_bus_reply_method_return(m, "o", sessionPath);
}

const sd_bus_vtable managerVtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("GetSessionByPID", "u", "o", getSessionByPID, 0), SD_BUS_VTABLE_END};

void propertyChanged(sd_bus* bus, const char* path, const char* name, bool value) {
  sd_bus_message* m = nullptr;
  sd_bus_message_new_signal(bus, &m, path, "org.freedesktop.DBus.Properties", "PropertiesChanged");
  // The 2 counts the changed properties. An unrelated string comes first, so the listener has to
  // get past a value of another type to reach the boolean. The 0 is an empty list of invalidated
  // properties.
  sd_bus_message_append(m, "sa{sv}as", "org.freedesktop.login1.Session", 2, "Name", "s", "anna", name, "b",
                        static_cast<int>(value), 0);
  sd_bus_send(bus, m, nullptr);
  sd_bus_message_unref(m);
}

TEST(LogindSessionEventsTest, SleepLockIdleAndSwitchingAwayBecomeEvents) {
  TemporaryDirectory folder("hw-logind-", "/tmp");
  Login login;
  auto peer = std::make_unique<StandInBusPeer>(
      folder.file("bus"),
      [&login](sd_bus* bus) {
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 managerVtable, &login);
      },
      [&login](sd_bus* bus) {
        // Signals sent before the lookup could reach a listener that does not know its session
        // yet, so they wait for it. The second flag sends the batch once, however often this
        // callback runs.
        if (!login.asked || login.emitted) return;
        login.emitted = true;
        // Eight signals follow, but only five events are expected. The end of a sleep (0), the
        // lock of the other session _32 and Active turning true must produce none.
        sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 0);
        sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 1);
        sd_bus_emit_signal(bus, "/org/freedesktop/login1/session/_32", "org.freedesktop.login1.Session", "Lock", "");
        sd_bus_emit_signal(bus, sessionPath, "org.freedesktop.login1.Session", "Lock", "");
        propertyChanged(bus, sessionPath, "Active", true);
        propertyChanged(bus, sessionPath, "Active", false);
        propertyChanged(bus, sessionPath, "IdleHint", true);
        propertyChanged(bus, sessionPath, "LockedHint", true);
        sd_bus_flush(bus);
      });
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SessionEvent> events;
  {
    // The source lives in a block of its own, so it is gone before the events are compared and
    // before the mutex and the list it writes to.
    auto source = makeLogindSessionEvents(peer->address());
    source->listen([&](SessionEvent event) {
      std::lock_guard lock(mutex);
      events.push_back(event);
      arrived.notify_all();
    });
    // Declared after the source and so released before it goes, which lets a callback that is
    // waiting for the mutex finish. The condition is tested before the first wait, so events that
    // came earlier are not missed.
    std::unique_lock lock(mutex);
    // Events arrive at once; the limit only ends a broken run.
    arrived.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= 5; });
  }
  EXPECT_TRUE(login.asked);
  // "locked" appears twice: first from the Lock signal, then from LockedHint turning true.
  EXPECT_EQ(events, (std::vector<SessionEvent>{SessionEvent::willSleep, SessionEvent::locked,
                                               SessionEvent::switchedAway, SessionEvent::idle, SessionEvent::locked}));
}

}  // namespace
}  // namespace hearthwall
