#pragma once
// The settings screen's app lock sections ("App Lock", "Setup"), drawn from their view model and
// forwarded to it; the column takes the view model. Main thread.
#include "Hearthwall/app/settings/SectionColumn.h"
#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "Hearthwall/viewmodels/settings/AppLockSettingsViewModel.h"

namespace hearthwall {

void addAppLockSettingsSections(SectionColumn& form, AppLockSettingsViewModel* model);

// The settings screen's factory: a column of these sections with their view model made from the
// environment.
QWidget* makeAppLockSettings(const ViewEnvironment& environment);

}  // namespace hearthwall
