// The settings screen's lock and notification sections as widgets over the whole service set on
// fakes, pictured under build/screenshots/filtering/.
#include "support/FilteringViewsFixture.h"

#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/app/kit/Screenshot.h"
#include "Hearthwall/app/settings/AppLockSettingsSections.h"
#include "Hearthwall/app/settings/NotificationSettingsSection.h"

namespace hearthwall {
namespace {

using testsupport::FilteringViewsTest;
using testsupport::shot;

TEST_F(FilteringViewsTest, SettingsSectionsOfTheLockAndTheNotifications) {
  kit::GroupedForm form;
  form.addWidget(makeAppLockSettings(environment()));
  rig.desktop->setPresent(false);
  form.addWidget(makeNotificationSettings(environment()));
  rig.settle();
  EXPECT_TRUE(kit::saveScreenshot(form, shot("lock-and-notifications"), QSize(760, 720)));
}

}  // namespace
}  // namespace hearthwall
