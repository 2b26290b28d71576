// The access controls over the whole app on fakes: the context menu per state and for this
// computer, the inspector section's status row on its 30 s timeline, its actions, the enforcement
// line in each of its forms, and actions that go through the lock.
#include <gtest/gtest.h>

// First: the fakes name a member emit(), which Qt's keyword macros would rewrite.
#include "support/DeviceViewsFixture.h"

#include "Hearthwall/viewmodels/devices/AccessControlsViewModel.h"
#include "HearthwallData/DeviceRepository.h"
#include "platform/HelperSocket.h"

namespace hearthwall {
namespace {

using testsupport::addBlockWindow;
using testsupport::addDevice;
using testsupport::plain;
using testsupport::runningStatus;

using AccessTest = testsupport::DeviceViewsTest;

// Titles and symbols of a menu, submenus in brackets, inactive items in parentheses.
std::string describe(const std::vector<AccessMenuItem>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += "; ";
    std::string title = item.title.toStdString();
    if (!item.isEnabled()) title = "(" + title + ")";
    text += title;
    if (item.symbol) text += " <" + item.symbol->toStdString() + ">";
    if (!item.submenu.empty()) text += " [" + describe(item.submenu) + "]";
  }
  return text;
}

// Compares whole menus as text, so a changed title, symbol, order or enabled state shows up in the
// same expectation. Only the paused case says plain "Block"; the allowed and scheduled ones say
// "Block Internet".
TEST_F(AccessTest, TheContextMenuOffersWhatTheStateAllows) {
  // The scheduled case builds its window around this minute, from five before to five after, so
  // the window is in force when the menu is asked for.
  const int minute = minuteNow;
  struct Case {
    const char* what;
    std::function<void(Device&)> adjust;
    const char* menu;
  };
  const Case cases[] = {
      {"allowed", [](Device&) {},
       "Pause Internet <pause.fill> [15 Minutes; 30 Minutes; 1 Hour; 2 Hours; Until Tomorrow Morning]; "
       "Block Internet <nosign>"},
      {"paused", [&](Device& d) { d.pausedUntil = now().adding(60); }, "Resume Now <play.fill>; Block <nosign>"},
      {"blocked", [](Device& d) { d.isBlocked = true; }, "Unblock <checkmark.circle>"},
      {"scheduled", [&](Device& d) { addBlockWindow(context(), "Bedtime", minute - 5, minute + 5, nullptr, &d); },
       "Block Internet <nosign>"},
      {"this computer, even blocked",
       [](Device& d) {
         // Both flags are set to prove precedence: being this computer wins over being blocked, so
         // no "Unblock" is offered, just one inactive line.
         d.isThisComputer = true;
         d.isBlocked = true;
       },
       "(This computer can't be blocked)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Every case gets a record of its own, so no state is carried over from the case before.
    auto record = device(test.adjust);
    EXPECT_EQ(describe(DeviceAccessMenu::items(*record, clock)), test.menu);
  }
  // The presets carry their actions in menu order.
  auto allowed = device();
  // The submenu is copied, not referenced, because the menu it comes from may be a temporary that
  // is gone after this statement.
  const auto presets = DeviceAccessMenu::items(*allowed, clock).front().submenu;
  // Asserted rather than expected, since the next line indexes the fifth entry and would read past
  // the end of a shorter list.
  ASSERT_EQ(presets.size(), 5u);
  EXPECT_EQ(presets[4].action, AccessAction::pause(PausePreset::untilTomorrowMorning));
}

// Runs each state through the status row, the buttons and the note together, then checks this
// computer apart, because there the actions and the enforcement line are absent altogether and
// could not be dereferenced.
TEST_F(AccessTest, TheSectionShowsTheStateItsActionsAndNothingForThisComputer) {
  // The expected times all follow from the fixture's clock, which stands at 8:26 PM: a pause of
  // 1800 s ends at 8:56, and a window ending four minutes on closes at 8:30.
  const int minute = minuteNow;
  struct Case {
    const char* what;
    std::function<void(Device&)> adjust;
    AccessControlsViewModel::StatusRow status;
    std::optional<QString> note;
    std::vector<std::string> buttons;  // title, "!" when destructive, "…" when it opens the presets
  };
  const Case cases[] = {
      {"allowed",
       [](Device&) {},
       {"Allowed", "checkmark.circle.fill", AccessTint::green},
       std::nullopt,
       {"Pause…", "Block!"}},
      {"paused",
       [&](Device& d) { d.pausedUntil = now().adding(1800); },
       {"Paused until 8:56 PM", "pause.fill", AccessTint::orange},
       std::nullopt,
       {"Resume Now", "Block!"}},
      {"scheduled",
       [&](Device& d) { addBlockWindow(context(), "Bedtime", minute - 6, minute + 4, nullptr, &d); },
       {"Bedtime until 8:30 PM", "moon.fill", AccessTint::indigo},
       QStringLiteral("Scheduled downtime. Edit schedules in People."),
       {"Block!"}},
      {"blocked",
       [](Device& d) { d.isBlocked = true; },
       {"Blocked", "nosign", AccessTint::red},
       std::nullopt,
       {"Unblock"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    auto record = device(test.adjust);
    AccessControlsViewModel section(environment(), record->id(), clock);
    auto status = *section.status();
    // Only the label goes through plain(); symbol and tint are compared just as the section
    // returns them.
    status.label = plain(status.label);
    EXPECT_EQ(status, test.status);
    const auto actions = section.actions();
    // The optional is dereferenced below, so the case has to stop here if no actions came back.
    ASSERT_TRUE(actions);
    EXPECT_EQ(actions->note, test.note);
    std::vector<std::string> buttons;
    for (const auto& button : actions->buttons) {
      // Packs title and both flags into one string. The ellipsis is added here and is no part of
      // the title: a button titled "Pause" that opens the presets becomes "Pause…", a destructive
      // "Block" becomes "Block!".
      buttons.push_back(button.title.toStdString() + (button.destructive ? "!" : "") +
                        (button.opensPauseMenu ? "…" : ""));
      // A button either carries an action or opens the presets, never both and never neither.
      EXPECT_EQ(button.action.has_value(), !button.opensPauseMenu);
    }
    EXPECT_EQ(buttons, test.buttons);
    EXPECT_TRUE(section.enforcement());
  }

  // Nothing can be done to this computer, yet its status row stays and reads "Allowed".
  auto mac = device([](Device& d) { d.isThisComputer = true; });
  AccessControlsViewModel section(environment(), mac->id(), clock);
  EXPECT_TRUE(section.isThisComputer());
  EXPECT_EQ(section.status()->label, "Allowed");
  EXPECT_FALSE(section.actions());
  EXPECT_FALSE(section.enforcement());
}

// Sets the two ways of reading time against each other: the status row keeps the entry of its last
// timeline step, while the actions look at the clock on each call. Between two steps they may
// therefore disagree.
TEST_F(AccessTest, TheStatusRowFollowsItsTimelineNotTheMomentOfDrawing) {
  auto laptop = device([&](Device& d) { d.pausedUntil = now().adding(20); });
  AccessControlsViewModel section(environment(), laptop->id(), clock);
  int changes = 0;
  QObject::connect(&section, &AccessControlsViewModel::changed, [&] { ++changes; });
  // The pause ended at 20 s and the clock is now at 25 s, still short of the 30 s step, which is
  // the gap where row and buttons differ.
  rig.clock.advance(25);
  EXPECT_EQ(section.status()->symbol, "pause.fill") << "still the timeline's entry";
  EXPECT_EQ(section.actions()->buttons.front().title, "Pause") << "the actions are judged when drawn";
  rig.clock.advance(5);
  // At 25 + 5 = 30 s the next entry is due, and tick() makes the section take it up. One changed
  // signal is expected over the whole run.
  section.tick();
  EXPECT_EQ(section.status()->label, "Allowed") << "the next entry, 30 s on";
  EXPECT_EQ(changes, 1);
}

// Walks one section through successive daemon states. Each step alters the status or the daemon's
// answer, hands it over, and asks for the line again, so the order of the steps matters.
TEST_F(AccessTest, TheEnforcementLineTellsWhetherABlockTakesEffect) {
  // The third address is stored in capitals with dashes on purpose. The daemon's report below
  // spells it in lower case with colons, and the two must not match.
  auto phone = device({}, {"a4:83:e7:11:22:33", "da:a1:19:0e:5f:21", "A4-83-E7-00-00-01"});
  AccessControlsViewModel section(environment(), phone->id(), clock);
  using Tint = AccessControlsViewModel::LineTint;

  auto line = *section.enforcement();
  EXPECT_EQ(line.text, AccessControlsViewModel::notRunningText) << "no status yet";
  EXPECT_EQ(line.symbol, "exclamationmark.triangle.fill");
  EXPECT_EQ(line.iconTint, Tint::red);

  auto status = runningStatus();
  daemonAnswers(status);
  // The line held so far is a copy taken before the daemon answered, so it has to be fetched anew
  // after each change.
  line = *section.enforcement();
  EXPECT_EQ(line.text, AccessControlsViewModel::noLookupsText) << "running, no lookups reported";
  EXPECT_EQ(line.iconTint, Tint::orange);

  // The latest of its stored addresses counts; texts are looked up exactly as stored.
  status.lastLookupByMAC = std::map<std::string, Moment>{{"a4:83:e7:11:22:33", now().adding(-600)},
                                                         {"da:a1:19:0e:5f:21", now().adding(-120)},
                                                         {"a4:83:e7:00:00:01", now().adding(-5)}};
  // Ages are 600 s and 120 s for the two addresses that match, so the line says 2 minutes. The
  // entry of 5 s ago would win if spelling were evened out, but its text differs from the stored
  // one.
  daemonAnswers(status);
  line = *section.enforcement();
  EXPECT_EQ(line.text, "Uses Hearthwall for DNS (last lookup 2 minutes ago). Blocking applies.");
  EXPECT_EQ(line.symbol, "checkmark.shield.fill");
  EXPECT_EQ(line.iconTint, Tint::green);
  EXPECT_FALSE(line.secondaryText);

  // The only lookup is from an address the phone does not have, which counts the same as no lookup
  // at all.
  status.lastLookupByMAC = std::map<std::string, Moment>{{"00:11:22:33:44:55", now()}};
  daemonAnswers(status);
  EXPECT_EQ(section.enforcement()->text, AccessControlsViewModel::noLookupsText) << "lookups, none of this device";

  // An answering daemon of another interface version enforces nothing of ours.
  status.protocolVersion = 7;
  daemonAnswers(status);
  // Pins the state first, so that the text below is known to come from the version mismatch and
  // not from a daemon that failed to answer.
  ASSERT_EQ(app->helperManager()->state().get().kind(), HelperState::Kind::outdated);
  EXPECT_EQ(section.enforcement()->text, AccessControlsViewModel::notRunningText);
  EXPECT_EQ(section.enforcement()->iconTint, Tint::red);

  // A daemon that keeps this account out may well be enforcing: the line names the step instead.
  rig.daemon->answer([](HelperOperation, const HelperBlob&) -> HelperBlob {
    throw HelperClientError(HelperClientErrorKind::accessDenied, "Permission denied");
  });
  app->helperManager()->refresh();
  // The state is read only after pending work has run; before that it could still be the outdated
  // one.
  rig.settle();
  ASSERT_EQ(app->helperManager()->state().get().kind(), HelperState::Kind::accessDenied);
  // Only the beginning is compared, because usermod takes the account name last and that depends
  // on who runs the tests.
  EXPECT_TRUE(section.enforcement()->text.startsWith(
      "Your account isn't in the hearthwall group. Run: sudo usermod -aG hearthwall "))
      << section.enforcement()->text.toStdString();
}

// Brings up a router whose pushes fail, then checks both the line itself and the error beneath it.
// Record, secret and failing flag are all set before the service starts.
TEST_F(AccessTest, WithAnOpenWrtRouterTheRouterLineReplacesTheFilterForm) {
  auto phone = device();
  AccessControlsViewModel section(environment(), phone->id(), clock);
  int changes = 0;
  QObject::connect(&section, &AccessControlsViewModel::changed, [&] { ++changes; });

  auto record = std::make_shared<Router>(UUID::random(), RouterBrand::openWrt, "Archer C7", "192.168.1.1",
                                         RouterAdapterType::openWrt, std::string("openwrt@192.168.1.1"), std::nullopt);
  record->username = "root";
  context().insert(record);
  context().save();
  // The secret is filed under the same text that the router record was given as its reference,
  // which ties the two together.
  rig.secretStore->put("com.velm.Hearthwall.router", "openwrt@192.168.1.1", "secret");
  router->failing = true;
  app->services()->router->start();
  rig.settle();
  // A failing router still yields an adapter, and that is what switches the line to its router
  // form.
  ASSERT_TRUE(app->services()->router->adapter().get());
  // That the section announces the new router matters here; how many signals it takes is left
  // open.
  EXPECT_GT(changes, 0);

  // The daemon is not running, and still the router enforces the block.
  ASSERT_NE(app->helperManager()->state().get().kind(), HelperState::Kind::running);
  auto line = *section.enforcement();
  EXPECT_EQ(line.text, "Enforced by your router and by the DNS filter.");
  EXPECT_EQ(line.symbol, "wifi.router");
  EXPECT_TRUE(line.secondaryText);

  // A push the router did not take shows under it, word for word.
  DeviceRepository(context()).setBlocked(*phone, true);
  // The block above only changes the record. A second is let pass on the fake main loop, then the
  // rest is settled, before the outcome of the push is read.
  rig.main.advance(std::chrono::seconds(1));
  rig.settle();
  const auto error = app->services()->router->applyError().get();
  ASSERT_TRUE(error);
  EXPECT_EQ(section.enforcement()->routerError, QString::fromStdString(*error));
}

// Each trigger may wait for the lock's answer, so results are read only after settle().
TEST_F(AccessTest, ActionsGoThroughTheLockAndFindTheDeviceWhenAllowed) {
  auto phone = device();
  AccessControlsViewModel section(environment(), phone->id(), clock);

  // Applies to the next request alone; the pause that follows is let through without a prepared
  // answer.
  rig.authenticator->answerNext(AuthenticationResult::Kind::failed, "Authentication failed");
  section.trigger(AccessAction::block());
  rig.settle();
  EXPECT_FALSE(phone->isBlocked) << "refused: nothing changes";
  EXPECT_TRUE(app->services()->devices->lastError().get()) << "the lock's reason reaches the window's alert";

  section.trigger(AccessAction::pause(PausePreset::hour1));
  rig.settle();
  // The one-hour preset counts from the moment of the action: 3600 s after now. The successful
  // action also clears the error left by the refusal.
  EXPECT_EQ(phone->pausedUntil, now().adding(3600));
  EXPECT_FALSE(app->services()->devices->lastError().get());
  EXPECT_EQ(section.actions()->buttons.front().title, "Resume Now");

  section.trigger(AccessAction::resume());
  rig.settle();
  EXPECT_FALSE(phone->isPaused(now()));
  section.trigger(AccessAction::block());
  rig.settle();
  EXPECT_TRUE(phone->isBlocked);
  section.trigger(AccessAction::unblock());
  rig.settle();
  EXPECT_FALSE(phone->isBlocked);

  // A device deleted while the lock asks is left alone, and nothing fails.
  app->services()->lock->lock();
  // Only the id is handed over, and the record is deleted before settle() lets the lock answer.
  // The action must look the device up afterwards; the shared pointer held here keeps the object
  // alive but not in the store.
  DeviceAccessMenu::perform(environment(), phone->id(), AccessAction::block());
  context().deleteRecord(*phone);
  context().save();
  rig.settle();
  EXPECT_FALSE(app->services()->devices->lastError().get());
  EXPECT_FALSE(section.status()) << "the section shows nothing once the device is gone";
}

}  // namespace
}  // namespace hearthwall
