// The app lock on virtual time with a scripted authenticator and session events: the gate when
// off, locked and unlocked; the relock 300 s after the first authentication (not at 299 s, not
// restarted by use), and at sleep, screen lock and user switch; what lands in lastError for a
// computer that cannot ask, a failure and a cancel; switching the lock on and off; guarded writes.
#include <gtest/gtest.h>

#include "Hearthwall/services/AppLock.h"
#include "Hearthwall/testing/ServiceRig.h"
#include "testing/FakeAuthenticator.h"
#include "testing/FakeSessionEvents.h"
#include "testing/MemorySettingsSuite.h"

namespace hearthwall {
namespace {

using namespace std::chrono_literals;
using Kind = AuthenticationResult::Kind;

// Fixture for the lock tests. The settings, authenticator and session events are members shared
// with the lock, so a test can script them before a call and read back afterwards what the lock
// did with them.
class AppLockTest : public testing::Test {
 protected:
  void SetUp() override { makeLock(); }

  // Replaces the lock but keeps the same settings and fakes. A test that stores a setting first
  // calls this again, because SetUp has already made a lock without it. The trailing {} is an
  // empty AppInstall.
  void makeLock() { lock = AppLock::make(rig.work, {defaults, authenticator, events, {}}); }

  // authorize() and what it answered once everything that can run has run.
  std::optional<bool> authorize(std::string reason = "make changes to Hearthwall") {
    // Stays empty if the callback never runs, so comparing the result with true or false also
    // fails on a missing answer. The callback writes to this local by reference, which is why
    // settle() must come before the return.
    std::optional<bool> answer;
    lock->authorize(std::move(reason), [&answer](bool allowed) { answer = allowed; });
    rig.settle();
    return answer;
  }

