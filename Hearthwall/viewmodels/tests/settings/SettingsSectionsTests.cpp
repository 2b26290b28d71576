// The settings screen's app lock and notification sections over the whole service set on fakes.
#include <gtest/gtest.h>

#include "support/Household.h"
#include "Hearthwall/viewmodels/settings/AppLockSettingsViewModel.h"
#include "Hearthwall/viewmodels/settings/NotificationSettingsViewModel.h"

namespace hearthwall {
namespace {

using Kind = AuthenticationResult::Kind;

class SettingsSectionsTest : public testsupport::ViewModelTest {
 protected:
  const AppServices& services() const { return *app->services(); }
};

TEST_F(SettingsSectionsTest, TheLockSwitchAsksOnlyToTurnItOffAndShowsTheLocksError) {
  AppLockSettingsViewModel section(services().lock, services().filterSync->settings());
  ASSERT_TRUE(section.lockEnabled());
  rig.authenticator->answerNext(Kind::failed, "Authentication failed");
  section.setLockEnabled(false);
  rig.settle();
  EXPECT_TRUE(section.lockEnabled()) << "refused: the toggle is on again";
  EXPECT_EQ(section.lastError()->toStdString(), "Authentication failed");
  EXPECT_EQ(rig.authenticator->reasons().back(), "turn off the Hearthwall app lock");

  // A cancel adds no error; the earlier one stays.
  rig.authenticator->answerNext(Kind::cancelled);
  section.setLockEnabled(false);
  rig.settle();
  EXPECT_TRUE(section.lockEnabled());
  EXPECT_EQ(section.lastError()->toStdString(), "Authentication failed");

  section.setLockEnabled(false);
  rig.settle();
  EXPECT_FALSE(section.lockEnabled());
  EXPECT_EQ(rig.defaults->object("app.lockEnabled"), std::optional<Json>(false));
  const auto prompts = rig.authenticator->prompts();
  section.setLockEnabled(true);
  rig.settle();
  EXPECT_TRUE(section.lockEnabled());
  EXPECT_EQ(rig.authenticator->prompts(), prompts) << "switching it on asks nobody";
  EXPECT_FALSE(services().lock->isUnlocked().get()) << "and locks at once";

  services().filterSync->settings().setOnboardingCompleted(true);
  section.runSetupAgain();
  EXPECT_FALSE(services().filterSync->settings().onboardingCompleted().get());
  EXPECT_EQ(rig.defaults->object("app.onboardingCompleted"), std::optional<Json>(false));
}

TEST_F(SettingsSectionsTest, TheNotificationSectionsRowsWarningAndLoginEntry) {
  NotificationSettingsViewModel section(services().notifications);
  const auto rows = section.kinds();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].title.toStdString(), "A new device joins the network");
  EXPECT_EQ(rows[1].title.toStdString(), "A device tries to get around the filter (VPN, encrypted DNS, Private Relay)");
  EXPECT_EQ(rows[2].title.toStdString(), "Adult content is blocked");
  EXPECT_EQ(rows[3].title.toStdString(), "The filter stops working");
  for (const auto& row : rows) EXPECT_TRUE(row.on) << "all on when unset";

  section.setKindEnabled(NotificationService::Kind::adultContent, false);
  EXPECT_FALSE(section.kinds()[2].on);

  // No notification server: the warning shows, and only after the desktop was asked.
  rig.desktop->setPresent(false);
  EXPECT_FALSE(section.showsDeniedWarning());
  section.appear();
  rig.settle();
  EXPECT_TRUE(section.showsDeniedWarning());

  // The login toggle shows off until the entry has been read.
  section.setOpensAtLogin(true);
  rig.settle();
  EXPECT_TRUE(section.opensAtLogin());
  EXPECT_FALSE(section.loginError());
  rig.launchAtLogin->failNextChange(EACCES);
  section.setOpensAtLogin(false);
  rig.settle();
  EXPECT_TRUE(section.opensAtLogin()) << "a failed change shows the entry as it is";
  ASSERT_TRUE(section.loginError());
  EXPECT_TRUE(section.loginError()->startsWith(QStringLiteral("Couldn't change login item: ")));
  section.setOpensAtLogin(false);
  rig.settle();
  EXPECT_FALSE(section.opensAtLogin());
  EXPECT_FALSE(section.loginError());

  section.setShowInTray(false);
  EXPECT_FALSE(app->showsTray());
  EXPECT_EQ(rig.defaults->object(NotificationService::showInTrayKey), std::optional<Json>(false));
}

}  // namespace
}  // namespace hearthwall