  // Supplies the work queues and the virtual clock: rig.main.advanceSeconds() moves time, and
  // settle() runs what is ready. No test here waits in real time.
  testsupport::ServiceRig rig;
  std::shared_ptr<MemorySettingsSuite> defaults = std::make_shared<MemorySettingsSuite>();
  std::shared_ptr<FakeAuthenticator> authenticator = std::make_shared<FakeAuthenticator>();
  std::shared_ptr<FakeSessionEvents> events = std::make_shared<FakeSessionEvents>();
  // Declared last, so the fixture lets go of its lock before the fakes and the rig above are
  // destroyed.
  std::shared_ptr<AppLock> lock;
};

TEST_F(AppLockTest, AFreshLockIsOnAndLockedAndAsksOnce) {
  EXPECT_TRUE(lock->isEnabled().get());
  EXPECT_FALSE(lock->isUnlocked().get());
  EXPECT_EQ(authorize(), true);
  EXPECT_EQ(authenticator->reasons(), std::vector<std::string>{"make changes to Hearthwall"});
  EXPECT_TRUE(lock->isUnlocked().get());
  EXPECT_EQ(authorize("change Hearthwall settings"), true);
  EXPECT_EQ(authenticator->prompts(), 1u) << "unlocked: no second prompt";
}

TEST_F(AppLockTest, TheUnlockEndsThreeHundredSecondsAfterTheFirstAuthenticationWhateverTheUse) {
  ASSERT_EQ(authorize(), true);
  // The unlock happens at 0 s, so the relock is due at 300 s. If the use at 200 s restarted the
  // count, the lock would stay open until 500 s and the check at 300 s would fail.
  rig.main.advanceSeconds(200);
  EXPECT_EQ(authorize(), true) << "a use within the minutes does not restart them";
  rig.main.advanceSeconds(99);
  EXPECT_TRUE(lock->isUnlocked().get()) << "299 s";
  rig.main.advanceSeconds(1);
  EXPECT_FALSE(lock->isUnlocked().get()) << "300 s";
  EXPECT_EQ(authenticator->prompts(), 1u);
  EXPECT_EQ(authorize(), true);
  EXPECT_EQ(authenticator->prompts(), 2u) << "after the relock the owner is asked again";
}

TEST_F(AppLockTest, ANewAuthenticationCountsTheMinutesAfresh) {
  ASSERT_EQ(authorize(), true);
  rig.main.advanceSeconds(100);
  // Locks by hand at 100 s, while the first relock is still due at 300 s. The second unlock, also
  // at 100 s, is due at 400 s. The checks fall at 350 s, past the first due time, and at exactly
  // 400 s.
  lock->lock();
  ASSERT_EQ(authorize(), true);
  rig.main.advanceSeconds(250);
  EXPECT_TRUE(lock->isUnlocked().get()) << "the first unlock's relock was replaced";
  rig.main.advanceSeconds(50);
  EXPECT_FALSE(lock->isUnlocked().get());
}

TEST_F(AppLockTest, SleepScreenLockIdleAndUserSwitchLockAtOnce) {
  ASSERT_TRUE(events->isListening());
  for (const auto event :
       {SessionEvent::willSleep, SessionEvent::locked, SessionEvent::idle, SessionEvent::switchedAway}) {
    // Each round unlocks again, so every event meets an open lock. Without this the later events
    // would find it already locked and the check after them would prove nothing.
    ASSERT_EQ(authorize(), true);
    ASSERT_TRUE(lock->isUnlocked().get());
    events->emit(event);
    rig.settle();
    EXPECT_FALSE(lock->isUnlocked().get()) << static_cast<int>(event);
  }
  // 600 s is past the 300 s due time of every unlock made in the loop.
  rig.main.advanceSeconds(600);
  EXPECT_FALSE(lock->isUnlocked().get()) << "the cancelled relock does nothing later";
}

TEST_F(AppLockTest, RefusalsFillLastErrorAndACancelKeepsTheOldText) {
  // A scripted answer serves one prompt. With nothing scripted the fake lets the person in, which
  // the last authorize() of this test relies on.
  authenticator->answerNext(Kind::unavailable, "no authentication agent is running");
  EXPECT_EQ(authorize(), false);
  EXPECT_EQ(lock->lastError().get(),
            "This computer can't verify your identity (no authentication agent is running). Set a login password, "
            "or turn off the app lock.");

  // With no detail from the authenticator, the text falls back to "no password set" inside the
  // brackets.
  authenticator->answerNext(Kind::unavailable);
  EXPECT_EQ(authorize(), false);
  EXPECT_EQ(lock->lastError().get(),
            "This computer can't verify your identity (no password set). Set a login password, or turn off the app "
            "lock.");

  // A build that was never installed: the words say what is missing and how to install it.
  authenticator->answerNext(Kind::notInstalled, "com.velm.Hearthwall.authorize");
  EXPECT_EQ(authorize(), false);
  // The fixture's empty AppInstall names no build folder, so the command shows the <build folder>
  // placeholder.
  EXPECT_EQ(lock->lastError().get(),
            "The app lock can't ask for your password: Hearthwall's polkit action com.velm.Hearthwall.authorize "
            "isn't installed, so changes stay locked. Install it as root with scripts/install-helper.sh <build "
            "folder>, or copy com.velm.Hearthwall.policy into /usr/share/polkit-1/actions.");

  authenticator->answerNext(Kind::failed, "Authentication failed.");
  EXPECT_EQ(authorize(), false);
  EXPECT_EQ(lock->lastError().get(), "Authentication failed.");

  authenticator->answerNext(Kind::cancelled);
  EXPECT_EQ(authorize(), false);
  EXPECT_EQ(lock->lastError().get(), "Authentication failed.") << "a cancel explains nothing new";
  EXPECT_FALSE(lock->isUnlocked().get());

  // A successful authentication clears the error kept through the cancel.
  EXPECT_EQ(authorize(), true);
  EXPECT_EQ(lock->lastError().get(), std::nullopt);
}

TEST_F(AppLockTest, SwitchedOffTheGateOpensWithoutAPromptAndLeavesLastErrorAlone) {
  defaults->set(AppLock::enabledKey, false);
  makeLock();
  // This answer is meant to stay unused: if the gate did prompt, authorize() would come back false
  // and the prompt count would be 1.
  authenticator->answerNext(Kind::failed, "old");
  EXPECT_FALSE(lock->isEnabled().get());
  EXPECT_EQ(authorize(), true);
  EXPECT_EQ(authenticator->prompts(), 0u);
  // The gate opens because the lock is off, not because anyone authenticated, so isUnlocked stays
  // false.
  EXPECT_FALSE(lock->isUnlocked().get());
}

TEST_F(AppLockTest, ANonBooleanSettingReadsAsOn) {
  // The text "NO" is not a boolean. It must not count as false, or a malformed setting would
  // switch the lock off.
  defaults->set(AppLock::enabledKey, "NO");
  makeLock();
  EXPECT_TRUE(lock->isEnabled().get());
}

TEST_F(AppLockTest, SwitchingOffAsksWhileLockedAndACancelKeepsItOn) {
  authenticator->answerNext(Kind::cancelled);
  bool settled = false;
  // The callback reports that the request is finished, not that it succeeded: it also runs after
  // the cancel, when the lock is still on.
  lock->setEnabled(false, [&settled] { settled = true; });
  rig.settle();
  EXPECT_TRUE(settled);
  EXPECT_EQ(authenticator->reasons(), std::vector<std::string>{"turn off the Hearthwall app lock"});
  EXPECT_TRUE(lock->isEnabled().get());
  EXPECT_EQ(defaults->writes(AppLock::enabledKey), 0);

  // The scripted cancel is used up, so this prompt succeeds.
  lock->setEnabled(false);
  rig.settle();
  EXPECT_FALSE(lock->isEnabled().get());
  EXPECT_EQ(defaults->boolean(AppLock::enabledKey), false);
  EXPECT_TRUE(lock->isUnlocked().get()) << "the prompt's success unlocked, and switching off keeps that";
}

TEST_F(AppLockTest, SwitchingOffWhileUnlockedDoesNotAskAndSwitchingOnLocksAtOnce) {
  ASSERT_EQ(authorize(), true);
  lock->setEnabled(false);
  rig.settle();
  // The one prompt is from authorize() above; an open lock lets the switch through without
  // another.
  EXPECT_EQ(authenticator->prompts(), 1u);
  EXPECT_FALSE(lock->isEnabled().get());
  EXPECT_TRUE(lock->isUnlocked().get()) << "switching off leaves the unlock as it was";

  lock->setEnabled(true);
  rig.settle();
  EXPECT_TRUE(lock->isEnabled().get());
  EXPECT_FALSE(lock->isUnlocked().get());
  EXPECT_EQ(defaults->boolean(AppLock::enabledKey), true);

  // The switches above have already written this key, so the count is compared with a baseline
  // instead of zero.
  const int writes = defaults->writes(AppLock::enabledKey);
  lock->setEnabled(true);
  rig.settle();
  EXPECT_EQ(defaults->writes(AppLock::enabledKey), writes) << "the current value writes nothing";
}

TEST_F(AppLockTest, AGuardedWriteTakesEffectOnlyAfterTheGateSaysYes) {
  bool value = false;
  // Reading goes straight to the wrapped binding, while set() first asks the gate, giving the text
  // below as the reason, and writes only on a yes.
  const auto binding = lock->guardedBinding(Binding<bool>{[&value] { return value; }, [&value](bool v) { value = v; }},
                                            "turn the DNS filter on or off");
  authenticator->answerNext(Kind::cancelled);
  binding.set(true);
  EXPECT_FALSE(value) << "nothing is written before the answer";
  rig.settle();
  EXPECT_FALSE(binding.get()) << "refused: the old value stays";

  binding.set(true);
  rig.settle();
  EXPECT_TRUE(binding.get());
  EXPECT_EQ(authenticator->reasons().back(), "turn the DNS filter on or off");
}

TEST_F(AppLockTest, EachCallWhileLockedAsksForItself) {
  std::vector<bool> answers;
  lock->authorize("make changes to Hearthwall", [&answers](bool a) { answers.push_back(a); });
  // Called before settle(), so the first prompt has not been answered and the lock is still
  // closed. The two calls are not merged into one prompt.
  lock->authorize("make changes to Hearthwall", [&answers](bool a) { answers.push_back(a); });
  rig.settle();
  EXPECT_EQ(answers, (std::vector<bool>{true, true}));
  EXPECT_EQ(authenticator->prompts(), 2u);
}

TEST(AppLockErrorTest, TheRefusalText) {
  EXPECT_STREQ(appLockNotAuthorized().what(), "Hearthwall is locked. Unlock with your password to make changes.");
  EXPECT_EQ(appLockNotAuthorized().kind(), AppLockErrorKind::notAuthorized);
}

// The step a household is given when the polkit action is missing follows how the app was
// installed, judged from where the program runs: the package's /usr/bin gets the reinstall, a
// build tree its own build folder for install-helper.sh, an install by hand the placeholder.
TEST(AppLockInstallTest, TheMissingActionTextGivesTheStepForHowTheAppWasInstalled) {
  const std::string missing =
      "The app lock can't ask for your password: Hearthwall's polkit action com.velm.Hearthwall.authorize isn't "
      "installed, so changes stay locked. ";
  const std::string reinstall =
      missing + "Reinstall the hearthwall package to put it back: sudo apt install --reinstall hearthwall";
  const auto fromSource = [&](const std::string& folder) {
    return missing + "Install it as root with scripts/install-helper.sh " + folder +
           ", or copy com.velm.Hearthwall.policy into /usr/share/polkit-1/actions.";
  };
  // One program path with what AppInstall::of() makes of it and the text that follows. An empty
  // buildFolder means none could be told from the path, and the text then shows the placeholder.
  struct Case {
    std::string programPath;
    AppInstall::Kind kind;
    std::string buildFolder;
    std::string text;
  };
  // The build folder is the path with /Hearthwall/app/Hearthwall taken off its end. Paths without
  // that ending, even an empty one, still count as sourceBuild but have no folder; only the
  // /usr/bin path is a package here.
  for (const Case& c : std::vector<Case>{
           {"/usr/bin/Hearthwall", AppInstall::Kind::package, "", reinstall},
           {"/home/ann/hearthwall/build/release/Hearthwall/app/Hearthwall", AppInstall::Kind::sourceBuild,
            "/home/ann/hearthwall/build/release", fromSource("/home/ann/hearthwall/build/release")},
           {"/usr/local/bin/Hearthwall", AppInstall::Kind::sourceBuild, "", fromSource("<build folder>")},
           {"/opt/Hearthwall", AppInstall::Kind::sourceBuild, "", fromSource("<build folder>")},
           {"", AppInstall::Kind::sourceBuild, "", fromSource("<build folder>")},
       }) {
    SCOPED_TRACE(c.programPath);
    const AppInstall install = AppInstall::of(c.programPath);
    EXPECT_EQ(install.kind, c.kind);
    EXPECT_EQ(install.buildFolder, c.buildFolder);
    EXPECT_EQ(AppLock::actionNotInstalledMessage("com.velm.Hearthwall.authorize", install), c.text);
  }
}

// The lock of a packaged app says the package's step, and a sheet is given the words only while
// no prompt can succeed.
TEST_F(AppLockTest, APackagedAppsLockSaysToReinstallAndExplainsRefusalsOnlyWhileTheActionIsMissing) {
  // Replaces the fixture's lock, whose AppInstall is empty, with one that knows it runs from the
  // package's path.
  lock = AppLock::make(rig.work, {defaults, authenticator, events, AppInstall::of("/usr/bin/Hearthwall")});
  authenticator->answerNext(Kind::cancelled);
  EXPECT_EQ(authorize(), false);
  EXPECT_EQ(lock->refusalExplanation(), std::nullopt) << "a cancel is the person's own choice";
  authenticator->answerNext(Kind::notInstalled, "com.velm.Hearthwall.authorize");
  EXPECT_EQ(authorize(), false);
  // Stops the test here if there is no error text, since the next line dereferences it.
  ASSERT_TRUE(lock->lastError().get());
  EXPECT_NE(lock->lastError().get()->find("sudo apt install --reinstall hearthwall"), std::string::npos);
  EXPECT_EQ(lock->refusalExplanation(), lock->lastError().get());
  EXPECT_EQ(authorize(), true) << "installed again";
  // The success clears the explanation along with the missing action, so a sheet no longer shows
  // the reinstall step.
  EXPECT_EQ(lock->refusalExplanation(), std::nullopt);
}

}  // namespace
}  // namespace hearthwall
